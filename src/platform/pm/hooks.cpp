/*
 * Gives the shared hooks their single storage; calling an empty one throws std::bad_function_call.
 */
#include "platform/pm/hooks.h"

namespace pm::hooks {

MessageBoxHandler message_box;
DialogHook dialog_created;
BeepRecorder beep;
SleepFunction sleep;
DetachedStarter start_detached;

} // namespace pm::hooks
