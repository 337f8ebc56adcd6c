// MIDI from a JACK MIDI port to the console: the process callback stores each message with the time
// it arrived in a lock-free ring (jack_ringbuffer), the console's thread reads them as a MidiSource.
#pragma once

#include <atomic>
#include <cstdint>

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include "session.h"

class JackMidiInput : public MidiSource {
public:
    // Room for `capacity` messages between two looks of the console (every 5 ms).
    explicit JackMidiInput(jack_client_t *client, size_t capacity = 1024);
    ~JackMidiInput() override;
    JackMidiInput(const JackMidiInput &) = delete;
    JackMidiInput &operator=(const JackMidiInput &) = delete;

    // Audio thread: this cycle's messages of the port's buffer into the ring. Messages of more than
    // three bytes (system exclusive) are skipped; those the full ring has no room for are lost.
    void read_port(void *port_buffer, jack_nframes_t cycle_start);

    // Console thread.
    bool next(MidiMessage &m) override;
    long read_count() const { return read_; }
    int lost() const { return lost_.load(std::memory_order_relaxed); }

private:
    struct Event {
        unsigned char bytes[3];
        uint8_t size;
        jack_time_t usecs; // JACK's clock at the message's frame
    };

    jack_client_t *client_;
    jack_ringbuffer_t *ring_;
    std::atomic<int> lost_{0};
    long read_ = 0;
};
