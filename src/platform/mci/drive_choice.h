// Which drive is behind the "CDaudio" device. At the first command the layer takes the one
// that SPINDLE_CDAUDIO names:
//   sim:FILE  the simulated drive in real time, its disc the track lengths in FILE
//             (seconds, separated by blanks), read again at each status query;
//   a device path (/dev/sr1): that CD drive;
//   any other path: a disc image (disc.cue with its .bin, disc.toc, disc.nrg);
//   unset or empty: the first CD drive libcdio finds, or an empty drive when there is none.
#pragma once

#include "platform/mci/cd_drive.h"

#include <memory>
#include <vector>

class SimDrive;

// Window thread, as every function here. The drive that a SPINDLE_CDAUDIO value (null when unset)
// names.
std::shared_ptr<CdDrive> drive_from_environment(const char* value);

// The drive now behind the device, chosen from the environment at its first use.
CdDrive& cdaudio_drive();

// Puts `drive` behind the device instead (null: choose from the environment again), as if
// the device had just started: time format tmsf, and a play awaited on the previous drive
// is forgotten without notification.
void mci_use_drive(std::shared_ptr<CdDrive> drive);

// Puts the layer back to its start-up state, for tests: the next command chooses the drive
// from SPINDLE_CDAUDIO again, the time format is tmsf and no play is awaited.
void mci_reset();

// Installs a simulated drive with a hand-driven clock as the CDaudio device and returns it.
// An empty list means an empty drive (no disc).
std::shared_ptr<SimDrive> mci_use_simulated_drive(std::vector<double> trackSeconds);
