// The MMC commands, sent through SG_IO or CDROM_SEND_PACKET, as a CD drive answers them.
#include "drive_parts.h"

#include <cerrno>
#include <cstddef>
#include <linux/cdrom.h>
#include <scsi/sg.h>

namespace emulated {

// Unpacks an MMC command from either packet ioctl, has mmc carry it out, and puts the outcome back
// in the form that ioctl uses. mmc builds its replies from the disc and the tray, lock and head
// state, and passes audio reads on to read_cd. A failure travels as one number holding sense key,
// code and qualifier, with 0 for success. The time a command takes comes back in `busy`, which
// handle uses to hold the answer back. All of it runs with mutex_ held by handle.
EmulatedDrive::Answer EmulatedDrive::packet(UMockdevIoctlClient* client, bool sgio) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // Checked before the program's memory is looked at; the log keeps just the way the command
    // came, not which command it was.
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
        // A command without a transfer, such as TEST UNIT READY, has no data block; mmc then gets
        // a null buffer and a length of 0.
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
            // Fixed-format sense data for a current error. A failure of 0x052400, say, is split
            // into key 0x05 in byte 2, code 0x24 in byte 12 and qualifier 0x00 in byte 13.
            sense[0] = 0x70;
            sense[2] = static_cast<unsigned char>(failure >> 16);
            // The number of bytes after this one: 18 - 8 = 10.
            sense[7] = 10;
            sense[12] = static_cast<unsigned char>(failure >> 8);
            sense[13] = static_cast<unsigned char>(failure);
            hdr->status = 0x02; // CHECK CONDITION
            // The same status shifted right by one bit: 0x02 becomes 0x01.
            hdr->masked_status = 0x01;
            hdr->driver_status = 0x08; // sense data follows
            // Never more than the program left room for. With mx_sb_len 0 nothing is written and
            // sb_len_wr stays 0, though the status still tells of the failure.
            const std::size_t senseLength = std::min<std::size_t>(sizeof sense, hdr->mx_sb_len);
            if (senseLength > 0) {
                if (UMockdevIoctlData* out =
                        resolve(header, offsetof(sg_io_hdr_t, sbp), senseLength)) {
                    std::memcpy(out->data, sense, senseLength);
                    hdr->sb_len_wr = static_cast<unsigned char>(senseLength);
                }
            }
        }
        // The ioctl itself succeeds even when the command failed; an SG_IO caller has to look at
        // the status in the header.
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
    // The sense buffer is filled only on failure, byte by byte in the same layout as for SG_IO. A
    // program that gave no usable buffer still gets the status and EIO.
    if (UMockdevIoctlData* out =
            resolve(command, offsetof(cdrom_generic_command, sense), sizeof(request_sense))) {
        std::memset(out->data, 0, sizeof(request_sense));
        out->data[0] = 0x70;
        out->data[2] = static_cast<unsigned char>(failure >> 16);
        out->data[7] = 10;
        out->data[12] = static_cast<unsigned char>(failure >> 8);
        out->data[13] = static_cast<unsigned char>(failure);
    }
    // Unlike SG_IO, a failed command fails the ioctl here. `busy` is kept, so a read that ends in
    // a medium error still takes its time.
    return {-1, EIO, busy};
}

