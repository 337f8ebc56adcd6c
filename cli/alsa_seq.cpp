// MIDI from the ALSA sequencer through libasound's entry points, loaded with dlopen.
#include "alsa_seq.h"

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <dlfcn.h>
#include <poll.h>

namespace {

// The few sequencer types used, opaque but for the address.
struct snd_seq_t;
struct snd_seq_event_t;
struct snd_midi_event_t;
// Two bytes in alsa-lib's own order, because parse_address writes its answer straight through a
// pointer to this struct.
struct SeqAddr {
    unsigned char client, port;
};

// alsa-lib's constants (asoundlib seq.h, seq_event.h).
constexpr int SEQ_OPEN_INPUT = 2;
// With this mode event_input returns -EAGAIN on an empty queue instead of blocking, which the loop
// in next() relies on to end.
constexpr int SEQ_NONBLOCK = 1;
// WRITE lets other clients send events to the port, and SUBS_WRITE lets them set up a lasting
// connection to it, as aconnect does.
constexpr unsigned PORT_CAP_WRITE = 1u << 1, PORT_CAP_SUBS_WRITE = 1u << 6;
constexpr unsigned PORT_TYPE_MIDI_GENERIC = 1u << 1, PORT_TYPE_APPLICATION = 1u << 20;
constexpr long DECODE_BYTES = 256; // room for a short system-exclusive message, which is skipped

// Each pointer restates the C signature of one library function. resolve() casts whatever dlsym
// finds to the field's type, so the compiler can't catch a mismatch: a changed parameter here must
// agree with alsa-lib's headers.
struct SeqLib {
    int (*open)(snd_seq_t **, const char *, int, int);
    int (*close)(snd_seq_t *);
    int (*set_client_name)(snd_seq_t *, const char *);
    int (*client_id)(snd_seq_t *);
    int (*create_simple_port)(snd_seq_t *, const char *, unsigned, unsigned);
    int (*parse_address)(snd_seq_t *, SeqAddr *, const char *);
    int (*connect_from)(snd_seq_t *, int, int, int);
    int (*poll_descriptors)(snd_seq_t *, pollfd *, unsigned, short);
    int (*event_input)(snd_seq_t *, snd_seq_event_t **);
    int (*midi_event_new)(size_t, snd_midi_event_t **);
    void (*midi_event_free)(snd_midi_event_t *);
    void (*midi_event_no_status)(snd_midi_event_t *, int);
    long (*midi_event_decode)(snd_midi_event_t *, unsigned char *, long, const snd_seq_event_t *);
    const char *(*strerror)(int);
};

// F is deduced from the field, so the cast follows the declaration in SeqLib. A missing symbol
// leaves fn null and gives false.
template <class F>
bool resolve(void *lib, F &fn, const char *name)
{
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

// The library's entry points, or nullptr when libasound.so.2 cannot be loaded.
const SeqLib *seq_lib()
{
    // The lambda runs on the first call only, and its result is kept, a failure included: a later
    // call doesn't try to load the library again. The table is static too, so pointers and
    // references to it hold until the process ends.
    static const SeqLib *lib = [] () -> const SeqLib * {
        static SeqLib l;
        void *so = dlopen("libasound.so.2", RTLD_NOW); // never closed, as the engine's
        if (!so) return nullptr;
        // The plain & evaluates every operand, so each field is assigned even after one lookup has
        // failed. A single missing symbol makes the whole table unavailable.
        const bool ok = resolve(so, l.open, "snd_seq_open") & resolve(so, l.close, "snd_seq_close") &
                        resolve(so, l.set_client_name, "snd_seq_set_client_name") &
                        resolve(so, l.client_id, "snd_seq_client_id") &
                        resolve(so, l.create_simple_port, "snd_seq_create_simple_port") &
                        resolve(so, l.parse_address, "snd_seq_parse_address") &
                        resolve(so, l.connect_from, "snd_seq_connect_from") &
                        resolve(so, l.poll_descriptors, "snd_seq_poll_descriptors") &
                        resolve(so, l.event_input, "snd_seq_event_input") &
                        resolve(so, l.midi_event_new, "snd_midi_event_new") &
                        resolve(so, l.midi_event_free, "snd_midi_event_free") &
                        resolve(so, l.midi_event_no_status, "snd_midi_event_no_status") &
                        resolve(so, l.midi_event_decode, "snd_midi_event_decode") &
                        resolve(so, l.strerror, "snd_strerror");
        return ok ? &l : nullptr;
    }();
    return lib;
}

// Owns the sequencer handle and the decoder once open_alsa_seq has set both up. It can't be
// copied, since two owners would free them twice.
class SeqSource : public MidiSource {
public:
    SeqSource(const SeqLib &lib, snd_seq_t *seq, snd_midi_event_t *decoder, int fd)
        : lib_(lib), seq_(seq), decoder_(decoder), fd_(fd) {}
    ~SeqSource() override
    {
        // The descriptor in fd_ belongs to the sequencer handle and goes with it, so it isn't
        // closed separately.
        lib_.midi_event_free(decoder_);
        lib_.close(seq_);
    }
    SeqSource(const SeqSource &) = delete;
    SeqSource &operator=(const SeqSource &) = delete;

    int poll_fd() const override { return fd_; }

    // Takes events until one decodes to a short MIDI message. The library may read several events
    // from the descriptor at once and hold them in its buffer, where poll can't see them, so after
    // a wake-up the caller should repeat the call until it returns false.
    bool next(MidiMessage &m) override
    {
        for (;;) {
            snd_seq_event_t *ev = nullptr;
            const int rc = lib_.event_input(seq_, &ev);
            // The input queue overflowed. The events after the gap are still good, so the loss is
            // reported and reading goes on.
            if (rc == -ENOSPC) {
                console_line("MIDI: messages came faster than vemo read them; some were lost");
                continue;
            }
            if (rc < 0 || !ev) return false; // -EAGAIN: nothing waits
            unsigned char bytes[DECODE_BYTES];
            const long n = lib_.midi_event_decode(decoder_, bytes, DECODE_BYTES, ev);
            // A negative n means that the event has no MIDI form or doesn't fit in the buffer.
            if (n < 1 || n > 3) continue; // connections, system exclusive: nothing to control
            // The time is taken when the event is read, on the steady clock, so changes to the
            // wall clock don't disturb it.
            const double now_s =
                std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            // Bytes that the message lacks are set to zero, and the length tells them from real
            // zeros: a program change C0 05 becomes {C0, 05, 00} with length 2.
            m = MidiMessage{{bytes[0], n > 1 ? bytes[1] : uint8_t{0}, n > 2 ? bytes[2] : uint8_t{0}},
                            static_cast<int>(n), now_s};
            return true;
        }
    }

private:
    const SeqLib &lib_;
    snd_seq_t *seq_;
    snd_midi_event_t *decoder_;
    int fd_;
};

} // namespace

std::unique_ptr<MidiSource> open_alsa_seq(const std::string &source, std::string &error)
{
    const SeqLib *lib = seq_lib();
    if (!lib) {
        error = "the ALSA library (libasound.so.2) cannot be loaded (Debian package libasound2)";
        return nullptr;
    }
    snd_seq_t *seq = nullptr;
    if (const int rc = lib->open(&seq, "default", SEQ_OPEN_INPUT, SEQ_NONBLOCK); rc < 0) {
        error = std::string("no ALSA sequencer: ") + lib->strerror(rc) + " (is the snd-seq kernel module loaded?)";
        return nullptr;
    }
    lib->set_client_name(seq, "vemo");
    const int port = lib->create_simple_port(seq, "vemo", PORT_CAP_WRITE | PORT_CAP_SUBS_WRITE,
                                             PORT_TYPE_MIDI_GENERIC | PORT_TYPE_APPLICATION);
    snd_midi_event_t *decoder = nullptr;
    pollfd pfd{-1, 0, 0};
    // Shared clean-up for every failure after the sequencer has opened. It captures decoder by
    // reference, so it frees the decoder only if midi_event_new has already filled it in.
    const auto fail = [&](const std::string &why) -> std::unique_ptr<MidiSource> {
        error = why;
        if (decoder) lib->midi_event_free(decoder);
        lib->close(seq);
        return nullptr;
    };
    if (port < 0) return fail(std::string("cannot create the sequencer port: ") + lib->strerror(port));
    if (const int rc = lib->midi_event_new(DECODE_BYTES, &decoder); rc < 0)
        return fail(std::string("cannot decode sequencer events: ") + lib->strerror(rc));
    // Otherwise the decoder would use running status: after 90 3C 64, a second note on the same
    // channel would come out as 3E 64, and next() would hand on a data byte as the first byte.
    lib->midi_event_no_status(decoder, 1); // every message with its status byte
    // MidiSource offers its caller a single descriptor, so exactly one is accepted here.
    if (lib->poll_descriptors(seq, &pfd, 1, POLLIN) != 1) return fail("the sequencer gives no descriptor to wait on");
    if (!source.empty()) {
        SeqAddr addr{};
        // The open handle is needed for the lookup, because a client may be given by name as well
        // as by number.
        if (const int rc = lib->parse_address(seq, &addr, source.c_str()); rc < 0)
            return fail("--midi " + source + ": no such sequencer client or port (" + lib->strerror(rc) +
                        "; `aconnect -i` lists them)");
        if (const int rc = lib->connect_from(seq, port, addr.client, addr.port); rc < 0)
            return fail("--midi " + source + ": cannot connect: " + lib->strerror(rc));
    }
    console_line("MIDI: sequencer port %d:%d (vemo)%s%s", lib->client_id(seq), port,
                 source.empty() ? "" : ", connected from ", source.c_str());
    // From here the SeqSource owns seq and decoder, and fail must not be used any more.
    return std::make_unique<SeqSource>(*lib, seq, decoder, pfd.fd);
}
