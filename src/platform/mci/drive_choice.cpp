#include "platform/mci/drive_choice.h"

#include "platform/mci/cdaudio.h"
#include "platform/mci/sim_drive.h"

#include <cstdlib>
#include <string_view>

namespace {

std::shared_ptr<CdDrive> chosen;

} // namespace

std::shared_ptr<CdDrive> drive_from_environment(const char* value) {
    constexpr std::string_view SIM = "sim:";
    const std::string_view setting = value == nullptr ? std::string_view{} : value;
    if (setting.starts_with(SIM) && setting.size() > SIM.size()) {
        return SimDrive::real_time(std::filesystem::path(setting.substr(SIM.size())));
    }
    // Real drives and disc images are not supported yet: an empty drive.
    return SimDrive::real_time(std::nullopt);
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
}

void mci_reset() {
    cdaudio_reset();
    chosen.reset();
}
