// A helper thread moved off its parent's core: it may run on every core the
// process may use but that one, and nowhere else; with one core, it stays.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>

#include "imaging/SpeedSwitches.h"
#include "imaging/Threads.h"

namespace quiltrex {
namespace {

cpu_set_t AffinityOf(pthread_t thread)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(pthread_getaffinity_np(thread, sizeof set, &set), 0);
    return set;
}

// Sets this thread's cores for the life of the object.
class CoresOfThisThread {
public:
    explicit CoresOfThisThread(const cpu_set_t& cores)
    {
        CPU_ZERO(&before_);
        sched_getaffinity(0, sizeof before_, &before_);
        set_ = sched_setaffinity(0, sizeof cores, &cores) == 0;
    }
    ~CoresOfThisThread() { sched_setaffinity(0, sizeof before_, &before_); }
    bool Set() const { return set_; }

private:
    cpu_set_t before_;
    bool set_ = false;
};

// Starts a thread that waits until the test lets it go.
struct Waiting {
    std::atomic<bool> go = false;
    std::jthread thread{[this] {
        while (!go.load())
            std::this_thread::yield();
    }};
    ~Waiting() { go = true; }
};

TEST(MoveOffThisCore, AHelperOfAThreadWithOneCoreStaysOnIt)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    const CoresOfThisThread pinned(one);
    ASSERT_TRUE(pinned.Set());

    Waiting helper;  // inherits the one core
    MoveOffThisCore(helper.thread.native_handle());
    const cpu_set_t got = AffinityOf(helper.thread.native_handle());
    EXPECT_TRUE(CPU_EQUAL(&got, &one));
}

TEST(MoveOffThisCore, HelperOfAThreadWithTwoCoresTakesTheOther)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "one core only";
    int first = 0;
    while (!CPU_ISSET(first, &allowed))
        ++first;
    int second = first + 1;
    while (!CPU_ISSET(second, &allowed))
        ++second;
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(first, &two);
    CPU_SET(second, &two);
    const CoresOfThisThread pinned(two);
    ASSERT_TRUE(pinned.Set());

    Waiting helper;
    const int here = sched_getcpu();
    MoveOffThisCore(helper.thread.native_handle());
    const cpu_set_t got = AffinityOf(helper.thread.native_handle());
    if (!speed::kSpreadThreads) {
        EXPECT_TRUE(CPU_EQUAL(&got, &two));
        return;
    }
    // Unless this thread moved between the two calls, the helper has the
    // other core alone.
    if (sched_getcpu() != here)
        GTEST_SKIP() << "this thread moved while the helper was moved";
    EXPECT_EQ(CPU_COUNT(&got), 1);
    EXPECT_FALSE(CPU_ISSET(here, &got));
    EXPECT_TRUE(CPU_ISSET(here == first ? second : first, &got));
}

}  // namespace
}  // namespace quiltrex
