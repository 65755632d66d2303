// Replacing a file so that it is at every moment either the old file or the new one.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace common {

struct Replacement {
    std::string target;  // the file that is replaced
    std::string scratch; // the new contents are written here first, in the same folder
    // The permissions of the new file; the process's default when none.
    std::optional<mode_t> mode;
    // Writes the new contents; false when they are incomplete.
    std::function<bool(std::FILE*)> write;
    // Called once the new contents are on the disk, just before they take the target's name.
    std::function<void()> before_rename;
};

// The file that replacing `name` replaces: `name` itself, or, when it is the user's own link
// to a regular file (as dotfile managers keep their files), the file it points to, so that
// the link stays. A link that someone else planted is replaced, never followed.
std::string replacement_target(const std::string& name);

// Writes the scratch file (a new file, never a link or a file left there before), puts it on
// the disk, renames it over the target and makes the rename last across a crash. On any
// failure the scratch file is removed, the target stays as it was, and false is returned.
bool replace_file(const Replacement& replacement);

} // namespace common
