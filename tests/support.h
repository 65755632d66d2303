// What the test programs share: a fresh current directory for each test, whole-file reads
// and writes, the event trace, and dialogs opened for a test to drive.
#pragma once

#include "platform/pm/pm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// A dialog procedure that leaves everything to the window layer's defaults.
MRESULT PlainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Opens dialog template `id` run by `proc`, calls `body` once it is up and closes it if
// `body` left it open; returns what WinDlgBox returned. Dialogs that `body` opens in turn
// meet the dialog hook that was set before.
ULONG with_dialog(ULONG id, PFNWP proc, const std::function<void(HWND)>& body);

// Device completions received by a window, as MM_MCINOTIFY delivered them, and when.
struct Notification {
    HWND window;
    USHORT code;
    USHORT user;
    // When it arrived: for tests of how long a play took, no part of which completion it is.
    std::chrono::steady_clock::time_point at{};
    bool operator==(const Notification& other) const {
        return window == other.window && code == other.code && user == other.user;
    }
};
// Runs `body` while a window is open that records every completion it gets into `into`.
void with_notified_window(std::vector<Notification>& into, const std::function<void(HWND)>& body);
// Lets the window system deliver what has been posted, and what that posts in turn: a
// drive's report of a play's end reaches the main thread's queue first, and the completion
// it posts from there comes next.
void deliver_posted();

// Makes `folder` read-only for this test's process: by its permission bits, or for root, to
// whom they are no bar, by a read-only mount of it in a mount namespace of the process's own.
// False when neither can be done here.
bool make_read_only(const std::filesystem::path& folder);

// Points SPINDLE_TRACE at `file` while it lives.
class TraceFile {
  public:
    explicit TraceFile(std::filesystem::path file);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    const std::filesystem::path& path() const { return file_; }
    std::string text() const;
    // Handles events until the trace holds `wanted`; false if it has not after `milliseconds`.
    bool wait_for(std::string_view wanted, int milliseconds = 10000) const;

  private:
    std::filesystem::path file_;
};

// Sets an environment variable (unsets it for null) while it lives; the old value comes back.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A new, empty folder of this process under the system's temporary folder, removed with all
// it holds when this goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Each test of a fixture derived from this one runs in a new, empty current directory,
// removed afterwards, and leaves the window layer's seams as it found them at start.
class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    const std::filesystem::path& dir() const { return dir_->path(); }

  private:
    std::filesystem::path previous_;
    std::optional<TempDir> dir_;
};

} // namespace support
