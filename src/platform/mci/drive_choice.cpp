/*
 * Keeps one shared drive behind the device and picks it lazily: the first cdaudio_drive() call
 * reads the environment, and later calls return the same object until it is replaced or reset.
 * Either way of putting a drive in place hooks it to cdaudio_disc_news. The pointers have no lock,
 * so callers must stay on one thread.
 */
#include "platform/mci/drive_choice.h"

#include "platform/mci/cdaudio.h"
#include "platform/mci/mci.h"
#include "platform/mci/sim/sim_drive.h"

#include <cstdlib>
#include <string_view>

namespace {

std::shared_ptr<CdDrive> chosen;
DriveChoice installedChoice = nullptr;

} // namespace

void mci_install_drive_choice(DriveChoice choice) {
    installedChoice = choice;
}

std::shared_ptr<CdDrive> drive_from_environment(const char* value) {
    constexpr std::string_view SIM = "sim:";
    const std::string_view setting = value == nullptr ? std::string_view{} : value;
    // A bare "sim:" names no file, so it goes to the installed choice like other values.
    if (setting.starts_with(SIM) && setting.size() > SIM.size()) {
        return SimDrive::real_time(std::filesystem::path(setting.substr(SIM.size())));
    }
    if (installedChoice != nullptr) {
        if (std::shared_ptr<CdDrive> drive = installedChoice(value)) {
            return drive;
        }
    }
    return SimDrive::real_time(std::nullopt); // no drive: an empty one
}

CdDrive& cdaudio_drive() {
    if (!chosen) {
        chosen = drive_from_environment(std::getenv("SPINDLE_CDAUDIO"));
        chosen->on_disc_news(cdaudio_disc_news);
    }
    return *chosen;
}

void mci_use_drive(std::shared_ptr<CdDrive> drive) {
    cdaudio_reset();
    chosen = std::move(drive);
    if (chosen) {
        chosen->on_disc_news(cdaudio_disc_news);
        cdaudio_give_volume(*chosen);
    }
}

void mci_reset() {
    cdaudio_reset();
    mci_tell_disc_news(NULLHANDLE, 0, 0);
    // The volume is kept across mci_use_drive(), which hands it to the new drive, but not across
    // this reset.
    cdaudio_forget_volume();
    chosen.reset();
}

std::shared_ptr<SimDrive> mci_use_simulated_drive(std::vector<double> trackSeconds) {
    auto drive = std::make_shared<SimDrive>(std::move(trackSeconds));
    mci_use_drive(drive);
    return drive;
}
