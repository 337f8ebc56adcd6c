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

// Frames first..first+n of the view as interleaved stereo floats; mono feeds both channels. Needs no
// interpreter lock.
void read_frames(const AudioView &v, size_t first, int n, float *stereo);

// A float32 array of `frames` frames in `layout`, not filled.
pybind11::array_t<float> new_audio(Layout layout, size_t frames);

// Interleaved stereo frames into frames first..first+n of an array from new_audio; a mono array
// takes the mean of the two sides. Needs no lock.
void write_frames(float *array, Layout layout, size_t frames, size_t first, const float *stereo, int n);

// A new array: the frames of `body` (from new_audio), then interleaved stereo `more`.
pybind11::array_t<float> append_frames(const pybind11::array_t<float> &body, Layout layout, const std::vector<float> &more);
