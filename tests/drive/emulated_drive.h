// A CD drive on the bench: a device node made with umockdev whose requests (the linux/cdrom.h
// ioctls and the MMC commands sent through SG_IO or CDROM_SEND_PACKET) are answered from a disc
// description, as a drive would answer them. Every request is logged; one the drive does not
// know is logged as unknown, answered as a drive answers a command it lacks, and a test fails
// on it (`unknown()`).
//
// The process must run with umockdev's preload library loaded (`drive_bench_main()` sees to
// it); the node exists while its `EmulatedDrive` does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

struct _UMockdevTestbed;
struct _UMockdevIoctlBase;
struct _UMockdevIoctlClient;

namespace emulated {

constexpr std::int32_t SECTOR_BYTES = 2352;
// A disc's first track starts 150 frames (two seconds) after the start of the program area.
constexpr std::int32_t LEAD_IN_FRAMES = 150;
// Between the lead-out of one session and the first track of the next: the lead-out (6750
// frames), the next lead-in (4500) and the next track's pregap (150).
constexpr std::int32_t SESSION_GAP = 11400;

struct Track {
    std::int32_t sectors = 0;
    bool data = false;        // a data track (control bit 2)
    bool preemphasis = false; // control bit 0
    bool copyPermitted = false;
    int session = 1; // a track of a later session than its predecessor starts it
    std::string isrc;
    std::string title; // CD-TEXT
};

struct Disc {
    std::vector<Track> tracks;
    std::string catalogue; // 13 digits, or empty: none
    std::string title;     // CD-TEXT of the disc; no CD-TEXT at all when it and every
    std::string performer; // track's title are empty
    // The sound from the first track's first sector on, as the sectors hold it (16-bit
    // little-endian stereo); past its end the disc is silent.
    std::string sound;

    // The first sector (LBA) of each track, and of the lead-out.
    std::vector<std::int32_t> starts() const;
    std::int32_t leadout() const;
    int sessions() const;
};

// How long the mechanism takes; zero everywhere is a drive that answers at once.
struct Timing {
    // The first read after a disc is put in, or after the drive has idled for `idleAfter`.
    std::chrono::milliseconds spinUp{0};
    std::chrono::milliseconds idleAfter{std::chrono::hours(1)};
    // A seek across the whole disc; a shorter one takes its share of it.
    std::chrono::milliseconds fullSeek{0};
    int speed = 0; // reading at speed x 75 sectors a second; 0: at once
};

struct Faults {
    // Sectors [first, end) that cannot be read: a scratch. The drive answers a medium error.
    std::vector<std::pair<std::int32_t, std::int32_t>> unreadable;
    // An audio read starts this many samples away from where it was asked to, late or early,
    // one read in three, as a cheap drive's reads do. Each read lands on its own, as the
    // head finds its place anew for every read; the draws start afresh with each disc put in,
    // so that a test hears the same whatever the drive was asked before.
    int jitterSamples = 0;
    // The drive takes every request and answers none (until it is unplugged or destroyed).
    bool silent = false;
};

// One request as the drive received it: its name ("CDROM_DRIVE_STATUS", "READ CD") and what it
// asked for ("lba 1200 count 27").
struct Request {
    std::string name;
    std::string detail;
    bool reads_disc() const; // a read of the disc's contents or its table, not a status look
};

// The bench that holds the drives: umockdev's test bed, while it lives. One at a time.
class Bench {
  public:
    Bench();
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;
    _UMockdevTestbed* testbed() const { return testbed_; }

  private:
    _UMockdevTestbed* testbed_;
};

class EmulatedDrive {
  public:
    // Makes /dev/`name` (as "sr0") on the bench, empty and with its tray closed.
    EmulatedDrive(Bench& bench, std::string name);
    ~EmulatedDrive();
    EmulatedDrive(const EmulatedDrive&) = delete;
    EmulatedDrive& operator=(const EmulatedDrive&) = delete;

