// A MIDI controller for tests: an ALSA sequencer client with one output port that sends raw MIDI
// bytes to whoever subscribed to it. libasound is loaded at run time, as vemo loads it.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

namespace clikit {

class SeqSender {
public:
    // Opens client `name` with port 0 "out"; ok() says whether it worked, error() why not.
    explicit SeqSender(const std::string &name)
    {
        void *so = dlopen("libasound.so.2", RTLD_NOW);
        if (!so) {
            error_ = "cannot load libasound.so.2";
            return;
        }
        const bool found = load(so, open_, "snd_seq_open") & load(so, close_, "snd_seq_close") &
                           load(so, set_name_, "snd_seq_set_client_name") &
                           load(so, create_port_, "snd_seq_create_simple_port") &
                           load(so, output_direct_, "snd_seq_event_output_direct") &
                           load(so, coder_new_, "snd_midi_event_new") & load(so, coder_free_, "snd_midi_event_free") &
                           load(so, encode_, "snd_midi_event_encode");
        if (!found) {
            error_ = "libasound lacks a sequencer entry point";
            return;
        }
        constexpr int OPEN_OUTPUT = 1;
        constexpr unsigned CAP_READ = 1u << 0, CAP_SUBS_READ = 1u << 5;
        constexpr unsigned TYPE_MIDI_GENERIC = 1u << 1, TYPE_APPLICATION = 1u << 20;
        if (open_(&seq_, "default", OPEN_OUTPUT, 0) < 0) {
            error_ = "cannot open the sequencer";
            seq_ = nullptr;
            return;
        }
        set_name_(seq_, name.c_str());
        port_ = create_port_(seq_, "out", CAP_READ | CAP_SUBS_READ, TYPE_MIDI_GENERIC | TYPE_APPLICATION);
        if (port_ < 0 || coder_new_(16, &coder_) < 0) error_ = "cannot create the port";
    }
    ~SeqSender()
    {
        if (coder_) coder_free_(coder_);
        if (seq_) close_(seq_);
    }
    SeqSender(const SeqSender &) = delete;
    SeqSender &operator=(const SeqSender &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }

    // One message, delivered at once to the port's subscribers.
    bool send(const std::vector<unsigned char> &bytes)
    {
        // The sequencer event's fixed layout (28 bytes): type, flags, tag, queue, an 8-byte time,
        // source client and port, destination client and port, 12 bytes of data.
        constexpr size_t QUEUE = 3, SOURCE_PORT = 13, DEST_CLIENT = 14, DEST_PORT = 15;
        constexpr unsigned char QUEUE_DIRECT = 253, ADDRESS_SUBSCRIBERS = 254, ADDRESS_UNKNOWN = 253;
        alignas(8) unsigned char event[64] = {};
        if (encode_(coder_, bytes.data(), static_cast<long>(bytes.size()), event) != static_cast<long>(bytes.size()) ||
            event[0] == 0)
            return false;
        event[QUEUE] = QUEUE_DIRECT;
        event[SOURCE_PORT] = static_cast<unsigned char>(port_);
        event[DEST_CLIENT] = ADDRESS_SUBSCRIBERS;
        event[DEST_PORT] = ADDRESS_UNKNOWN;
        return output_direct_(seq_, event) >= 0;
    }

private:
    template <class F>
    static bool load(void *so, F &fn, const char *name)
    {
        fn = reinterpret_cast<F>(dlsym(so, name));
        return fn != nullptr;
    }

    int (*open_)(void **, const char *, int, int) = nullptr;
    int (*close_)(void *) = nullptr;
    int (*set_name_)(void *, const char *) = nullptr;
    int (*create_port_)(void *, const char *, unsigned, unsigned) = nullptr;
    int (*output_direct_)(void *, void *) = nullptr;
    int (*coder_new_)(size_t, void **) = nullptr;
    void (*coder_free_)(void *) = nullptr;
    long (*encode_)(void *, const unsigned char *, long, void *) = nullptr;
    void *seq_ = nullptr;
    void *coder_ = nullptr;
    int port_ = -1;
    std::string error_;
};

} // namespace clikit
