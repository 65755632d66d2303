#include "platform/mci/disc_loader.h"

#include "platform/pm/pm.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace {

// Nice enough that the window and the sound worker run first on a busy machine.
constexpr int BACKGROUND_NICENESS = 10;

} // namespace

struct DiscLoader::Control::Shared {
    mutable std::mutex mutex;
    std::condition_variable woken;
    std::uint64_t newest = 0; // counts every start and cancel
    bool busy = false;        // window thread only
};

DiscLoader::Control::Control(std::shared_ptr<Shared> shared, std::uint64_t serial)
    : shared_(std::move(shared)), serial_(serial) {}

bool DiscLoader::Control::cancelled() const {
    const std::lock_guard held(shared_->mutex);
    return shared_->newest != serial_;
}

bool DiscLoader::Control::rest(std::chrono::milliseconds duration) const {
    std::unique_lock held(shared_->mutex);
    return !shared_->woken.wait_for(held, duration, [this] { return shared_->newest != serial_; });
}

DiscLoader::DiscLoader() : shared_(std::make_shared<Control::Shared>()) {}

DiscLoader::~DiscLoader() {
    cancel();
}

void DiscLoader::start(Load load, Priority priority) {
    std::uint64_t serial = 0;
    {
        const std::lock_guard held(shared_->mutex);
        serial = ++shared_->newest;
    }
    shared_->woken.notify_all(); // an older load that rests gives up
    if (QCoreApplication::instance() == nullptr) {
        // No window system to hand the result to (a tool without windows): read in place.
        if (const Delivery delivery = load(Control(shared_, serial))) {
            delivery();
        }
        return;
    }
    shared_->busy = true;
    // The thread owns what it uses: the loader may be gone before it ends.
    std::thread([control = Control(shared_, serial), load = std::move(load), priority] {
        if (priority == Priority::Background) {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), BACKGROUND_NICENESS);
        }
        Delivery delivery = load(control);
        if (!delivery || control.cancelled()) {
            return;
        }
        run_on_main_thread([control, delivery = std::move(delivery)] {
            // Checked again on the window thread: a swap or a cancel may have come meanwhile.
            if (control.cancelled()) {
                return;
            }
            control.shared_->busy = false;
            delivery();
        });
    }).detach();
}

void DiscLoader::cancel() {
    {
        const std::lock_guard held(shared_->mutex);
        ++shared_->newest;
    }
    shared_->woken.notify_all();
    shared_->busy = false;
}

bool DiscLoader::busy() const {
    return shared_->busy;
}
