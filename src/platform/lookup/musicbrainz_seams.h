// Test seams of the MusicBrainz client: the time after which a request is abandoned, so a
// test of a silent server need not wait the full time, and the User-Agent the client sends.
#pragma once

#include <chrono>
#include <string>

// How long a request may take before it is abandoned (10 s unless a test changed it).
std::chrono::milliseconds musicbrainz_timeout();
// Sets that time and returns the previous one.
std::chrono::milliseconds set_musicbrainz_timeout(std::chrono::milliseconds timeout);

// "Spindle/<version> ( <project address> )", as the service asks clients to name themselves.
std::string musicbrainz_user_agent();
