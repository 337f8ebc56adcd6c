// Audio as numpy arrays: (frames,) mono, (frames, 2) or (2, frames) stereo, to and from the engine's
// interleaved stereo.
#pragma once

#include <cstddef>
#include <vector>

#include <pybind11/numpy.h>

enum class Layout { Mono, FramesByChannels, ChannelsByFrames };

// Where the samples of an input array are, read while the interpreter lock is released.
struct AudioView {
    Layout layout = Layout::Mono;
    size_t frames = 0;
    const char *data = nullptr;
    bool is_double = false;
    ptrdiff_t frame_stride = 0, channel_stride = 0; // bytes
};

// Checks dtype (float32 or float64: TypeError) and shape (vemo.Error) and describes the samples.
AudioView view_audio(const pybind11::array &x);

// The samples as interleaved stereo floats; mono feeds both channels. Needs no interpreter lock.
std::vector<float> interleave(const AudioView &v);

// Interleaved stereo frames as float32 in `layout`; mono input comes back as (frames, 2): the chain is
// stereo.
pybind11::array_t<float> to_array(const std::vector<float> &stereo, Layout layout);
