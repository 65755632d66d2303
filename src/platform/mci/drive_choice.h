// Which drive is behind the "CDaudio" device. At the first command the layer takes the one
// that SPINDLE_CDAUDIO names:
//   sim:FILE  the simulated drive in real time, its disc the track lengths in FILE
//             (seconds, separated by blanks), read again at each status query;
//   anything else, or unset: what the drive choice that the program installed at start-up
//             makes of it (a device path, a disc image, the machine's first CD drive), or an
//             empty drive when it finds none.
// The layer itself knows only the simulated drive and the empty drive, so that whatever links
// it (the logic and its tests) links no disc or sound library; the real drives come in
// through the installed choice (cdio_drive_choice() in cdio/cdio_drive.h). The drives know
// only the drive interface (cd_drive.h); the choosing is all here.
#pragma once

#include "platform/mci/cd_drive.h"

#include <memory>
#include <vector>

class SimDrive;

// Turns a SPINDLE_CDAUDIO value (null when unset) that does not name the simulated drive into
// a drive; null when there is none to be had.
using DriveChoice = std::shared_ptr<CdDrive> (*)(const char* value);

// Window thread, as every function here. Puts `choice` in charge of the values the layer does
// not know itself (null: none, every such value is an empty drive). The program installs it at
// start-up, before the first command; it stays across mci_reset().
void mci_install_drive_choice(DriveChoice choice);

// The drive that a SPINDLE_CDAUDIO value (null when unset) names.
std::shared_ptr<CdDrive> drive_from_environment(const char* value);

// The drive now behind the device, chosen from the environment at its first use.
CdDrive& cdaudio_drive();

// Puts `drive` behind the device instead (null: choose from the environment again), as if
// the device had just started: time format tmsf, and a play awaited on the previous drive
// is forgotten without notification.
void mci_use_drive(std::shared_ptr<CdDrive> drive);

// Puts the layer back to its start-up state, for tests: the next command chooses the drive
// from SPINDLE_CDAUDIO again, the time format is tmsf, no play is awaited and no window hears
// the drive's news.
void mci_reset();

// Installs a simulated drive with a hand-driven clock as the CDaudio device and returns it.
// An empty list means an empty drive (no disc).
std::shared_ptr<SimDrive> mci_use_simulated_drive(std::vector<double> trackSeconds);