// Each command is logged before its checks, so refused ones are in the log too. The caller holds
// mutex_, as the tray, lock and head are changed here. `buffer` may be null, and then `length` is
// 0.
std::uint32_t EmulatedDrive::mmc(const unsigned char* cdb, unsigned char* buffer,
                                 std::uint32_t length, std::chrono::milliseconds& busy) {
    // A disc lying on an open tray counts as no medium.
    const bool ready = disc_.has_value() && !trayOpen_;
    if (buffer != nullptr) {
        // Cleared first, so a failed command or a reply shorter than the buffer leaves zeros and
        // not the program's old bytes.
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
        // The top bit marks the medium as removable.
        reply[1] = static_cast<char>(0x80);
        reply[2] = 0x05;
        reply[3] = 0x02;
        // The bytes that follow this one: 36 - 5 = 31.
        reply[4] = 31;
        // Vendor, product and revision are fixed fields of 8, 16 and 4 characters, padded with
        // spaces. Together they fill bytes 8 to 35, so a changed text must keep its 28 characters.
        std::memcpy(reply.data() + 8, "BENCH   EMULATED CD-ROM 1.0 ", 28);
        give(buffer, length, reply);
        return 0;
    }
    case 0x1b: { // START STOP UNIT
        // The two low bits of byte 4 choose the action: 2 ejects, 3 loads, and 0 or 1 concerns the
        // motor, which is logged and changes nothing.
        const bool loadEject = (cdb[4] & 0x02) != 0;
        const bool start = (cdb[4] & 0x01) != 0;
        log("START STOP UNIT", loadEject ? (start ? "load" : "eject") : "motor");
        if (loadEject && !start) {
            // A locked door refuses the eject before anything changes, so no media change is
            // flagged.
            if (locked_) {
                return SENSE_REMOVAL_PREVENTED;
            }
            trayOpen_ = true;
            changed();
        } else if (loadEject && trayOpen_) {
            // Reached only with the tray open; loading a closed tray succeeds without flagging a
            // media change.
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
        // The format is in the low four bits of byte 2 or, when those are 0, in the top two bits
        // of byte 9, where older programs put it: 0x40 there gives format 1, 0x80 gives 2.
        const int format = (cdb[2] & 0x0f) != 0 ? cdb[2] & 0x0f : cdb[9] >> 6;
        const bool msf = (cdb[1] & 0x02) != 0;
        log("READ TOC",
            "format " + std::to_string(format) + " length " + std::to_string(get16(cdb + 7)));
        if (!ready) {
            return SENSE_NOT_READY_NO_MEDIUM;
        }
        // No distance and no sectors, so this costs the spin-up if the disc is at rest or has
        // idled too long, and otherwise nothing.
        busy += mechanism_time(head_, 0);
        const std::vector<std::int32_t> starts = disc_->starts();
        const std::size_t count = disc_->tracks.size();
        std::string reply(4, '\0');
        // Adds zeroed bytes and returns where they begin. Growing the string may move it, so
        // pointers taken earlier, `head` among them, must be fetched again before use.
        const auto append = [&](std::size_t size) {
            reply.resize(reply.size() + size);
            return reinterpret_cast<unsigned char*>(reply.data() + reply.size() - size);
        };
        auto* head = reinterpret_cast<unsigned char*>(reply.data());
        if (format == 0) {
            head[2] = 1;
            head[3] = static_cast<unsigned char>(count);
            // Tracks count from 1, and a starting track of 0 means the first as well.
            const std::size_t from = std::max<std::size_t>(cdb[6], 1);
            // Runs to `count` inclusive, the last entry being the lead-out. Starting at track 3 of
            // 5, i goes from 2 to 5: tracks 3, 4 and 5, then the lead-out.
            for (std::size_t i = from - 1; i <= count; ++i) {
                unsigned char* d = append(8);
                d[1] = static_cast<unsigned char>(0x10 |
                                                  (i < count ? control_of(disc_->tracks[i]) : 0));
                // 0xaa is the track number that stands for the lead-out.
                d[2] = static_cast<unsigned char>(i < count ? i + 1 : 0xaa);
                put_address(d + 4, starts[i], msf);
                head = reinterpret_cast<unsigned char*>(reply.data());
            }
        } else if (format == 1) {
            head[2] = 1;
            head[3] = static_cast<unsigned char>(disc_->sessions());
            // Ends as the index of the last session's first track, as each change of session
            // overwrites it. Sessions 1, 1, 2 give index 2, track 3; a disc of one session keeps
            // 0.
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
            // One 11-byte entry of the full table. Its address is always minute, second and frame,
            // whatever `msf` says; the bytes not set here stay 0.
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
            // Each session lists its points 0xa0, 0xa1 and 0xa2 before its tracks, so a session of
            // three tracks takes six entries, 66 bytes.
            for (int session = 1; session <= disc_->sessions(); ++session) {
                std::size_t first = count;
                std::size_t last = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    if (disc_->tracks[i].session == session) {
                        first = std::min(first, i);
                        last = i;
                    }
                }
                // `first` still at its starting value means no track has this session number;
                // going on would index past the tracks.
                if (first == count) {
                    continue;
                }
                const Track* firstTrack = &disc_->tracks[first];
                const bool xa = firstTrack->data && session > 1;
                // Point 0xa0 carries the session's first track number in the minute and the disc
                // type in the second: 0x20 for a data track that opens a later session, otherwise
                // 0.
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
        // The length leaves out its own two bytes. Three tracks in format 0 make 4 + 4 * 8 = 36
        // bytes, so it says 34. It counts the whole reply, however little the program asked for.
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
        // The data after the 4-byte header: 24 - 4 = 20.
        put16(r + 2, 20);
        r[4] = static_cast<unsigned char>(format);
        if (format == 2) {
            if (!disc_->catalogue.empty()) {
                // This bit says that a number follows. Without a catalogue number the command
                // still succeeds, with the bit clear and zeros after it.
                r[8] = 0x80;
                std::memcpy(r + 9, disc_->catalogue.data(),
                            std::min<std::size_t>(disc_->catalogue.size(), 13));
            }
        } else if (format == 3) {
            // Guards the index below, since track 0 would wrap round and a number past the last
            // track would read beyond the list.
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
            // The head rests where the last read ended: after reading 27 sectors from 1200 it is
            // at 1227.
            put_address(r + 8, head_, (cdb[1] & 0x02) != 0);
        } else {
            return SENSE_INVALID_FIELD;
        }
        give(buffer, length, reply);
        return 0;
    }
    case 0xbe: { // READ CD
        // Signed, so an address with its top bit set turns negative and read_cd refuses it as out
        // of range.
        const std::int32_t lba = static_cast<std::int32_t>(get32(cdb + 2));
        // A 24-bit count over bytes 6 to 8: the bytes 0, 1, 0 ask for 256 sectors.
        const std::int32_t count =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(cdb[6]) << 16 | get16(cdb + 7));
        log("READ CD", "lba " + std::to_string(lba) + " count " + std::to_string(count));
        if (!ready) {
            return SENSE_NOT_READY_NO_MEDIUM;
        }
        // read_cd writes to the buffer without checking it, so a read without one has to stop
        // here.
        if (buffer == nullptr) {
            return SENSE_INVALID_FIELD;
        }
        // read_cd checks the range and the track types, sets `busy`, and fills no more than
        // `length` bytes even if the sectors hold more.
        return read_cd(lba, count, buffer, length, busy);
    }
    case 0x5a: { // MODE SENSE (10)
        // The top two bits choose which values of the page are wanted; they are dropped, so each
        // choice gets the same answer.
        const int page = cdb[2] & 0x3f;
        log("MODE SENSE", "page " + hex(static_cast<unsigned long>(page)));
        if (page != 0x2a) {
            return SENSE_INVALID_FIELD;
        }
        // An 8-byte header and the page: its code, its length byte and the 20 bytes that length
        // counts.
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
        // The top reading speed in kilobytes a second, 48 times the 176 of an audio disc, or 8448.
        // It is fixed and does not follow timing_.speed.
        put16(p + 8, 176 * 48);
        give(buffer, length, reply);
        return 0;
    }
    case 0x4a: { // GET EVENT STATUS NOTIFICATION
        log("GET EVENT STATUS NOTIFICATION", {});
        std::string reply(8, '\0');
        auto* r = reinterpret_cast<unsigned char*>(reply.data());
        // The bytes after this field: 8 - 2 = 6.
        put16(r, 6);
        r[2] = 0x04; // media events
        r[3] = 0x10;
        // After a change, 0x02 tells of a new medium and 0x03 of one removed. A tray opened with
        // its disc still on it gives 0x03, as `ready` needs it closed.
        r[4] = mediaChanged_ ? (ready ? 0x02 : 0x03) : 0x00;
        // Bit 0 is the open tray, bit 1 a medium present. They are never both set, since `ready`
        // is false while the tray is open.
        r[5] = static_cast<unsigned char>((trayOpen_ ? 0x01 : 0) | (ready ? 0x02 : 0));
        give(buffer, length, reply);
        return 0;
    }
    case 0xbb: // SET CD SPEED
        // The speed asked for is logged and has no effect on how long reads take; that comes from
        // set_timing.
        log("SET CD SPEED", std::to_string(get16(cdb + 2)));
        return 0;
    default: log("MMC", hex(cdb[0]), false); return SENSE_INVALID_COMMAND;
    }
}

} // namespace emulated
