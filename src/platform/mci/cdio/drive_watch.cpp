#include "platform/mci/cdio/drive_watch.h"

#include "common/unique_fd.h"
#include "platform/pm/pm.h"

#include <QCoreApplication>

#include <condition_variable>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>

struct DriveWatch::Shared {
    std::string path;
    std::mutex mutex;
    std::condition_variable woken;
    Answer wanted; // the answer of a look asked for and not begun yet
    bool started = false;
    bool ended = false;
    UniqueFd fd; // the watcher's own (or the window thread's, without a window system)
};

namespace {

// Tried on the tests' emulated drive, not on hardware. The descriptor is kept from look to
// look; one that fails is dropped and opened again at the next.
DriveWatch::Look look_at(const std::string& path, UniqueFd& fd) {
    if (!fd) {
        fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    DriveWatch::Look look;
    look.status = fd ? ::ioctl(fd.get().fd, CDROM_DRIVE_STATUS, CDSL_CURRENT) : -1;
    if (look.status < 0) {
        fd.reset();
        look.status = -1;
        return look;
    }
    look.changed = ::ioctl(fd.get().fd, CDROM_MEDIA_CHANGED, CDSL_CURRENT) > 0;
    return look;
}

// The watcher's thread: one look per request, its answer handed to the window thread.
void watch(const std::shared_ptr<DriveWatch::Shared>& shared) {
    std::unique_lock held(shared->mutex);
    for (;;) {
        shared->woken.wait(held, [&] { return shared->ended || shared->wanted; });
        if (shared->ended) {
            return;
        }
        DriveWatch::Answer answer = std::move(shared->wanted);
        shared->wanted = nullptr;
        held.unlock();
        const DriveWatch::Look look = look_at(shared->path, shared->fd);
        run_on_main_thread([answer = std::move(answer), look] { answer(look); });
        held.lock();
    }
}

} // namespace

int drive_status(const std::string& path) {
    UniqueFd fd;
    return look_at(path, fd).status;
}

DriveWatch::DriveWatch(std::string path) : shared_(std::make_shared<Shared>()) {
    shared_->path = std::move(path);
}

DriveWatch::~DriveWatch() {
    {
        const std::lock_guard held(shared_->mutex);
        shared_->ended = true;
        shared_->wanted = nullptr;
    }
    shared_->woken.notify_all();
}

void DriveWatch::ask(Answer answer) {
    if (asked_) {
        return;
    }
    if (QCoreApplication::instance() == nullptr) {
        answer(look_at(shared_->path, shared_->fd));
        return;
    }
    asked_ = true;
    // Taken on the window thread, where `asked_` lives; an answer that comes after the watch
    // has gone finds nothing to tell.
    std::weak_ptr<char> alive = alive_;
    Answer taken = [this, alive, answer = std::move(answer)](Look look) {
        if (alive.expired()) {
            return;
        }
        asked_ = false;
        answer(look);
    };
    {
        const std::lock_guard held(shared_->mutex);
        shared_->wanted = std::move(taken);
        if (!shared_->started) {
            shared_->started = true;
            // The thread owns what it uses: the watch may be gone before a look ends.
            std::thread([shared = shared_] { watch(shared); }).detach();
        }
    }
    shared_->woken.notify_all();
}
