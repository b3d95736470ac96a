/*
 * Checks the way of controller and parameter changes from another thread to a receiver: a push
 * starts the delivery timer, and the receiver gets its calls while the test runs the message loop.
 */
#include "processor/ZKAudioThreadHandOver.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
// The vectors have no lock, so the calls must come on the thread that reads them.
struct Collector : public ZKAudioThreadHandOver::Receiver
{
    void handedOverController (int number, int value) override { controllers.push_back ({ number, value }); }
    void handedOverParameter (int index, bool) override { parameters.push_back (index); }

    std::vector<std::pair<int, int>> controllers;
    std::vector<int> parameters;
};
} // namespace

// With nothing arriving the delivery timer sleeps; what a rendering thread hands over wakes it, and
// it goes back to sleep once everything is delivered.
TEST (HandOver, DeliveryWakesForWhatArrivesAndSleepsWhenNothingDoes)
{
    Collector collector;
    ZKAudioThreadHandOver handOver (collector, 4);
    EXPECT_FALSE (handOver.isDeliveryTimerRunning());

    std::thread ([&handOver]
                 {
                     handOver.pushController (7, 100);
                     handOver.markParameter (2, true);
                 })
        .join();

    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return collector.controllers.size() == 1 && collector.parameters.size() == 1; }));
    EXPECT_EQ (collector.controllers[0], std::make_pair (7, 100));
    EXPECT_EQ (collector.parameters[0], 2);
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return ! handOver.isDeliveryTimerRunning(); }));

    // Pushed after the timer has stopped, so this shows that it can be woken again and not just
    // the first time.
    std::thread ([&handOver] { handOver.pushController (1, 5); }).join();
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return collector.controllers.size() == 2; }));
}
