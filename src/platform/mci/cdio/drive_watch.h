// Looks at a physical drive's status on a thread of its own: the kernel's drive status and
// media-change flag, on a descriptor opened without waiting for a disc. Neither spins the disc
// up, but a drive that hangs (a firmware lock-up, a bad cable) may never answer them, and the
// window thread never waits for a drive: it asks for a look and takes the answer when it comes,
// through its queue.
#pragma once

#include <functional>
#include <memory>
#include <string>

class DriveWatch {
  public:
    // What one look found.
    struct Look {
        int status = -1;      // CDS_NO_DISC, CDS_TRAY_OPEN, CDS_DISC_OK, ...; -1: no drive there
        bool changed = false; // the medium changed since the look before
    };
    using Answer = std::function<void(Look)>;

    // Window thread, as every member.
    explicit DriveWatch(std::string path);
    ~DriveWatch(); // never waits: a look the drive does not answer ends on its own
    DriveWatch(const DriveWatch&) = delete;
    DriveWatch& operator=(const DriveWatch&) = delete;

    // Asks for a look unless one is on its way; `answer` runs on the window thread with what it
    // found. Without a window system (a tool without windows) the look is made in place.
    void ask(Answer answer);
    // A look was asked for and its answer has not been taken yet.
    bool asked() const { return asked_; }

    // What the window thread and the watch's thread share; the thread owns it with the watch.
    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
    bool asked_ = false;
    std::shared_ptr<char> alive_ = std::make_shared<char>(); // an answer checks the watch is there
};

// The kernel's status of the drive at `path` (CDS_NO_DISC, CDS_TRAY_OPEN, CDS_DISC_OK, ...), asked
// on a descriptor of its own; -1 when no drive answers there. Any thread but the window's: a drive
// may take its time.
int drive_status(const std::string& path);
