// The latest value handed from one thread to another without a lock: a triple buffer. The writer
// fills back() and publishes it; the reader takes the newest published value, skipping older ones.
// Neither side ever waits, so an audio thread may be either.
#pragma once

#include <atomic>

template <typename T>
class Mailbox {
public:
    // Writer side: the slot to fill, then publish() hands it over.
    T &back() { return slots_[back_]; }
    void publish() { back_ = middle_.exchange(back_ | FRESH, std::memory_order_acq_rel) & INDEX; }

    // Reader side: true when a value newer than front() was published; front() is then that value.
    bool take()
    {
        if (!(middle_.load(std::memory_order_relaxed) & FRESH)) return false;
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & INDEX;
        return true;
    }
    const T &front() const { return slots_[front_]; }

private:
    static constexpr unsigned INDEX = 3, FRESH = 4;
    static_assert(std::atomic<unsigned>::is_always_lock_free);
    T slots_[3]{};
    std::atomic<unsigned> middle_{1};
    unsigned back_ = 0, front_ = 2; // each touched by its own side only
};