    const std::string& node() const { return node_; }

    // A disc put in and the tray closed, as by hand: a media change.
    void put_in(Disc disc);
    // The tray opened by hand, the disc still on it or taken off.
    void open_tray();
    void take_out(); // the tray opened and the disc taken away
    void close_tray();
    // The drive gone: every request fails as on a device that was removed.
    void unplug();
    void set_timing(const Timing& timing);
    void set_faults(const Faults& faults);

    std::vector<Request> requests() const;
    std::size_t request_count() const;
    // The requests the drive does not know, one a line (name and detail); empty when it knew
    // every one. A test fails on any.
    std::string unknown() const;
    bool tray_open() const;
    bool door_locked() const;
    // Waits until a request named `name` has arrived (at most `limit`).
    bool await_request(const std::string& name, std::chrono::milliseconds limit) const;

  private:
    struct Answer;
    struct Pending;
    // What umockdev's handler calls, which may outlive the drive: the node still open in a
    // program then meets a drive that is gone.
    struct Link {
        std::mutex mutex;
        EmulatedDrive* drive;
    };
    static int on_ioctl(_UMockdevIoctlBase*, _UMockdevIoctlClient* client, void* link);
    static void on_open(_UMockdevIoctlBase*, _UMockdevIoctlClient*, void* link);
    static void on_close(_UMockdevIoctlBase*, _UMockdevIoctlClient*, void* link);
    void handle(_UMockdevIoctlClient* client);
    Answer answer(_UMockdevIoctlClient* client);
    Answer cdrom_ioctl(unsigned long request, _UMockdevIoctlClient* client);
    Answer packet(_UMockdevIoctlClient* client, bool sgio);
    // The MMC command `cdb` with `buffer` (of `length` bytes) to fill; the sense key, code
    // and qualifier of a failure, or 0.
    std::uint32_t mmc(const unsigned char* cdb, unsigned char* buffer, std::uint32_t length,
                      std::chrono::milliseconds& busy);
    std::uint32_t read_cd(std::int32_t lba, std::int32_t count, unsigned char* buffer,
                          std::uint32_t length, std::chrono::milliseconds& busy);
    std::chrono::milliseconds mechanism_time(std::int32_t lba, std::int32_t count);
    void log(std::string name, std::string detail, bool known = true);
    void changed(); // the medium changed: flagged for the next look, spun down
    void run_mechanism();

    std::string name_;
    std::string node_;
    Bench& bench_;
    _UMockdevIoctlBase* handler_ = nullptr;
    Link* link_ = nullptr;

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::optional<Disc> disc_;
    bool trayOpen_ = false;
    bool locked_ = false;
    bool mediaChanged_ = false;
    bool unplugged_ = false;
    int opens_ = 0; // descriptors open on the node now
    bool spinning_ = false;
    std::int32_t head_ = 0; // the sector the head is over
    std::chrono::steady_clock::time_point lastRead_{};
    std::minstd_rand landing_; // where each audio read lands, with jitter
    Timing timing_;
    Faults faults_;
    std::vector<Request> log_;
    std::vector<Request> unknown_;

    // Answers held back until the mechanism is done, completed in order by its thread.
    std::deque<std::shared_ptr<Pending>> pending_;
    std::chrono::steady_clock::time_point busyUntil_{};
    std::condition_variable mechanismWoken_;
    bool ending_ = false;
    std::thread mechanism_;
};

// Runs the test program `main` with umockdev's preload library loaded: when it is not, the
// program starts itself again with it in LD_PRELOAD, after AddressSanitizer's runtime when the
// program has one (which must come first). The children the program starts do not inherit it.
int drive_bench_main(int argc, char** argv, int (*main)(int, char**));

// LD_PRELOAD for another program that is to see the bench's drives (the player under test):
// AddressSanitizer's runtime first when this program has one, then umockdev's preload.
std::string bench_preload();

} // namespace emulated
