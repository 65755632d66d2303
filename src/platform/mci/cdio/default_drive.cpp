/*
 * Stands in for a drive while a search looks for one, then forwards calls to the drive found. The
 * search hands its path to take(), which makes the drive, links its news and gives it the volume
 * set meanwhile. Without a drive, queries answer nothing, play fails, and the other controls
 * report success.
 */
#include "platform/mci/cdio/default_drive.h"

#include "platform/mci/cdio/library_log.h"

#include <cdio/cdio.h>

#include <cstdlib>

std::optional<std::string> first_drive_path() {
    const std::unique_lock held = hold_library();
    char* name = cdio_get_default_device(nullptr);
    if (name == nullptr) {
        return std::nullopt;
    }
    std::string path = name;
    std::free(name);
    return path;
}

std::shared_ptr<DefaultDrive> DefaultDrive::search(SoundOutputMaker makeOutput) {
    std::shared_ptr<DefaultDrive> drive(new DefaultDrive(std::move(makeOutput)));
    // The search holds only a weak pointer, so it does not keep the drive alive, and a result that
    // comes after its end is dropped. weak_from_this() needs the shared_ptr made above.
    drive->search_.start([self = drive->weak_from_this()](const DiscLoader::Control&) {
        // The capture runs first_drive_path() while the search's own function runs, so the
        // returned function carries a finished path and does no waiting.
        return [self, path = first_drive_path()] {
            if (const std::shared_ptr<DefaultDrive> live = self.lock()) {
                live->take(path);
            }
        };
    });
    return drive;
}

// On the window thread. The drive found reads its disc in by itself; its news is ours.
void DefaultDrive::take(const std::optional<std::string>& path) {
    if (!path) {
        return; // none: the drive stays empty
    }
    found_ = CdioDrive::device(*path, makeOutput_);
    // A shared pointer here would form a cycle, since this object owns found_.
    found_->on_disc_news([self = weak_from_this()] {
        if (const std::shared_ptr<DefaultDrive> live = self.lock()) {
            live->disc_news();
        }
    });
    if (volume_) {
        found_->set_volume(*volume_);
    }
    disc_news();
}

void DefaultDrive::refresh() {
    if (found_) {
        found_->refresh();
    }
}

std::optional<DiscToc> DefaultDrive::toc() const {
    return found_ ? found_->toc() : std::nullopt;
}

std::optional<DiscText> DefaultDrive::disc_text() const {
    return found_ ? found_->disc_text() : std::nullopt;
}

// With no drive yet there is no tray to move.
bool DefaultDrive::set_door(bool open) {
    return found_ ? found_->set_door(open) : true;
}

bool DefaultDrive::play(std::int32_t from, std::int32_t to, PlayDone done) {
    // Without a drive, `done` is not called.
    return found_ && found_->play(from, to, std::move(done));
}

bool DefaultDrive::pause() {
    return found_ ? found_->pause() : true;
}

bool DefaultDrive::resume() {
    return found_ ? found_->resume() : true;
}

bool DefaultDrive::stop() {
    return found_ ? found_->stop() : true;
}

std::optional<std::int32_t> DefaultDrive::heard_frame() const {
    return found_ ? found_->heard_frame() : std::nullopt;
}

void DefaultDrive::set_volume(std::int32_t perMille) {
    volume_ = perMille;
    if (found_) {
        found_->set_volume(perMille);
    }
}
