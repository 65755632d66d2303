/*
 * Finds a helper's folder from the running program's own path, either the build folder or a place
 * relative to the program.
 */
#include "platform/mci/cdio/helper_files.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace {

bool is_inside(const fs::path& folder, const fs::path& file) {
    // An empty folder would match every file. Whole components are compared, so /a/build2/x is not
    // inside /a/build.
    return !folder.empty() &&
           std::mismatch(folder.begin(), folder.end(), file.begin(), file.end()).first ==
               folder.end();
}

} // namespace

fs::path helper_file(const char* name) {
    std::error_code error;
    const fs::path program = fs::canonical("/proc/self/exe", error);
    const fs::path build = fs::weakly_canonical(SPINDLE_BUILD_DIR, error);
    const fs::path folder =
        is_inside(build, program) ? build : program.parent_path() / SPINDLE_HELPER_DIR_FROM_PROGRAM;
    return folder / name;
}
