/*
 * Loads the MusicBrainz module on the first call and hands out the client its entry function
 * returns.
 */
#include "musicbrainz_loader.h"

#include "platform/mci/cdio/helper_files.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

MusicBrainzClient musicbrainz_module_client() {
    // Initialised once, so a failed load is remembered as an empty client and not tried again. The
    // handle stays open, keeping the module's code loaded.
    static const MusicBrainzClient client = [] {
        const std::string path = helper_file(SPINDLE_MUSICBRAINZ_MODULE).string();
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* entry = handle == nullptr ? nullptr : dlsym(handle, MUSICBRAINZ_MODULE_CLIENT);
        if (entry == nullptr) {
            const char* reason = dlerror();
            std::fprintf(stderr, "spindle: MusicBrainz's module cannot be loaded: %s\n",
                         reason != nullptr ? reason : path.c_str());
            return MusicBrainzClient{};
        }
        return reinterpret_cast<MusicBrainzModuleClient>(entry)();
    }();
    return client;
}
