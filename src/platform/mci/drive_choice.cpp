#include "platform/mci/drive_choice.h"

#include "platform/mci/cdaudio.h"
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/cdio/library_log.h"
#include "platform/mci/sim/sim_drive.h"

#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

namespace {

std::shared_ptr<CdDrive> chosen;

// A device path names a drive; any other path a disc image.
bool names_device(std::string_view setting) {
    struct stat status {};
    return setting.starts_with("/dev/") ||
           (::stat(std::string(setting).c_str(), &status) == 0 && S_ISBLK(status.st_mode));
}

} // namespace

std::shared_ptr<CdDrive> drive_from_environment(const char* value) {
    constexpr std::string_view SIM = "sim:";
    install_library_log(); // before anything asks libcdio, which may find a drive
    const std::string_view setting = value == nullptr ? std::string_view{} : value;
    if (setting.starts_with(SIM) && setting.size() > SIM.size()) {
        return SimDrive::real_time(std::filesystem::path(setting.substr(SIM.size())));
    }
    if (setting.empty()) {
        if (std::shared_ptr<CdDrive> drive = CdioDrive::first_device()) {
            return drive;
        }
        return SimDrive::real_time(std::nullopt); // no drive: an empty one
    }
    if (names_device(setting)) {
        return CdioDrive::device(std::string(setting));
    }
    return CdioDrive::image(std::filesystem::path(setting));
}

CdDrive& cdaudio_drive() {
    if (!chosen) {
        chosen = drive_from_environment(std::getenv("SPINDLE_CDAUDIO"));
    }
    return *chosen;
}

void mci_use_drive(std::shared_ptr<CdDrive> drive) {
    cdaudio_reset();
    chosen = std::move(drive);
    if (chosen) {
        cdaudio_give_volume(*chosen);
    }
}

void mci_reset() {
    cdaudio_reset();
    cdaudio_forget_volume();
    chosen.reset();
}

std::shared_ptr<SimDrive> mci_use_simulated_drive(std::vector<double> trackSeconds) {
    auto drive = std::make_shared<SimDrive>(std::move(trackSeconds));
    mci_use_drive(drive);
    return drive;
}
