/*
 * Translates between numpy arrays and interleaved stereo floats. view_audio reduces an input array
 * to a pointer, a frame count and two byte strides, so that read_frames can walk mono, either
 * stereo order or a sliced array with one loop. On the way out, new_audio makes a contiguous array
 * in the input's layout, write_frames fills it in pieces, and append_frames builds a longer one
 * when a tail follows. The view holds no reference, so the array must outlive it.
 */
#include "layout.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "cli_error.h"

namespace py = pybind11;

namespace {

std::string shape_text(const py::array &x)
{
    // Spelled as Python prints a tuple: "(5,)" for one dimension, "(3, 4)" for two.
    std::string s = "(";
    for (py::ssize_t i = 0; i < x.ndim(); i++) s += (i ? ", " : "") + std::to_string(x.shape(i));
    return s + (x.ndim() == 1 ? ",)" : ")");
}

template <typename T>
void gather(const AudioView &v, size_t first, int n, float *out)
{
    // Strides are signed bytes, so a reversed array steps backwards. For 1000 contiguous float32
    // frames, (frames, 2) has strides 8 and 4, and (2, frames) has 4 and 4000.
    const char *frame = v.data + static_cast<ptrdiff_t>(first) * v.frame_stride;
    for (int i = 0; i < n; i++, frame += v.frame_stride) {
        T l, r;
        // memcpy because a numpy array may hold samples that are not aligned for T.
        std::memcpy(&l, frame, sizeof l);
        std::memcpy(&r, frame + v.channel_stride, sizeof r);
        out[2 * i] = static_cast<float>(l);
        out[2 * i + 1] = static_cast<float>(r);
    }
}

} // namespace

AudioView view_audio(const py::array &x)
{
    AudioView v;
    if (x.dtype().is(py::dtype::of<double>())) v.is_double = true;
    else if (!x.dtype().is(py::dtype::of<float>()))
        throw py::type_error("samples must be float32 or float64, got " + std::string(py::str(x.dtype())));
    v.data = static_cast<const char *>(x.data());
    if (x.ndim() == 1) {
        v.layout = Layout::Mono;
        v.frames = static_cast<size_t>(x.shape(0));
        v.frame_stride = x.strides(0);
        // A zero stride makes gather read the same sample for left and right.
        v.channel_stride = 0;
    } else if (x.ndim() == 2 && x.shape(1) == 2) {
        // A (2, 2) array is read this way too: two frames of stereo.
        v.layout = Layout::FramesByChannels;
        v.frames = static_cast<size_t>(x.shape(0));
        v.frame_stride = x.strides(0);
        v.channel_stride = x.strides(1);
    } else if (x.ndim() == 2 && x.shape(0) == 2) {
        v.layout = Layout::ChannelsByFrames;
        v.frames = static_cast<size_t>(x.shape(1));
        v.frame_stride = x.strides(1);
        v.channel_stride = x.strides(0);
    } else {
        throw CliError("samples must have shape (frames,), (frames, 2) or (2, frames), got " + shape_text(x));
    }
    return v;
}

void read_frames(const AudioView &v, size_t first, int n, float *stereo)
{
    if (v.is_double) gather<double>(v, first, n, stereo);
    else gather<float>(v, first, n, stereo);
}

py::array_t<float> new_audio(Layout layout, size_t frames)
{
    const py::ssize_t n = static_cast<py::ssize_t>(frames), two = 2;
    if (layout == Layout::Mono) return py::array_t<float>(n);
    if (layout == Layout::ChannelsByFrames) return py::array_t<float>({two, n});
    return py::array_t<float>({n, two});
}

void write_frames(float *array, Layout layout, size_t frames, size_t first, const float *stereo, int n)
{
    if (layout == Layout::Mono) {
        for (int i = 0; i < n; i++) array[first + i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
        return;
    }
    if (layout == Layout::FramesByChannels) {
        std::copy_n(stereo, 2 * n, array + 2 * first);
        return;
    }
    // The right row starts after the whole left one, so frames is the array's full length, not n:
    // with 1000 frames, frame 256 goes to indices 256 and 1256.
    float *l = array + first, *r = array + frames + first;
    for (int i = 0; i < n; i++) {
        l[i] = stereo[2 * i];
        r[i] = stereo[2 * i + 1];
    }
}

py::array_t<float> append_frames(const py::array_t<float> &body, Layout layout, const std::vector<float> &more)
{
    const size_t had = static_cast<size_t>(layout == Layout::ChannelsByFrames ? body.shape(1) : body.shape(0));
    const size_t frames = had + more.size() / 2;
    py::array_t<float> whole = new_audio(layout, frames);
    const float *from = body.data();
    float *to = whole.mutable_data();
    if (layout == Layout::Mono) {
        std::copy_n(from, had, to);
    } else if (layout == Layout::ChannelsByFrames) {
        std::copy_n(from, had, to);
        // The right row moves because the rows grew: with 600 frames and 168 more, it is read from
        // index 600 and stored from 768. write_frames then fills the last 168 places of both rows.
        std::copy_n(from + had, had, to + frames);
    } else {
        std::copy_n(from, 2 * had, to);
    }
    write_frames(to, layout, frames, had, more.data(), static_cast<int>(more.size() / 2));
    return whole;
}
