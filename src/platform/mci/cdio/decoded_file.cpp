#include "platform/mci/cdio/decoded_file.h"

#include "platform/mci/cdio/flac_decoder.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// The FFmpeg decoder module, loaded once: its entry point, or why it could not be loaded.
struct FfmpegModule {
    OpenWithFfmpeg open = nullptr;
    std::string failure;
};

bool is_inside(const fs::path& folder, const fs::path& file) {
    return !folder.empty() &&
           std::mismatch(folder.begin(), folder.end(), file.begin(), file.end()).first ==
               folder.end();
}

// A program run from the build folder (the player, a test, a benchmark) takes the module built
// there, never an installed one of another version; an installed program takes the one
// installed with it, found from its own folder.
fs::path module_path() {
    std::error_code error;
    const fs::path program = fs::canonical("/proc/self/exe", error);
    const fs::path build = fs::weakly_canonical(SPINDLE_BUILD_DIR, error);
    const fs::path folder =
        is_inside(build, program) ? build : program.parent_path() / SPINDLE_MODULE_DIR_FROM_PROGRAM;
    return folder / SPINDLE_FFMPEG_MODULE;
}

const FfmpegModule& ffmpeg_module() {
    static FfmpegModule module;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        const fs::path path = module_path();
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* entry = handle == nullptr ? nullptr : dlsym(handle, OPEN_WITH_FFMPEG);
        if (entry == nullptr) {
            const char* reason = dlerror();
            module.failure = "FFmpeg's decoder module cannot be loaded: " +
                             std::string(reason != nullptr ? reason : path.c_str());
            return;
        }
        module.open = reinterpret_cast<OpenWithFfmpeg>(entry);
    });
    return module;
}

} // namespace

bool DecodedFile::open(const std::string& path, std::string& why) {
    decoder_.reset();
    why.clear();
    if (is_flac_file(path)) {
        decoder_ = open_flac(path, why);
        if (decoder_ || !why.empty()) {
            return decoder_ != nullptr;
        }
    }
    const FfmpegModule& ffmpeg = ffmpeg_module();
    if (ffmpeg.open == nullptr) {
        why = ffmpeg.failure;
        return false;
    }
    decoder_.reset(ffmpeg.open(path.c_str(), &why));
    return decoder_ != nullptr;
}

std::int64_t DecodedFile::read(unsigned char* out, std::int64_t samples, std::string& why) {
    if (!decoder_) {
        why = "it is not open";
        return -1;
    }
    return decoder_->read(out, samples, why);
}

bool DecodedFile::seek(std::int64_t sample, std::string& why) {
    if (!decoder_) {
        why = "it is not open";
        return false;
    }
    return decoder_->seek(sample, why);
}

std::int64_t DecodedFile::declared_samples() const {
    return decoder_ ? decoder_->declared_samples() : -1;
}
