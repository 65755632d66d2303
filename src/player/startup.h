// The program's whole outer life: start-up, the main window's run, shutdown.
#pragma once

// Always returns 0, however the main window was closed.
int spindle_main();
