// The priority of the threads that keep the sound flowing.
#pragma once

// Asks, for the calling thread, the lowest real-time priority, where the system grants one
// (a user with a real-time allowance, as desktops give their audio group, or root). The
// thread that answers the server's requests for sound and the thread that writes it must run
// within the quarter of a second before the stream runs dry, however busy the machine is; a
// thread at the normal priority can wait longer than that behind a few busy programs. Where
// it is not granted the thread stays as it was, which plays the same sound on a quiet machine.
// Only threads that wait for the server between short pieces of work may ask it: a real-time
// thread that computes for long holds a core from every other program.
void ask_sound_priority();
