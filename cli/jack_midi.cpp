/*
 * Carries short MIDI messages from the JACK process callback to the console's thread through a
 * ring of fixed-size records. read_port stamps each message with JACK's clock, and next turns that
 * stamp into steady-clock time as it takes the record out. One thread writes and one reads, which
 * is what the lock-free ring requires.
 */
#include "jack_midi.h"

#include <chrono>
#include <cstring>
#include <new>

#include <jack/midiport.h>

JackMidiInput::JackMidiInput(jack_client_t *client, size_t capacity)
    : client_(client), ring_(jack_ringbuffer_create(capacity * sizeof(Event)))
{
    if (!ring_) throw std::bad_alloc();
    jack_ringbuffer_mlock(ring_); // no page fault on the audio thread; without the right it still works
}

JackMidiInput::~JackMidiInput() { jack_ringbuffer_free(ring_); }

void JackMidiInput::read_port(void *port_buffer, jack_nframes_t cycle_start)
{
    const jack_nframes_t count = jack_midi_get_event_count(port_buffer);
    for (jack_nframes_t i = 0; i < count; i++) {
        jack_midi_event_t in;
        if (jack_midi_event_get(&in, port_buffer, i) != 0 || in.size == 0 || in.size > 3) continue;
        // A ring write stores only what fits, so the check keeps records whole; when the ring is
        // full, the newest message is dropped.
        if (jack_ringbuffer_write_space(ring_) < sizeof(Event)) {
            lost_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        Event e{};
        std::memcpy(e.bytes, in.buffer, in.size);
        e.size = static_cast<uint8_t>(in.size);
        // in.time is an offset within the cycle, so cycle_start makes it an absolute frame.
        e.usecs = jack_frames_to_time(client_, cycle_start + in.time);
        jack_ringbuffer_write(ring_, reinterpret_cast<const char *>(&e), sizeof e);
    }
}

bool JackMidiInput::next(MidiMessage &m)
{
    if (jack_ringbuffer_read_space(ring_) < sizeof(Event)) return false;
    Event e;
    jack_ringbuffer_read(ring_, reinterpret_cast<char *>(&e), sizeof e);
    // JACK's clock and the steady clock may count from different origins: the message's age carries over.
    const jack_time_t now_usecs = jack_get_time();
    // The subtraction is unsigned and would wrap for a stamp ahead of now, so that age becomes 0;
    // 2000 microseconds give 0.002 s.
    const double age_s = now_usecs > e.usecs ? static_cast<double>(now_usecs - e.usecs) * 1e-6 : 0.0;
    const double now_s = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::memcpy(m.bytes, e.bytes, sizeof m.bytes);
    m.size = e.size;
    m.time_s = now_s - age_s;
    read_++;
    return true;
}
