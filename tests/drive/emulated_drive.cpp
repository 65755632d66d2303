#include "emulated_drive.h"

#include <umockdev.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <unistd.h>

namespace emulated {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// --- The disc ---------------------------------------------------------------------------------

std::vector<std::int32_t> Disc::starts() const {
    std::vector<std::int32_t> starts;
    std::int32_t at = 0;
    int session = 1;
    for (const Track& track : tracks) {
        if (track.session != session) {
            at += SESSION_GAP;
            session = track.session;
        }
        starts.push_back(at);
        at += track.sectors;
    }
    starts.push_back(at);
    return starts;
}

std::int32_t Disc::leadout() const {
    return starts().back();
}

int Disc::sessions() const {
    return tracks.empty() ? 0 : tracks.back().session;
}

bool Request::reads_disc() const {
    static const char* const READS[] = {
        "CDROMREADTOCHDR",  "CDROMREADTOCENTRY", "CDROMMULTISESSION",    "CDROM_GET_MCN",
        "CDROMREADAUDIO",   "CDROMSUBCHNL",      "CDROM_DISC_STATUS",    "READ TOC",
        "READ SUB-CHANNEL", "READ CD",           "READ DISC INFORMATION"};
    return std::any_of(std::begin(READS), std::end(READS),
                       [this](const char* read) { return name == read; });
}

namespace {

struct Msf {
    unsigned char minute, second, frame;
};

Msf msf_of(std::int32_t lba) {
    const std::int32_t frames = lba + LEAD_IN_FRAMES;
    return {static_cast<unsigned char>(frames / 4500), static_cast<unsigned char>(frames / 75 % 60),
            static_cast<unsigned char>(frames % 75)};
}

unsigned char control_of(const Track& track) {
    return static_cast<unsigned char>((track.preemphasis ? 0x1 : 0) |
                                      (track.copyPermitted ? 0x2 : 0) | (track.data ? 0x4 : 0));
}

void put16(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

void put32(unsigned char* at, std::uint32_t value) {
    put16(at, value >> 16);
    put16(at + 2, value);
}

std::uint32_t get16(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) << 8 | at[1];
}

std::uint32_t get32(const unsigned char* at) {
    return get16(at) << 16 | get16(at + 2);
}

// An address of a table of contents: LBA, or 0 M S F.
void put_address(unsigned char* at, std::int32_t lba, bool msf) {
    if (msf) {
        const Msf m = msf_of(lba);
        at[0] = 0;
        at[1] = m.minute;
        at[2] = m.second;
        at[3] = m.frame;
    } else {
        put32(at, static_cast<std::uint32_t>(lba));
    }
}

// The CRC of a CD-TEXT pack: CCITT (x^16 + x^12 + x^5 + 1) over its first 16 bytes, inverted.
std::uint16_t pack_crc(const unsigned char* pack) {
    std::uint16_t crc = 0;
    for (int i = 0; i < 16; ++i) {
        crc ^= static_cast<std::uint16_t>(pack[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return static_cast<std::uint16_t>(~crc);
}

using Pack = std::array<unsigned char, 18>;

void seal(Pack& pack) {
    put16(pack.data() + 16, pack_crc(pack.data()));
}

// The CD-TEXT packs of `texts` (the disc's, then each track's) as type `type`: the strings end
// to end, each ending in a zero, cut into packs of 12 bytes.
void add_text_packs(std::vector<Pack>& packs, unsigned char type,
                    const std::vector<std::string>& texts) {
    std::string all;
    std::vector<std::size_t> begins;
    for (const std::string& text : texts) {
        begins.push_back(all.size());
        all += text;
        all.push_back('\0');
    }
    all.resize((all.size() + 11) / 12 * 12, '\0');
    for (std::size_t at = 0; at < all.size(); at += 12) {
        std::size_t owner = 0; // the text that the pack's first byte belongs to
        while (owner + 1 < begins.size() && begins[owner + 1] <= at) {
            ++owner;
        }
        Pack pack{};
        pack[0] = type;
        pack[1] = static_cast<unsigned char>(owner);
        pack[2] = static_cast<unsigned char>(packs.size());
        pack[3] = static_cast<unsigned char>(std::min<std::size_t>(at - begins[owner], 15));
        std::memcpy(pack.data() + 4, all.data() + at, 12);
        seal(pack);
        packs.push_back(pack);
    }
}

// The disc's CD-TEXT, one block in English and ISO-8859-1, with its size information.
std::string cdtext_of(const Disc& disc) {
    std::vector<std::string> titles{disc.title};
    std::vector<std::string> performers{disc.performer};
    for (const Track& track : disc.tracks) {
        titles.push_back(track.title);
        performers.push_back({});
    }
    const bool anyTitle =
        std::any_of(titles.begin(), titles.end(), [](const auto& t) { return !t.empty(); });
    if (!anyTitle && disc.performer.empty()) {
        return {};
    }
    std::vector<Pack> packs;
    add_text_packs(packs, 0x80, titles);
    if (!disc.performer.empty()) {
        add_text_packs(packs, 0x81, performers);
    }
    std::array<unsigned char, 36> size{};
    size[1] = 1;
    size[2] = static_cast<unsigned char>(disc.tracks.size());
    for (const Pack& pack : packs) {
        ++size[4 + (pack[0] & 0x0f)];
    }
    size[4 + 0x0f] = 3;
    size[20] = static_cast<unsigned char>(packs.size() + 3 - 1); // the last pack's number
    size[28] = 0x09;                                             // English
    for (int i = 0; i < 3; ++i) {
        Pack pack{};
        pack[0] = 0x8f;
        pack[1] = static_cast<unsigned char>(i);
        pack[2] = static_cast<unsigned char>(packs.size());
        std::memcpy(pack.data() + 4, size.data() + 12 * i, 12);
        seal(pack);
        packs.push_back(pack);
    }
    std::string bytes;
    for (const Pack& pack : packs) {
        bytes.append(reinterpret_cast<const char*>(pack.data()), pack.size());
    }
    return bytes;
}

// A reply of a READ-type command: `reply` into a buffer of `length` bytes, cut to fit.
void give(unsigned char* buffer, std::uint32_t length, const std::string& reply) {
    std::memcpy(buffer, reply.data(), std::min<std::size_t>(length, reply.size()));
}

std::string hex(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// Sense keys, codes and qualifiers packed as 0xKKCCQQ.
constexpr std::uint32_t SENSE_NOT_READY_NO_MEDIUM = 0x023a00;
constexpr std::uint32_t SENSE_MEDIUM_ERROR = 0x031100;
constexpr std::uint32_t SENSE_INVALID_COMMAND = 0x052000;
constexpr std::uint32_t SENSE_INVALID_FIELD = 0x052400;
constexpr std::uint32_t SENSE_OUT_OF_RANGE = 0x052100;
constexpr std::uint32_t SENSE_ILLEGAL_MODE = 0x056400;
constexpr std::uint32_t SENSE_REMOVAL_PREVENTED = 0x055302;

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

} // namespace

// --- The bench ------------------------------------------------------------------------------

Bench::Bench() : testbed_(umockdev_testbed_new()) {}

Bench::~Bench() {
    g_object_unref(testbed_);
}

// --- The drive ------------------------------------------------------------------------------

struct EmulatedDrive::Answer {
    long result = 0;
    int error = 0;
    std::chrono::milliseconds busy{0};
};

struct EmulatedDrive::Pending {
    UMockdevIoctlClient* client;
    long result;
    int error;
    Clock::time_point due;
    bool never = false; // a silent drive's: answered only when the drive goes
};

EmulatedDrive::EmulatedDrive(Bench& bench, std::string name)
    : name_(std::move(name)), node_("/dev/" + name_), bench_(bench) {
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
    mechanism_ = std::thread([this] { run_mechanism(); });
}

EmulatedDrive::~EmulatedDrive() {
    {
        const std::lock_guard held(mutex_);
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

void EmulatedDrive::changed() {
    mediaChanged_ = true;
    spinning_ = false;
}

void EmulatedDrive::put_in(Disc disc) {
    const std::lock_guard held(mutex_);
    disc_ = std::move(disc);
    trayOpen_ = false;
    changed();
}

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

void EmulatedDrive::unplug() {
    {
        const std::lock_guard held(mutex_);
        unplugged_ = true;
        for (const auto& pending : pending_) {
            pending->never = false;
            pending->result = -1;
            pending->error = ENXIO;
            pending->due = Clock::now();
        }
    }
    mechanismWoken_.notify_all();
}

void EmulatedDrive::set_timing(const Timing& timing) {
    const std::lock_guard held(mutex_);
    timing_ = timing;
}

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

bool EmulatedDrive::await_request(const std::string& name, std::chrono::milliseconds limit) const {
    std::unique_lock held(mutex_);
    return arrived_.wait_for(held, limit, [&] {
        return std::any_of(log_.begin(), log_.end(),
                           [&](const Request& r) { return r.name == name; });
    });
}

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
    const std::lock_guard held(link->mutex);
    if (link->drive == nullptr) {
        umockdev_ioctl_client_complete(client, -1, ENXIO);
    } else {
        link->drive->handle(client);
    }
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

void EmulatedDrive::handle(UMockdevIoctlClient* client) {
    std::unique_lock held(mutex_);
    const Answer reply = answer(client);
    const bool never = faults_.silent && !unplugged_;
    if (!never && reply.busy == 0ms && pending_.empty()) {
        held.unlock();
        umockdev_ioctl_client_complete(client, reply.result, reply.error);
        return;
    }
    // The mechanism answers one request after another, each once it is done.
    const Clock::time_point start = std::max(Clock::now(), busyUntil_);
    busyUntil_ = start + reply.busy;
    g_object_ref(client);
    pending_.push_back(
        std::make_shared<Pending>(Pending{client, reply.result, reply.error, busyUntil_, never}));
    held.unlock();
    mechanismWoken_.notify_all();
}

void EmulatedDrive::run_mechanism() {
    std::unique_lock held(mutex_);
    for (;;) {
        if (pending_.empty() || pending_.front()->never) {
            if (ending_) {
                break;
            }
            mechanismWoken_.wait(held);
            continue;
        }
        const std::shared_ptr<Pending> next = pending_.front();
        if (!ending_ && Clock::now() < next->due) {
            mechanismWoken_.wait_until(held, next->due);
            continue;
        }
        pending_.pop_front();
        held.unlock();
        umockdev_ioctl_client_complete(next->client, next->result, next->error);
        g_object_unref(next->client);
        held.lock();
    }
    // A request never answered is answered as by a drive that is gone.
    for (const auto& pending : pending_) {
        umockdev_ioctl_client_complete(pending->client, -1, ENXIO);
        g_object_unref(pending->client);
    }
    pending_.clear();
}

EmulatedDrive::Answer EmulatedDrive::answer(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    if (request == SG_IO || request == CDROM_SEND_PACKET) {
        return packet(client, request == SG_IO);
    }
    return cdrom_ioctl(request, client);
}

// The time the mechanism takes to read `count` sectors from `lba`: spinning up, seeking there,
// reading at its speed.
std::chrono::milliseconds EmulatedDrive::mechanism_time(std::int32_t lba, std::int32_t count) {
    using std::chrono::milliseconds;
    const Clock::time_point now = Clock::now();
    milliseconds time{0};
    if (!spinning_ || now - lastRead_ > timing_.idleAfter) {
        time += timing_.spinUp;
        spinning_ = true;
    }
    const std::int32_t span = disc_ ? std::max<std::int32_t>(disc_->leadout(), 1) : 1;
    time += milliseconds(timing_.fullSeek.count() * std::abs(lba - head_) / span);
    if (timing_.speed > 0) {
        time += milliseconds(1000LL * count / (75LL * timing_.speed));
    }
    head_ = lba + count;
    lastRead_ = now + time;
    return time;
}

// --- linux/cdrom.h --------------------------------------------------------------------------

EmulatedDrive::Answer EmulatedDrive::cdrom_ioctl(unsigned long request,
                                                 UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const unsigned long value = *reinterpret_cast<unsigned long*>(arg->data);
    const bool ready = disc_.has_value() && !trayOpen_;
    const Answer noMedium{-1, ENOMEDIUM};
    if (unplugged_) {
        log("unplugged", hex(request));
        return {-1, ENXIO};
    }
    switch (request) {
    case CDROM_GET_CAPABILITY:
        log("CDROM_GET_CAPABILITY", {});
        return {CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED | CDC_MULTI_SESSION |
                CDC_MCN | CDC_MEDIA_CHANGED | CDC_PLAY_AUDIO | CDC_RESET | CDC_DRIVE_STATUS |
                CDC_GENERIC_PACKET};
    case CDROM_DRIVE_STATUS:
        log("CDROM_DRIVE_STATUS", {});
        return {trayOpen_ ? CDS_TRAY_OPEN : disc_ ? CDS_DISC_OK : CDS_NO_DISC};
    case CDROM_MEDIA_CHANGED: {
        log("CDROM_MEDIA_CHANGED", {});
        const bool was = mediaChanged_;
        mediaChanged_ = false;
        return {was ? 1 : 0};
    }
    case CDROM_DISC_STATUS:
        log("CDROM_DISC_STATUS", {});
        if (!ready) {
            return {trayOpen_ ? CDS_TRAY_OPEN : CDS_NO_DISC};
        }
        return {disc_->sessions() > 1 || std::any_of(disc_->tracks.begin(), disc_->tracks.end(),
                                                     [](const Track& t) { return t.data; })
                    ? CDS_MIXED
                    : CDS_AUDIO};
    case CDROMREADTOCHDR: {
        log("CDROMREADTOCHDR", {});
        if (!ready) {
            return noMedium;
        }
        auto* header = reinterpret_cast<cdrom_tochdr*>(resolve(arg, 0, sizeof(cdrom_tochdr))->data);
        header->cdth_trk0 = 1;
        header->cdth_trk1 = static_cast<__u8>(disc_->tracks.size());
        return {0, 0, mechanism_time(head_, 0)};
    }
    case CDROMREADTOCENTRY: {
        auto* entry =
            reinterpret_cast<cdrom_tocentry*>(resolve(arg, 0, sizeof(cdrom_tocentry))->data);
        log("CDROMREADTOCENTRY", "track " + std::to_string(entry->cdte_track));
        if (!ready) {
            return noMedium;
        }
        const std::vector<std::int32_t> starts = disc_->starts();
        const std::size_t count = disc_->tracks.size();
        const bool leadout = entry->cdte_track == CDROM_LEADOUT;
        if (!leadout && (entry->cdte_track < 1 || entry->cdte_track > count)) {
            return {-1, EINVAL};
        }
        const std::size_t index = leadout ? count : entry->cdte_track - 1u;
        entry->cdte_adr = 1;
        entry->cdte_ctrl = leadout ? 0 : control_of(disc_->tracks[index]);
        entry->cdte_datamode = leadout || !disc_->tracks[index].data ? 0 : 1;
        if (entry->cdte_format == CDROM_MSF) {
            const Msf m = msf_of(starts[index]);
            entry->cdte_addr.msf = {m.minute, m.second, m.frame};
        } else {
            entry->cdte_addr.lba = starts[index];
        }
        return {};
    }
    case CDROMMULTISESSION: {
        auto* session = reinterpret_cast<cdrom_multisession*>(
            resolve(arg, 0, sizeof(cdrom_multisession))->data);
        log("CDROMMULTISESSION", {});
        if (!ready) {
            return noMedium;
        }
        std::int32_t last = 0;
        const std::vector<std::int32_t> starts = disc_->starts();
        for (std::size_t i = 0; i < disc_->tracks.size(); ++i) {
            if (i == 0 || disc_->tracks[i].session != disc_->tracks[i - 1].session) {
                last = starts[i];
            }
        }
        session->xa_flag = disc_->sessions() > 1 ? 1 : 0;
        if (session->addr_format == CDROM_MSF) {
            const Msf m = msf_of(last);
            session->addr.msf = {m.minute, m.second, m.frame};
        } else {
            session->addr.lba = last;
        }
        return {};
    }
    case CDROM_GET_MCN: {
        auto* mcn = reinterpret_cast<cdrom_mcn*>(resolve(arg, 0, sizeof(cdrom_mcn))->data);
        log("CDROM_GET_MCN", {});
        if (!ready) {
            return noMedium;
        }
        std::memset(mcn->medium_catalog_number, 0, sizeof mcn->medium_catalog_number);
        std::memcpy(mcn->medium_catalog_number, disc_->catalogue.data(),
                    std::min<std::size_t>(disc_->catalogue.size(), 13));
        return {};
    }
    case CDROMREADAUDIO: {
        UMockdevIoctlData* top = resolve(arg, 0, sizeof(cdrom_read_audio));
        auto* read = reinterpret_cast<cdrom_read_audio*>(top->data);
        const std::int32_t lba = read->addr_format == CDROM_LBA
                                     ? read->addr.lba
                                     : (read->addr.msf.minute * 60 + read->addr.msf.second) * 75 +
                                           read->addr.msf.frame - LEAD_IN_FRAMES;
        log("CDROMREADAUDIO",
            "lba " + std::to_string(lba) + " count " + std::to_string(read->nframes));
        if (!ready) {
            return noMedium;
        }
        const std::uint32_t length = static_cast<std::uint32_t>(read->nframes) * SECTOR_BYTES;
        UMockdevIoctlData* buffer = resolve(top, offsetof(cdrom_read_audio, buf), length);
        std::chrono::milliseconds busy{0};
        if (buffer == nullptr || read_cd(lba, read->nframes, buffer->data, length, busy) != 0) {
            return {-1, EIO, busy};
        }
        return {0, 0, busy};
    }
    case CDROMEJECT:
        log("CDROMEJECT", "opened " + std::to_string(opens_) + " times");
        // The kernel refuses while another program has the drive open, or the door is locked.
        if (locked_ || opens_ > 1) {
            return {-1, EBUSY};
        }
        trayOpen_ = true;
        changed();
        return {};
    case CDROMCLOSETRAY:
        log("CDROMCLOSETRAY", {});
        if (trayOpen_) {
            trayOpen_ = false;
            changed();
        }
        return {};
    case CDROM_LOCKDOOR:
        log("CDROM_LOCKDOOR", value != 0 ? "lock" : "unlock");
        locked_ = value != 0;
        return {};
    case CDROM_SELECT_SPEED: log("CDROM_SELECT_SPEED", std::to_string(value)); return {};
    case BLKRRPART: log("BLKRRPART", {}); return {};
    case SCSI_IOCTL_GET_IDLUN: {
        log("SCSI_IOCTL_GET_IDLUN", {});
        auto* idlun = reinterpret_cast<int*>(resolve(arg, 0, 2 * sizeof(int))->data);
        idlun[0] = 0;
        idlun[1] = 0;
        return {};
    }
    case SCSI_IOCTL_GET_BUS_NUMBER:
        log("SCSI_IOCTL_GET_BUS_NUMBER", {});
        *reinterpret_cast<int*>(resolve(arg, 0, sizeof(int))->data) = 0;
        return {};
    default: log("ioctl", hex(request), false); return {-1, ENOTTY};
    }
}

// --- MMC commands ---------------------------------------------------------------------------

EmulatedDrive::Answer EmulatedDrive::packet(UMockdevIoctlClient* client, bool sgio) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (unplugged_) {
        log("unplugged", sgio ? "SG_IO" : "CDROM_SEND_PACKET");
        return {-1, ENXIO};
    }
    unsigned char sense[18] = {};
    std::chrono::milliseconds busy{0};
    if (sgio) {
        UMockdevIoctlData* header = resolve(arg, 0, sizeof(sg_io_hdr_t));
        auto* hdr = reinterpret_cast<sg_io_hdr_t*>(header->data);
        UMockdevIoctlData* cdb = resolve(header, offsetof(sg_io_hdr_t, cmdp), hdr->cmd_len);
        UMockdevIoctlData* data =
            hdr->dxfer_len > 0 ? resolve(header, offsetof(sg_io_hdr_t, dxferp), hdr->dxfer_len)
                               : nullptr;
        if (cdb == nullptr) {
            return {-1, EFAULT};
        }
        const std::uint32_t failure =
            mmc(cdb->data, data ? data->data : nullptr, data ? hdr->dxfer_len : 0, busy);
        hdr = reinterpret_cast<sg_io_hdr_t*>(header->data); // unchanged, resolved pointers in it
        hdr->resid = 0;
        hdr->status = hdr->masked_status = hdr->host_status = hdr->driver_status = 0;
        hdr->sb_len_wr = 0;
        if (failure != 0) {
            sense[0] = 0x70;
            sense[2] = static_cast<unsigned char>(failure >> 16);
            sense[7] = 10;
            sense[12] = static_cast<unsigned char>(failure >> 8);
            sense[13] = static_cast<unsigned char>(failure);
            hdr->status = 0x02; // CHECK CONDITION
            hdr->masked_status = 0x01;
            hdr->driver_status = 0x08; // sense data follows
            const std::size_t senseLength = std::min<std::size_t>(sizeof sense, hdr->mx_sb_len);
            if (senseLength > 0) {
                if (UMockdevIoctlData* out =
                        resolve(header, offsetof(sg_io_hdr_t, sbp), senseLength)) {
                    std::memcpy(out->data, sense, senseLength);
                    hdr->sb_len_wr = static_cast<unsigned char>(senseLength);
                }
            }
        }
        return {0, 0, busy};
    }
    UMockdevIoctlData* command = resolve(arg, 0, sizeof(cdrom_generic_command));
    auto* cgc = reinterpret_cast<cdrom_generic_command*>(command->data);
    UMockdevIoctlData* data =
        cgc->buflen > 0 ? resolve(command, offsetof(cdrom_generic_command, buffer), cgc->buflen)
                        : nullptr;
    const std::uint32_t failure =
        mmc(cgc->cmd, data ? data->data : nullptr, data ? cgc->buflen : 0, busy);
    cgc = reinterpret_cast<cdrom_generic_command*>(command->data);
    cgc->stat = 0;
    if (failure == 0) {
        return {0, 0, busy};
    }
    cgc->stat = 0x02;
    if (UMockdevIoctlData* out =
            resolve(command, offsetof(cdrom_generic_command, sense), sizeof(request_sense))) {
        std::memset(out->data, 0, sizeof(request_sense));
        out->data[0] = 0x70;
        out->data[2] = static_cast<unsigned char>(failure >> 16);
        out->data[7] = 10;
        out->data[12] = static_cast<unsigned char>(failure >> 8);
        out->data[13] = static_cast<unsigned char>(failure);
    }
    return {-1, EIO, busy};
}

std::uint32_t EmulatedDrive::read_cd(std::int32_t lba, std::int32_t count, unsigned char* buffer,
                                     std::uint32_t length, std::chrono::milliseconds& busy) {
    const std::vector<std::int32_t> starts = disc_->starts();
    if (lba < 0 || count < 0 || lba + count > starts.back()) {
        return SENSE_OUT_OF_RANGE;
    }
    for (std::size_t i = 0; i < disc_->tracks.size(); ++i) {
        if (disc_->tracks[i].data && lba < starts[i + 1] && lba + count > starts[i]) {
            return SENSE_ILLEGAL_MODE; // an audio read of a data sector
        }
    }
    busy = mechanism_time(lba, count);
    for (const auto& [first, end] : faults_.unreadable) {
        if (lba < end && lba + count > first) {
            return SENSE_MEDIUM_ERROR;
        }
    }
    static constexpr int TURNS[] = {0, 0, 1, 0, 0, -1}; // on the spot, or late, or early
    const int turn = TURNS[reads_++ % std::size(TURNS)];
    const std::int64_t from =
        static_cast<std::int64_t>(lba) * SECTOR_BYTES + 4LL * turn * faults_.jitterSamples;
    const std::int64_t bytes =
        std::min<std::int64_t>(length, static_cast<std::int64_t>(count) * SECTOR_BYTES);
    const std::string& sound = disc_->sound;
    for (std::int64_t i = 0; i < bytes; ++i) {
        const std::int64_t at = from + i;
        buffer[i] = at >= 0 && at < static_cast<std::int64_t>(sound.size())
                        ? static_cast<unsigned char>(sound[static_cast<std::size_t>(at)])
                        : 0;
    }
    return 0;
}

std::uint32_t EmulatedDrive::mmc(const unsigned char* cdb, unsigned char* buffer,
                                 std::uint32_t length, std::chrono::milliseconds& busy) {
    const bool ready = disc_.has_value() && !trayOpen_;
    if (buffer != nullptr) {
        std::memset(buffer, 0, length);
    }
    switch (cdb[0]) {
    case 0x00: // TEST UNIT READY
        log("TEST UNIT READY", {});
        return ready ? 0 : SENSE_NOT_READY_NO_MEDIUM;
    case 0x12: { // INQUIRY
        log("INQUIRY", {});
        std::string reply(36, '\0');
        reply[0] = 0x05; // a CD-ROM device
        reply[1] = static_cast<char>(0x80);
        reply[2] = 0x05;
        reply[3] = 0x02;
        reply[4] = 31;
        std::memcpy(reply.data() + 8, "BENCH   EMULATED CD-ROM 1.0 ", 28);
        give(buffer, length, reply);
        return 0;
    }
    case 0x1b: { // START STOP UNIT
        const bool loadEject = (cdb[4] & 0x02) != 0;
        const bool start = (cdb[4] & 0x01) != 0;
        log("START STOP UNIT", loadEject ? (start ? "load" : "eject") : "motor");
        if (loadEject && !start) {
            if (locked_) {
                return SENSE_REMOVAL_PREVENTED;
            }
            trayOpen_ = true;
            changed();
        } else if (loadEject && trayOpen_) {
            trayOpen_ = false;
            changed();
        }
        return 0;
    }
    case 0x1e: // PREVENT ALLOW MEDIUM REMOVAL
        log("PREVENT ALLOW MEDIUM REMOVAL", (cdb[4] & 1) ? "prevent" : "allow");
        locked_ = (cdb[4] & 1) != 0;
        return 0;
    case 0x43: { // READ TOC/PMA/ATIP
        const int format = (cdb[2] & 0x0f) != 0 ? cdb[2] & 0x0f : cdb[9] >> 6;
        const bool msf = (cdb[1] & 0x02) != 0;
        log("READ TOC",
            "format " + std::to_string(format) + " length " + std::to_string(get16(cdb + 7)));
        if (!ready) {
            return SENSE_NOT_READY_NO_MEDIUM;
        }
        busy += mechanism_time(head_, 0);
        const std::vector<std::int32_t> starts = disc_->starts();
        const std::size_t count = disc_->tracks.size();
        std::string reply(4, '\0');
        const auto append = [&](std::size_t size) {
            reply.resize(reply.size() + size);
            return reinterpret_cast<unsigned char*>(reply.data() + reply.size() - size);
        };
        auto* head = reinterpret_cast<unsigned char*>(reply.data());
        if (format == 0) {
            head[2] = 1;
            head[3] = static_cast<unsigned char>(count);
            const std::size_t from = std::max<std::size_t>(cdb[6], 1);
            for (std::size_t i = from - 1; i <= count; ++i) {
                unsigned char* d = append(8);
                d[1] = static_cast<unsigned char>(0x10 |
                                                  (i < count ? control_of(disc_->tracks[i]) : 0));
                d[2] = static_cast<unsigned char>(i < count ? i + 1 : 0xaa);
                put_address(d + 4, starts[i], msf);
                head = reinterpret_cast<unsigned char*>(reply.data());
            }
        } else if (format == 1) {
            head[2] = 1;
            head[3] = static_cast<unsigned char>(disc_->sessions());
            std::size_t first = 0;
            for (std::size_t i = 1; i < count; ++i) {
                if (disc_->tracks[i].session != disc_->tracks[i - 1].session) {
                    first = i;
                }
            }
            unsigned char* d = append(8);
            d[1] = static_cast<unsigned char>(0x10 | control_of(disc_->tracks[first]));
            d[2] = static_cast<unsigned char>(first + 1);
            put_address(d + 4, starts[first], msf);
        } else if (format == 2) {
            head[2] = 1;
            head[3] = static_cast<unsigned char>(disc_->sessions());
            const auto point = [&](int session, const Track* track, unsigned char number,
                                   unsigned char pmin, unsigned char psec, unsigned char pframe) {
                unsigned char* d = append(11);
                d[0] = static_cast<unsigned char>(session);
                d[1] = static_cast<unsigned char>(0x10 | (track ? control_of(*track) : 0));
                d[3] = number;
                d[8] = pmin;
                d[9] = psec;
                d[10] = pframe;
            };
            for (int session = 1; session <= disc_->sessions(); ++session) {
                std::size_t first = count;
                std::size_t last = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    if (disc_->tracks[i].session == session) {
                        first = std::min(first, i);
                        last = i;
                    }
                }
                if (first == count) {
                    continue;
                }
                const Track* firstTrack = &disc_->tracks[first];
                const bool xa = firstTrack->data && session > 1;
                point(session, firstTrack, 0xa0, static_cast<unsigned char>(first + 1),
                      xa ? 0x20 : 0x00, 0);
                point(session, &disc_->tracks[last], 0xa1, static_cast<unsigned char>(last + 1), 0,
                      0);
                const std::int32_t end =
                    session == disc_->sessions() ? starts.back() : starts[last + 1];
                const Msf out = msf_of(end);
                point(session, nullptr, 0xa2, out.minute, out.second, out.frame);
                for (std::size_t i = first; i <= last; ++i) {
                    const Msf m = msf_of(starts[i]);
                    point(session, &disc_->tracks[i], static_cast<unsigned char>(i + 1), m.minute,
                          m.second, m.frame);
                }
            }
        } else if (format == 5) {
            const std::string text = cdtext_of(*disc_);
            if (text.empty()) {
                reply.clear(); // no CD-TEXT: only the header, of no data
                reply.resize(4, '\0');
                head = reinterpret_cast<unsigned char*>(reply.data());
                put16(head, 2);
                give(buffer, length, reply);
                return 0;
            }
            reply += text;
        } else {
            return SENSE_INVALID_FIELD;
        }
        head = reinterpret_cast<unsigned char*>(reply.data());
        put16(head, static_cast<std::uint32_t>(reply.size() - 2));
        give(buffer, length, reply);
        return 0;
    }
    case 0x42: { // READ SUB-CHANNEL
        const int format = cdb[3];
        log("READ SUB-CHANNEL",
            "format " + std::to_string(format) + " track " + std::to_string(cdb[6]));
        if (!ready) {
            return SENSE_NOT_READY_NO_MEDIUM;
        }
        std::string reply(24, '\0');
        auto* r = reinterpret_cast<unsigned char*>(reply.data());
        r[1] = 0x15; // no audio status
        put16(r + 2, 20);
        r[4] = static_cast<unsigned char>(format);
        if (format == 2) {
            if (!disc_->catalogue.empty()) {
                r[8] = 0x80;
                std::memcpy(r + 9, disc_->catalogue.data(),
                            std::min<std::size_t>(disc_->catalogue.size(), 13));
            }
        } else if (format == 3) {
            if (cdb[6] < 1 || cdb[6] > disc_->tracks.size()) {
                return SENSE_INVALID_FIELD;
            }
            const Track& track = disc_->tracks[cdb[6] - 1u];
            r[5] = static_cast<unsigned char>(0x10 | control_of(track));
            r[6] = cdb[6];
            if (!track.isrc.empty()) {
                r[8] = 0x80;
                std::memcpy(r + 9, track.isrc.data(), std::min<std::size_t>(track.isrc.size(), 12));
            }
        } else if (format == 1) {
            put_address(r + 8, head_, (cdb[1] & 0x02) != 0);
        } else {
            return SENSE_INVALID_FIELD;
        }
        give(buffer, length, reply);
        return 0;
    }
    case 0xbe: { // READ CD
        const std::int32_t lba = static_cast<std::int32_t>(get32(cdb + 2));
        const std::int32_t count =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(cdb[6]) << 16 | get16(cdb + 7));
        log("READ CD", "lba " + std::to_string(lba) + " count " + std::to_string(count));
        if (!ready) {
            return SENSE_NOT_READY_NO_MEDIUM;
        }
        if (buffer == nullptr) {
            return SENSE_INVALID_FIELD;
        }
        return read_cd(lba, count, buffer, length, busy);
    }
    case 0x5a: { // MODE SENSE (10)
        const int page = cdb[2] & 0x3f;
        log("MODE SENSE", "page " + hex(static_cast<unsigned long>(page)));
        if (page != 0x2a) {
            return SENSE_INVALID_FIELD;
        }
        std::string reply(8 + 22, '\0');
        auto* r = reinterpret_cast<unsigned char*>(reply.data());
        put16(r, static_cast<std::uint32_t>(reply.size() - 2));
        unsigned char* p = r + 8;
        p[0] = 0x2a;
        p[1] = 20;
        p[2] = 0x03;        // reads CD-R and CD-RW
        p[4] = 0x71;        // audio play, multisession, mode 2 forms
        p[5] = 0x03 | 0x30; // CD-DA commands, accurate stream, ISRC and MCN
        p[6] = 0x29;        // lock, eject, a tray
        put16(p + 8, 176 * 48);
        give(buffer, length, reply);
        return 0;
    }
    case 0x4a: { // GET EVENT STATUS NOTIFICATION
        log("GET EVENT STATUS NOTIFICATION", {});
        std::string reply(8, '\0');
        auto* r = reinterpret_cast<unsigned char*>(reply.data());
        put16(r, 6);
        r[2] = 0x04; // media events
        r[3] = 0x10;
        r[4] = mediaChanged_ ? (ready ? 0x02 : 0x03) : 0x00;
        r[5] = static_cast<unsigned char>((trayOpen_ ? 0x01 : 0) | (ready ? 0x02 : 0));
        give(buffer, length, reply);
        return 0;
    }
    case 0xbb: // SET CD SPEED
        log("SET CD SPEED", std::to_string(get16(cdb + 2)));
        return 0;
    default: log("MMC", hex(cdb[0]), false); return SENSE_INVALID_COMMAND;
    }
}

// --- Loading umockdev's preload library -------------------------------------------------------

namespace {

// The path of a library this process has loaded whose name holds `part`; empty when none.
std::string loaded_library(const char* part) {
    struct Search {
        const char* part;
        std::string found;
    } search{part, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, s->part) != nullptr) {
                s->found = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

constexpr const char* PRELOAD = "libumockdev-preload.so.0";
constexpr const char* RESTARTED = "SPINDLE_BENCH_RESTARTED";

} // namespace

std::string bench_preload() {
    const std::string asan = loaded_library("libasan.so");
    return asan.empty() ? PRELOAD : asan + ":" + PRELOAD;
}

int drive_bench_main(int argc, char** argv, int (*main)(int, char**)) {
    if (loaded_library("libumockdev-preload").empty()) {
        if (std::getenv(RESTARTED) != nullptr) {
            std::fprintf(stderr, "umockdev's preload library (%s) would not load\n", PRELOAD);
            return 1;
        }
        setenv(RESTARTED, "1", 1);
        setenv("LD_PRELOAD", bench_preload().c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("restarting with umockdev's preload library");
        return 1;
    }
    unsetenv("LD_PRELOAD");
    unsetenv(RESTARTED);
    return main(argc, argv);
}

} // namespace emulated
