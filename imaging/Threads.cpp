#include "imaging/Threads.h"

#include <pthread.h>
#include <sched.h>

#include "imaging/SpeedSwitches.h"

namespace quiltrex {

void MoveOffThisCore(std::thread::native_handle_type helper)
{
    if (!speed::kSpreadThreads)
        return;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        return;
    const int here = sched_getcpu();
    if (here < 0 || here >= CPU_SETSIZE || !CPU_ISSET(here, &allowed))
        return;
    // Every core the process may use but this one. The helper lives as long
    // as its share of one piece of work, so it keeps that set.
    CPU_CLR(here, &allowed);
    pthread_setaffinity_np(helper, sizeof allowed, &allowed);
}

}  // namespace quiltrex
