#include "platform/mci/sound/sound_priority.h"

#include <pthread.h>
#include <sched.h>

void ask_sound_priority() {
    sched_param lowest{};
    lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
    // Refused (EPERM) for most users: the thread then keeps its normal priority.
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest);
}
