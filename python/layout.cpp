#include "layout.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "cli_error.h"

namespace py = pybind11;

namespace {

std::string shape_text(const py::array &x)
{
    std::string s = "(";
    for (py::ssize_t i = 0; i < x.ndim(); i++) s += (i ? ", " : "") + std::to_string(x.shape(i));
    return s + (x.ndim() == 1 ? ",)" : ")");
}

template <typename T>
void gather(const AudioView &v, std::vector<float> &out)
{
    for (size_t i = 0; i < v.frames; i++) {
        const char *frame = v.data + static_cast<ptrdiff_t>(i) * v.frame_stride;
        T l, r;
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

std::vector<float> interleave(const AudioView &v)
{
    std::vector<float> out(2 * v.frames);
    if (v.is_double) gather<double>(v, out);
    else gather<float>(v, out);
    return out;
}

py::array_t<float> to_array(const std::vector<float> &stereo, Layout layout)
{
    const py::ssize_t frames = static_cast<py::ssize_t>(stereo.size() / 2);
    if (layout != Layout::ChannelsByFrames) {
        py::array_t<float> a({frames, py::ssize_t{2}});
        std::copy(stereo.begin(), stereo.end(), a.mutable_data());
        return a;
    }
    py::array_t<float> a({py::ssize_t{2}, frames});
    float *l = a.mutable_data(), *r = l + frames;
    for (py::ssize_t i = 0; i < frames; i++) {
        l[i] = stereo[2 * i];
        r[i] = stereo[2 * i + 1];
    }
    return a;
}
