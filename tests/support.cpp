#include "support.h"

#include "platform/pm/seams.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <utility>

#include <sched.h>
#include <sys/mount.h>
#include <utility>

namespace fs = std::filesystem;

namespace support {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

bool make_read_only(const fs::path& folder) {
    if (::geteuid() != 0) {
        std::error_code error;
        fs::permissions(folder,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove, error);
        return !error;
    }
    // The mount is this process's alone and goes with it; nothing of the machine changes. The
    // working folder is entered again, since the process would otherwise go on working in the
    // folder under the mount.
    const char* path = folder.c_str();
    const fs::path working = fs::current_path();
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(path, path, nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0 &&
           ::chdir(working.c_str()) == 0;
}

MRESULT PlainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

ULONG with_dialog(ULONG id, PFNWP proc, const std::function<void(HWND)>& body) {
    DialogHook previous;
    bool opened = false;
    previous = set_dialog_hook([&](HWND dlg, ULONG templateId) {
        if (opened) { // a dialog that `body` opened
            if (previous) {
                previous(dlg, templateId);
            }
            return;
        }
        opened = true;
        body(dlg);
        if (WinIsWindowVisible(dlg)) {
            WinDismissDlg(dlg, 0);
        }
    });
    const ULONG result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, proc, 0, id, nullptr);
    set_dialog_hook(previous);
    return result;
}

void deliver_posted() {
    for (int hop = 0; hop < 3; ++hop) {
        QCoreApplication::processEvents();
    }
}

namespace {

std::vector<Notification>* notifications = nullptr;

MRESULT RecordingDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == MM_MCINOTIFY && notifications != nullptr) {
        notifications->push_back(
            {hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), std::chrono::steady_clock::now()});
        return 0;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

} // namespace

void with_notified_window(std::vector<Notification>& into, const std::function<void(HWND)>& body) {
    notifications = &into;
    with_dialog(5, RecordingDlgProc, body);
    notifications = nullptr;
}

TraceFile::TraceFile(fs::path file) : file_(std::move(file)) {
    ::setenv("SPINDLE_TRACE", file_.c_str(), 1);
}

TraceFile::~TraceFile() {
    ::unsetenv("SPINDLE_TRACE");
}

std::string TraceFile::text() const {
    return read_file(file_);
}

bool TraceFile::wait_for(std::string_view wanted, int milliseconds) const {
    return pm_process_events_until([&] { return text().find(wanted) != std::string::npos; },
                                   milliseconds);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
    if (value != nullptr) {
        ::setenv(name_.c_str(), value, 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// The folder's name is short and has no test name in it: a parameterised test's name holds a
// "/", and a sound server's socket inside the folder must stay within the 108 bytes a socket
// path may have.
TempDir::TempDir() {
    static std::atomic<int> made = 0;
    path_ = fs::temp_directory_path() /
            ("spindle-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void TempDirTest::SetUp() {
    previous_ = fs::current_path();
    dir_.emplace();
    fs::current_path(dir_->path());
}

void TempDirTest::TearDown() {
    // The window layer's seams are the whole process's: none set by one test reaches the next.
    set_message_box_handler(nullptr);
    set_dialog_hook(nullptr);
    set_beep_recorder(nullptr);
    set_sleep_function(nullptr);
    set_detached_starter(nullptr);
    fs::current_path(previous_);
    dir_.reset();
}

} // namespace support
