// Reads discs in off the window thread. A drive starts a load when it sees a new disc; the
// load runs on a thread of its own (a physical drive takes seconds to spin up and read its
// table of contents and texts) and hands what it read to the window thread, where the drive
// takes it in, unless a newer load (the disc swapped meanwhile) or a cancel came first. A load
// still running when its drive goes away is abandoned: its thread ends by itself, and what it
// read is dropped; nothing ever waits for it. Without a window system (a tool without
// windows) a load runs in place.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class DiscLoader {
  public:
    // What a load hands to the window thread: a task that takes its result in.
    using Delivery = std::function<void()>;

    // What a load sees of its loader, on the load's own thread.
    class Control {
      public:
        // A newer load, a cancel or the loader's end came: the load's result is of no use.
        bool cancelled() const;
        // Waits `duration` (a simulated spin-up); false when cancelled before it passed.
        bool rest(std::chrono::milliseconds duration) const;

      private:
        friend class DiscLoader;
        struct Shared;
        Control(std::shared_ptr<Shared> shared, std::uint64_t serial);
        std::shared_ptr<Shared> shared_;
        std::uint64_t serial_;
    };
    // Runs on the load's thread; an empty Delivery hands nothing over.
    using Load = std::function<Delivery(const Control&)>;

    DiscLoader();
    ~DiscLoader(); // cancels; never waits
    DiscLoader(const DiscLoader&) = delete;
    DiscLoader& operator=(const DiscLoader&) = delete;

    // How much a load may take from the window when both want the processor: a disc put in is
    // what the user waits for; work behind a disc already shown gives way.
    enum class Priority { Foreground, Background };

    // Window thread. Starts `load` in place of any load not yet taken in.
    void start(Load load, Priority priority = Priority::Foreground);
    // Drops the load in progress, if any: what it reads is never taken in.
    void cancel();
    // A load has started and what it read has not been taken in yet.
    bool busy() const;

  private:
    std::shared_ptr<Control::Shared> shared_;
};
