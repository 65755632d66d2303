// The program's entry. Started from a shell, the player works in the current directory, where
// it keeps spindle.dat and spindle.ini. Started from the desktop (its desktop entry passes
// --desktop), it keeps them in $XDG_DATA_HOME/spindle, ~/.local/share/spindle by default,
// made at the first start. Either way it offers itself to the desktop's media controls, and
// it ends its own way, settings written, when the session ends under it. What the first window
// does not need (MusicBrainz's client, the sound output) is loaded when first used, and the
// bus is asked whether this start is the player while the application is made.
#include "command_line.h"
#include "held_messages.h"
#include "musicbrainz_loader.h"
#include "platform/lookup/lookup.h"
#include "platform/mci/cdio/cdio_drive.h"
#include "platform/mci/drive_choice.h"
#include "platform/mpris/mpris.h"
#include "platform/pm/session_end.h"
#include "player/startup.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exit status of a command line the program does not understand.
constexpr int USAGE_ERROR = 2;

// An environment setting that holds an absolute path; nothing otherwise (the base directory
// rules ignore relative paths).
std::optional<fs::path> absolute_setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return fs::path(value);
}

std::optional<fs::path> desktop_data_directory() {
    if (const std::optional<fs::path> data = absolute_setting("XDG_DATA_HOME")) {
        return *data / "spindle";
    }
    if (const std::optional<fs::path> home = absolute_setting("HOME")) {
        return *home / ".local" / "share" / "spindle";
    }
    return std::nullopt;
}

// Moves into the desktop's data directory for the player, making it (private to the user)
// when it is not there yet. When that fails the player stays where it was started.
void enter_desktop_data_directory() {
    const std::optional<fs::path> directory = desktop_data_directory();
    if (!directory) {
        std::fputs("spindle: neither XDG_DATA_HOME nor HOME is set; "
                   "working in the current directory\n",
                   stderr);
        return;
    }
    std::error_code error;
    if (fs::create_directories(*directory, error)) {
        fs::permissions(*directory, fs::perms::owner_all, error);
    }
    fs::current_path(*directory, error);
    if (error) {
        std::fprintf(stderr, "spindle: cannot work in %s (%s); working in the current directory\n",
                     directory->c_str(), error.message().c_str());
    }
}

// Whether a display is named for Qt to open.
bool display_named() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
           std::getenv("QT_QPA_PLATFORM") != nullptr;
}

// The bus's answer: what Qt said meanwhile is said by the player, and dropped by a start that
// handed its disc over.
bool is_the_player() {
    const bool player = mpris_answer() == MprisStart::Player;
    release_qt_messages(player);
    return player;
}

} // namespace

int main(int argc, char** argv) {
    const CommandLine line =
        parse_command_line(std::vector<std::string_view>(argv + 1, argv + argc));
    switch (line.action) {
    case CommandLine::Action::Help: std::fputs(USAGE, stdout); return 0;
    case CommandLine::Action::Version: std::puts("spindle " SPINDLE_VERSION); return 0;
    case CommandLine::Action::Error:
        std::fprintf(stderr, "spindle: %s (see spindle --help)\n", line.error.c_str());
        return USAGE_ERROR;
    case CommandLine::Action::Run: break;
    }
    // The drive behind "CDaudio" may be a real one or an image: the command layer alone knows
    // only the simulated drive.
    mci_install_drive_choice(cdio_drive_choice);
    // The environment and the folder are settled before the bus is asked on a thread of its own.
    if (!line.disc.empty()) {
        ::setenv("SPINDLE_CDAUDIO", line.disc.c_str(), 1);
    }
    if (line.desktop) {
        enter_desktop_data_directory();
    }
    hold_qt_messages();
    mpris_ask(line.disc);
    // Without a display Qt ends the process as it makes the application; a start that only
    // hands its disc over needs none.
    if (!display_named() && !is_the_player()) {
        return 0;
    }
    // The desktop matches the player's windows with its entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(SPINDLE_APP_ID));
    pm::on_session_end(end_with_session);
    install_musicbrainz_client(musicbrainz_module_client);
    // A start that handed its disc over to the player that runs ends before any window.
    return spindle_main(is_the_player);
}
