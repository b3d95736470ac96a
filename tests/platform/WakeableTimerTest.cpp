/*
 * Tests a timer that sleeps when idle and is woken from other threads, either directly or through
 * a ZKDoorbell. Worker counts gifts in an atomic, and its callback copies that count on the
 * message loop and then asks to sleep. The tests pump the loop until the copy has caught up and
 * the timer is asleep.
 */
#include "platform/ZKWakeableTimer.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Takes the work items that other threads hand over, and sleeps once none arrive.
struct Worker : public ZKWakeableTimer
{
    explicit Worker (ZKDoorbell* doorbell = nullptr, int lingerMs = 0) : ZKWakeableTimer (5, lingerMs, doorbell) {}
    // Stops the timer while Worker's fields and its timerCallback still exist; in the base class's
    // destructor both would be gone.
    ~Worker() override { stopForGood(); }

    void give() noexcept
    {
        // The count must rise before the wake-up, or the callback could run, see nothing new and
        // go back to sleep.
        given.fetch_add (1);
        wakeUp();
    }

    void timerCallback() override
    {
        ++callbacks;
        taken = given.load();
        // A gift may arrive after the load above. If taken is 4 and given has become 5, the
        // condition holds and the timer stays awake for another callback.
        sleepUnless ([this] { return given.load() != taken; });
    }

    std::atomic<int> given { 0 };
    int taken = 0, callbacks = 0;
};
} // namespace

TEST (WakeableTimer, SleepsUntilWorkArrivesFromAnotherThreadAndSleepsAgainAfterIt)
{
    Worker worker;
    EXPECT_FALSE (worker.isAwake());

    std::thread ([&worker] { worker.give(); }).join();
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return worker.taken == 1; }));
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return ! worker.isAwake(); }));

    // Asleep, it is called no more.
    const int callbacks = worker.callbacks;
    std::thread ([&worker] { worker.give(); }).join();
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return worker.taken == 2 && ! worker.isAwake(); }));
    EXPECT_GT (worker.callbacks, callbacks);
}

TEST (WakeableTimer, WorkHandedOverWhileTheTimerGoesToSleepIsNeverLeftBehind)
{
    // A producer that gives in bursts with pauses, so that many gifts meet the timer going to sleep.
    Worker worker;
    constexpr int total = 3000;

    std::thread producer ([&worker]
                          {
                              for (int i = 0; i < total; ++i)
                              {
                                  worker.give();
                                  // Pauses after every seventh gift, for 200 to 2000 microseconds:
                                  // i = 7 gives 200 + 7 * 150 = 1250.
                                  if (i % 7 == 0)
                                      std::this_thread::sleep_for (std::chrono::microseconds (200 + (i % 13) * 150));
                              }
                          });

    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return worker.taken == total; }, 60000));
    // The wait above is an EXPECT, so even a timeout reaches this join; destroying a joinable
    // thread would end the program.
    producer.join();
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return worker.taken == total && ! worker.isAwake(); }));
}

TEST (WakeableTimer, ADoorbellRungBeforeItsTimerExistsWakesItWhenItComes)
{
    // Declared before the worker, so it is destroyed after the timer that holds its address.
    ZKDoorbell doorbell;
    doorbell.ring();

    Worker worker (&doorbell);
    EXPECT_TRUE (worker.isAwake());
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return worker.callbacks > 0 && ! worker.isAwake(); }));

    // Rung again from elsewhere, the doorbell wakes the timer attached to it.
    const int callbacks = worker.callbacks;
    std::thread ([&doorbell] { doorbell.ring(); }).join();
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return worker.callbacks > callbacks && ! worker.isAwake(); }));
}
