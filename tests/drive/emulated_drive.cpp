// The drive: its node on the bench, the tray and the disc in it, the faults and timing set,
// the log of requests, and the requests handed on to the part that answers them.
#include "drive_parts.h"

#include <cerrno>
#include <cstdlib>
#include <linux/cdrom.h>
#include <scsi/sg.h>

namespace emulated {

using namespace std::chrono_literals;

// Makes a device node on umockdev's test bed and takes each ioctl from on_ioctl through handle to
// answer, which parts packet commands from the plain cdrom ioctls. Tests change the disc, tray,
// timing and faults while requests arrive on umockdev's thread and delayed answers leave on the
// mechanism's, so the state they share is kept under mutex_. The callbacks reach the drive through
// a Link with a mutex of its own, taken before mutex_. A Bench must outlive its drives, since the
// destructor detaches the node from it.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length) {
    GError* error = nullptr;
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    if (resolved != nullptr) {
        g_object_unref(resolved); // its parent keeps it until the request is answered
    }
    return resolved;
}

// --- The bench ------------------------------------------------------------------------------

Bench::Bench() : testbed_(umockdev_testbed_new()) {}

Bench::~Bench() {
    g_object_unref(testbed_);
}

// --- The drive ------------------------------------------------------------------------------

EmulatedDrive::EmulatedDrive(Bench& bench, std::string name)
    : name_(std::move(name)), node_("/dev/" + name_), bench_(bench) {
    // The name must end in a digit, and that last digit alone becomes the minor number: "sr0"
    // gives dev 11:0.
    const std::string minor = std::to_string(name_.back() - '0');
    const std::string description = "P: /devices/" + name_ + "\nN: " + name_ +
                                    "\nE: DEVNAME=" + node_ +
                                    "\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: ID_CDROM=1"
                                    "\nE: ID_CDROM_CD=1\nA: dev=11:" +
                                    minor + "\nA: removable=1\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(bench_.testbed(), description.c_str(), &error)) {
        std::fprintf(stderr, "the bench cannot make %s: %s\n", node_.c_str(),
                     error != nullptr ? error->message : "?");
        std::abort();
    }
    handler_ = umockdev_ioctl_base_new();
    link_ = new Link{{}, this}; // the handler's until it goes
    // The three signals share one Link. The destroy notify goes with this connection alone, so
    // that the Link is deleted once, when the handler drops it, and not by the drive.
    g_signal_connect_data(
        handler_, "handle-ioctl", G_CALLBACK(&EmulatedDrive::on_ioctl), link_,
        [](gpointer link, GClosure*) { delete static_cast<Link*>(link); }, GConnectFlags{});
    g_signal_connect(handler_, "client-connected", G_CALLBACK(&EmulatedDrive::on_open), link_);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&EmulatedDrive::on_close), link_);
    if (!umockdev_testbed_attach_ioctl(bench_.testbed(), node_.c_str(), handler_, &error)) {
        std::fprintf(stderr, "the bench cannot answer %s: %s\n", node_.c_str(),
                     error != nullptr ? error->message : "?");
        std::abort();
    }
    // Started last, when the node is attached and every member the thread uses has been
    // constructed.
    mechanism_ = std::thread([this] { run_mechanism(); });
}

