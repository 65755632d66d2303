// The linux/cdrom.h requests, as the kernel's CD driver answers them for this drive.
#include "drive_parts.h"

#include <cerrno>
#include <cstddef>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/scsi.h>

namespace emulated {

// Answers one ioctl from the emulated drive's state: it logs the request, works out the reply from
// the disc, the tray, the door lock and the head, and returns the result and errno, with a busy
// time where the mechanism has to work. Replies longer than a return value are written into the
// caller's own structures, which resolve() reaches through the request's argument. Requests that
// read the disc fail with ENOMEDIUM unless a disc is in and the tray is shut. Eject, close and
// lock change the state that later requests see.
EmulatedDrive::Answer EmulatedDrive::cdrom_ioctl(unsigned long request,
                                                 UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // The argument word itself, for requests that pass a plain number rather than a pointer:
    // CDROM_LOCKDOOR and CDROM_SELECT_SPEED.
    const unsigned long value = *reinterpret_cast<unsigned long*>(arg->data);
    const bool ready = disc_.has_value() && !trayOpen_;
    const Answer noMedium{-1, ENOMEDIUM};
    // Tested before the switch, so that once the drive is gone even the status requests fail with
    // ENXIO.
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
        // The tray is looked at first: a disc lying in an open tray is reported as an open tray.
        return {trayOpen_ ? CDS_TRAY_OPEN : disc_ ? CDS_DISC_OK : CDS_NO_DISC};
    case CDROM_MEDIA_CHANGED: {
        log("CDROM_MEDIA_CHANGED", {});
        const bool was = mediaChanged_;
        // Asking clears the flag, so one change is reported once.
        mediaChanged_ = false;
        return {was ? 1 : 0};
    }
    case CDROM_DISC_STATUS:
        log("CDROM_DISC_STATUS", {});
        // Unlike the reads below, this request succeeds without a disc and gives the reason as its
        // result.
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
        // starts() holds one entry more than there are tracks, the last being the lead-out. With 3
        // tracks, track 3 uses index 2 and the lead-out index 3, which is valid in starts but not
        // in tracks; hence the leadout tests before tracks[index] below.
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
            // A session begins at the first track and wherever the session number changes, so the
            // last match is the start of the last session. For tracks in sessions 1, 1, 2 that is
            // starts[2].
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
        // Cleared first, so that a catalogue number shorter than 13 characters is followed by
        // zeros.
        std::memset(mcn->medium_catalog_number, 0, sizeof mcn->medium_catalog_number);
        std::memcpy(mcn->medium_catalog_number, disc_->catalogue.data(),
                    std::min<std::size_t>(disc_->catalogue.size(), 13));
        return {};
    }
    case CDROMREADAUDIO: {
        UMockdevIoctlData* top = resolve(arg, 0, sizeof(cdrom_read_audio));
        auto* read = reinterpret_cast<cdrom_read_audio*>(top->data);
        // The reverse of msf_of(): 1:02:10 is (60 + 2) * 75 + 10 = 4660 frames, less
        // LEAD_IN_FRAMES.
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
        // buf is itself a pointer in the caller's memory, so it takes a second resolve, starting
        // from the structure already fetched.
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
        // The open tray alone makes `ready` false for later requests.
        trayOpen_ = true;
        changed();
        return {};
    case CDROMCLOSETRAY:
        log("CDROMCLOSETRAY", {});
        // Closing a tray that is already shut succeeds without calling changed().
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
    // ENOTTY is the usual errno for an ioctl that a device does not support.
    default: log("ioctl", hex(request), false); return {-1, ENOTTY};
    }
}

} // namespace emulated
