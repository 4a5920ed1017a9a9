#pragma once
// Helper threads started while their parent keeps working.

#include <thread>
#include <utility>

namespace quiltrex {

// Keeps a helper thread, just started, off the core that the calling thread
// runs on. Some systems (seen on a virtual machine of two cores) queue a new
// thread on its parent's core and move it to an idle one only some
// milliseconds later, by which time the parent has done much of the work
// alone. Does nothing when the process may use one core only, or when the
// system refuses; the helper then runs wherever the system puts it.
void MoveOffThisCore(std::thread::native_handle_type helper);

// Starts work on a helper thread and moves it off this thread's core, as
// every helper of the program is started. Throws std::system_error when no
// thread can be had, as std::jthread does.
template <typename Work>
std::jthread StartHelper(Work&& work)
{
    std::jthread helper(std::forward<Work>(work));
    MoveOffThisCore(helper.native_handle());
    return helper;
}

}  // namespace quiltrex
