/*
 * Turns inotify events on the files' folders into one flag, changed_, which stays set until
 * changed() hands it over. watch() fills names_, and read_events() sifts the queued events through
 * it, whether changed() calls it or the notifier does from the event loop. With no descriptor, or
 * with names_ empty, nothing is being watched and changed() answers true each time.
 */
#include "platform/mci/cdio/file_watch.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What may change a file as a player sees it, reported for the names in a folder; and the
// folder itself going away or moving.
constexpr std::uint32_t EVENTS = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR;

} // namespace

FileWatch::FileWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FileWatch::~FileWatch() {
    // The notifier must go before the descriptor it listens on is closed.
    notifier_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void FileWatch::forget() {
    for (const auto& [watch, names] : names_) {
        ::inotify_rm_watch(fd_, watch);
    }
    names_.clear();
}

void FileWatch::watch(const std::vector<fs::path>& files) {
    changed_ = true;
    if (fd_ < 0) {
        return;
    }
    forget();
    read_events(); // what the old watches reported is of no use now
    changed_ = true;
    const auto add = [this](const fs::path& file) {
        const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
        const int watch = ::inotify_add_watch(fd_, folder.c_str(), EVENTS);
        if (watch < 0) {
            return false;
        }
        // The kernel gives the same watch number for a folder already watched, so files that share
        // a folder gather in one set.
        names_[watch].insert(file.filename().string());
        return true;
    };
    for (const fs::path& file : files) {
        std::error_code error;
        const fs::path resolved = fs::canonical(file, error);
        // A file that does not exist yet fails to resolve, and is then watched only by the name
        // given, which is enough to see it created.
        if (!add(file) || (!error && resolved != fs::absolute(file) && !add(resolved))) {
            forget(); // a folder that cannot be watched: every question looks
            return;
        }
    }
}

void FileWatch::read_events() {
    alignas(inotify_event) std::array<char, 16 * (sizeof(inotify_event) + NAME_MAX + 1)> buffer;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got <= 0) {
            return; // EAGAIN: nothing more
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* name = buffer.data() + at + sizeof event;
            const auto names = names_.find(event.wd);
            const bool ours =
                names != names_.end() && (event.len == 0 || names->second.count(name) != 0);
            // An overflow means events were lost, and it carries no folder's watch number, so the
            // lookup in names_ could not catch it.
            if ((event.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF)) != 0 || ours) {
                changed_ = true;
            }
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

bool FileWatch::changed() {
    if (fd_ < 0 || names_.empty()) {
        return true;
    }
    read_events();
    const bool changed = changed_;
    changed_ = false;
    return changed;
}

void FileWatch::on_news(std::function<void()> news) {
    news_ = std::move(news);
    // A later call only replaces news_: the one notifier stays connected and runs whichever
    // function is held at that moment.
    if (fd_ < 0 || QCoreApplication::instance() == nullptr || notifier_) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        read_events();
        // The flag is left set for changed() to clear, so until that is asked, each further event
        // runs news_ again.
        if (changed_ && news_) {
            news_();
        }
    });
}
