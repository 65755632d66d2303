// The mechanism: requests answered in turn once their time has passed (spin-up, seek, reading
// at the drive's speed, a silent drive's never), and the sound read from the disc with its
// faults (a scratch, jitter).
#include "drive_parts.h"

#include <cerrno>
#include <cstdlib>

namespace emulated {

using namespace std::chrono_literals;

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
    static constexpr int LANDINGS[] = {0, 0, 1, 0, 0, -1}; // on the spot, or late, or early
    const int turn = LANDINGS[landing_() % std::size(LANDINGS)];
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

} // namespace emulated
