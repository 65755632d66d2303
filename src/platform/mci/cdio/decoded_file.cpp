/*
 * Picks a decoder for one audio file when it is opened and passes every later call to it. The FLAC
 * or MP3 decoder gets the first try, and FFmpeg's module takes other files and those that decoder
 * leaves. Until an open succeeds there is no decoder, and each call answers with a failure or a
 * neutral value.
 */
#include "platform/mci/cdio/decoded_file.h"

#include "platform/mci/cdio/flac_decoder.h"
#include "platform/mci/cdio/helper_files.h"
#include "platform/mci/cdio/mp3_decoder.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// The FFmpeg decoder module, loaded once: its entry point, or why it could not be loaded.
struct FfmpegModule {
    OpenWithFfmpeg open = nullptr;
    std::string failure;
};

// The first call loads the module and later calls share the outcome, so a failed load is not tried
// again. The handle is never closed, which keeps the entry point valid.
const FfmpegModule& ffmpeg_module() {
    static FfmpegModule module;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        const fs::path path = helper_file(SPINDLE_FFMPEG_MODULE);
        // RTLD_NOW makes an unresolved function fail here, with a reason to report, and not at its
        // first call.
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
    // FLAC and MP3 have decoders of their own; what they leave (another rate, more channels)
    // FFmpeg converts.
    const auto open_own = is_flac_file(path) ? open_flac : is_mp3_file(path) ? open_mp3 : nullptr;
    if (open_own != nullptr) {
        decoder_ = open_own(path, why);
        // An empty `why` without a decoder means the file is left to FFmpeg; a filled one is
        // final, and FFmpeg is not tried.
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

std::int64_t DecodedFile::declared_padding() const {
    return decoder_ ? decoder_->declared_padding() : 0;
}

std::int64_t DecodedFile::estimated_samples() const {
    return decoder_ ? decoder_->estimated_samples() : -1;
}
