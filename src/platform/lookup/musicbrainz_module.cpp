// MusicBrainz's client built as a module of its own (musicbrainz.h).
#include "platform/lookup/musicbrainz.h"

extern "C" __attribute__((visibility("default"))) MusicBrainzClient spindle_musicbrainz_client() {
    return linked_musicbrainz_client();
}
