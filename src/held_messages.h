// What Qt says while this start does not know yet whether it is the session's player: the
// application is made while the bus is asked, and a start that hands its disc over to the
// player that runs ends without a word.
#pragma once

// Window thread, before the application object: Qt's messages are held from now on (a fatal
// one says those held and itself at once).
void hold_qt_messages();
// Window thread: the messages held are said (`say`) or dropped; later ones pass as before.
void release_qt_messages(bool say);
