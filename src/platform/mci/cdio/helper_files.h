// The files the player runs beside itself: the FFmpeg and PulseAudio modules and the cue sheet
// reader.
#pragma once

#include <filesystem>

// Any thread. Where the player's helper file `name` is. A program run from the build folder (the
// player, a test, a benchmark) takes the one built there, never an installed one of another
// version; an installed program takes the one installed with it, found from its own folder.
std::filesystem::path helper_file(const char* name);
