// The player's MusicBrainz client, in a module of its own (platform/lookup/musicbrainz.h).
#pragma once

#include "platform/lookup/musicbrainz.h"

// Window thread. The module's client, the module loaded the first time; an empty client when it
// cannot be loaded (a broken installation), after saying why on stderr once.
MusicBrainzClient musicbrainz_module_client();
