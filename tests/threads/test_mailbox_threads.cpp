// The mailbox that hands parameter blocks to vemo jack's process callback and its status back: between
// real threads every value taken is whole and newer than the last; under ThreadSanitizer an
// unsynchronised access to a slot is a failure.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>

#include "../../cli/jack_mailbox.h"

namespace {

// Every word the same number: a value torn between two publications shows as a mismatch.
using Value = std::array<uint64_t, 64>;

bool whole(const Value &v)
{
    for (uint64_t w : v)
        if (w != v[0]) return false;
    return true;
}

void put(Mailbox<Value> &box, uint64_t n)
{
    box.back().fill(n);
    box.publish();
}

} // namespace

TEST(Mailbox, TakesOnlyTheNewestValueOnce)
{
    Mailbox<Value> box;
    EXPECT_FALSE(box.take()) << "nothing published yet";
    put(box, 1);
    put(box, 2);
    put(box, 3);
    ASSERT_TRUE(box.take());
    EXPECT_EQ(box.front()[0], 3u) << "older values are skipped";
    EXPECT_FALSE(box.take()) << "a value is taken once";
    EXPECT_EQ(box.front()[0], 3u) << "front() keeps the last value taken";
    put(box, 4);
    ASSERT_TRUE(box.take());
    EXPECT_EQ(box.front()[0], 4u);
}

TEST(Mailbox, ValuesBetweenThreadsAreWholeAndInOrder)
{
    constexpr uint64_t MIN_WRITES = 100000, MIN_TAKES = 1000;
    Mailbox<Value> box;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> taken{0}, written{0};
    // The writer goes on until the reader has met it often, however the two threads are scheduled.
    std::thread writer([&] {
        uint64_t n = 0;
        while (n < MIN_WRITES || taken.load() < MIN_TAKES) put(box, ++n);
        written = n;
        done = true;
    });
    uint64_t last = 0, torn = 0, backwards = 0;
    for (bool finished = false; !finished;) {
        finished = done.load(); // one more look after the writer's end
        if (!box.take()) continue;
        taken++;
        torn += !whole(box.front());
        backwards += box.front()[0] <= last;
        last = box.front()[0];
    }
    writer.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    EXPECT_EQ(last, written.load()) << "the last value published is the last taken";
}