EmulatedDrive::~EmulatedDrive() {
    {
        const std::lock_guard held(mutex_);
        // With ending_ set, run_mechanism no longer waits for due times: it completes what is
        // queued up to the first request marked never, answers the rest with ENXIO and returns, so
        // the join below does not hang on a silent drive.
        ending_ = true;
    }
    mechanismWoken_.notify_all();
    mechanism_.join();
    // A program may still hold the node open (a reader let go, still retrying): from now on it
    // meets a drive that is gone.
    {
        const std::lock_guard held(link_->mutex);
        link_->drive = nullptr;
    }
    GError* error = nullptr;
    umockdev_testbed_detach_ioctl(bench_.testbed(), node_.c_str(), &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    g_object_unref(handler_);
}

// The caller holds mutex_; locking it here again would deadlock. Clearing spinning_ makes the next
// mechanism_time charge the spin-up.
void EmulatedDrive::changed() {
    mediaChanged_ = true;
    spinning_ = false;
}

void EmulatedDrive::put_in(Disc disc) {
    const std::lock_guard held(mutex_);
    disc_ = std::move(disc);
    trayOpen_ = false;
    // Back to the default seed, so the same reads after put_in land in the same places.
    landing_.seed();
    changed();
}

// Works by hand, so it ignores locked_; the eject command in mmc is the one that respects the
// lock.
void EmulatedDrive::open_tray() {
    const std::lock_guard held(mutex_);
    trayOpen_ = true;
    changed();
}

void EmulatedDrive::take_out() {
    const std::lock_guard held(mutex_);
    trayOpen_ = true;
    disc_.reset();
    changed();
}

void EmulatedDrive::close_tray() {
    const std::lock_guard held(mutex_);
    trayOpen_ = false;
    changed();
}

// Requests still waiting are rewritten to fail with ENXIO and fall due at once, but it is the
// mechanism's thread that completes them.
void EmulatedDrive::unplug() {
    {
        const std::lock_guard held(mutex_);
        unplugged_ = true;
        for (const auto& pending : pending_) {
            // run_mechanism stops at a front entry marked never, so without this a silent drive's
            // requests would stay queued.
            pending->never = false;
            pending->result = -1;
            pending->error = ENXIO;
            pending->due = Clock::now();
        }
    }
    // The thread may be asleep without a limit, or until an old due time, and would not see the
    // new ones by itself.
    mechanismWoken_.notify_all();
}

void EmulatedDrive::set_timing(const Timing& timing) {
    const std::lock_guard held(mutex_);
    timing_ = timing;
}

// Whether a request is never answered is settled when it arrives, so ending `silent` here does not
// release those already held.
void EmulatedDrive::set_faults(const Faults& faults) {
    const std::lock_guard held(mutex_);
    faults_ = faults;
}

std::vector<Request> EmulatedDrive::requests() const {
    const std::lock_guard held(mutex_);
    return log_;
}

std::size_t EmulatedDrive::request_count() const {
    const std::lock_guard held(mutex_);
    return log_.size();
}

std::string EmulatedDrive::unknown() const {
    const std::lock_guard held(mutex_);
    std::string lines;
    for (const Request& request : unknown_) {
        lines += request.name + " " + request.detail + "\n";
    }
    return lines;
}

bool EmulatedDrive::tray_open() const {
    const std::lock_guard held(mutex_);
    return trayOpen_;
}

bool EmulatedDrive::door_locked() const {
    const std::lock_guard held(mutex_);
    return locked_;
}

// Looks through the whole log, so a request of that name from before the call satisfies it at
// once. The wait lets go of mutex_, which lets new requests be logged; false means the limit
// passed first.
bool EmulatedDrive::await_request(const std::string& name, std::chrono::milliseconds limit) const {
    std::unique_lock held(mutex_);
    return arrived_.wait_for(held, limit, [&] {
        return std::any_of(log_.begin(), log_.end(),
                           [&](const Request& r) { return r.name == name; });
    });
}

// Called with mutex_ held, as handle holds it while a request is answered. An unknown request goes
// into both lists, so requests() still shows the full order of arrival.
void EmulatedDrive::log(std::string name, std::string detail, bool known) {
    Request request{std::move(name), std::move(detail)};
    if (!known) {
        std::fprintf(stderr, "%s received a request it does not know: %s %s\n", node_.c_str(),
                     request.name.c_str(), request.detail.c_str());
        unknown_.push_back(request);
    }
    log_.push_back(std::move(request));
    arrived_.notify_all();
}

// On umockdev's thread.
int EmulatedDrive::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* data) {
    Link* link = static_cast<Link*>(data);
    // Held for the whole of handle, so the destructor cannot clear link->drive while a request is
    // using it.
    const std::lock_guard held(link->mutex);
    if (link->drive == nullptr) {
        umockdev_ioctl_client_complete(client, -1, ENXIO);
    } else {
        link->drive->handle(client);
    }
    // Tells umockdev the ioctl is taken care of, even when the mechanism's thread completes it
    // later.
    return TRUE;
}

void EmulatedDrive::on_open(UMockdevIoctlBase*, UMockdevIoctlClient*, void* data) {
    Link* link = static_cast<Link*>(data);
    const std::lock_guard held(link->mutex);
    if (link->drive != nullptr) {
        const std::lock_guard drive(link->drive->mutex_);
        ++link->drive->opens_;
    }
}

void EmulatedDrive::on_close(UMockdevIoctlBase*, UMockdevIoctlClient*, void* data) {
    Link* link = static_cast<Link*>(data);
    const std::lock_guard held(link->mutex);
    if (link->drive != nullptr) {
        const std::lock_guard drive(link->drive->mutex_);
        --link->drive->opens_;
    }
}

// Runs under mutex_, taken by handle. Both packet requests carry an MMC command, but they report
// failure differently, so packet is told which one it was.
EmulatedDrive::Answer EmulatedDrive::answer(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    if (request == SG_IO || request == CDROM_SEND_PACKET) {
        return packet(client, request == SG_IO);
    }
    return cdrom_ioctl(request, client);
}

} // namespace emulated
