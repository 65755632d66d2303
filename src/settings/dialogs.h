// The two small dialogs of the album editor: the mixer path and the about box.
#pragma once

#include "platform/pm/pm.h"

MRESULT MixerDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT AboutDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
