// Texts are kept as the bytes they were stored as. The original system stored them in its
// own code page, 850; what we type is stored as UTF-8. A window shows stored bytes as UTF-8
// when they are, and read as code page 850 otherwise, and hands back the stored bytes
// unchanged for as long as the user has not changed the text.
#pragma once

#include "platform/pm/pm.h"

#include <string>
#include <string_view>

// The text as a window shows it, in UTF-8.
std::string shown_text(std::string_view stored);

// Sets entry field `id` of `dlg` to the stored bytes, shown as shown_text() gives them.
BOOL set_stored_text(HWND dlg, ULONG id, const char* stored);
// The field's text into `text` (at most `maxCount` - 1 bytes and a zero): the stored bytes
// it was set to while it still shows them, otherwise what it shows, in UTF-8. Returns the
// length.
LONG query_stored_text(HWND dlg, ULONG id, LONG maxCount, char* text);
