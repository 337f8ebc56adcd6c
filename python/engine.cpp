/*
 * Wraps one engine of the C API for Python, with params_ as the copy that get reads and that a
 * change reaches first. A new value is checked and stored there, hand_over passes the whole block
 * to the engine, and the warnings come last. Audio runs from a view of the numpy input through
 * run_engine's two callbacks into a new array. Once the engine is built, calls into it release the
 * interpreter lock before they take busy_, so a thread that waits for the engine does not stop
 * Python.
 */
#include "engine.h"

#include <cmath>
#include <cstdio>

#include "errors.h"
#include "ir_file.h"
#include "layout.h"
#include "presets.h"
#include "signals.h"
#include "status_names.h"

namespace py = pybind11;

namespace {

// About 0.1 s of work between two looks at Ctrl-C at 256 frames a block.
constexpr int SIGNAL_CHECK_BLOCKS = 32;

unsigned long main_thread_id()
{
    static const unsigned long id = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    return id;
}

// Rethrows the lookup's CliError as UnknownParameter, which the module turns into an exception
// that is also a KeyError.
const Param &named(const std::string &name)
{
    try {
        return setting_param(name, "");
    } catch (const CliError &e) {
        throw UnknownParameter(e.what());
    }
}

} // namespace

void warn_all(const Warnings &warnings)
{
    // Stack level 2 points the warning at the Python caller one frame above the code that called
    // in. When a filter makes it an error, the remaining warnings are dropped.
    for (const auto &w : warnings)
        if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 2) < 0) throw py::error_already_set(); // warnings as errors
}

void check_block(int block)
{
    if (block < 1 || block > VEMO_MAX_BLOCK)
        throw CliError("block: value " + std::to_string(block) + " is outside 1.." + std::to_string(VEMO_MAX_BLOCK));
}

void check_tail(double seconds)
{
    // Written as the accepted range, so NaN, which fails both comparisons, falls through to the
    // error.
    if (seconds >= 0.0 && seconds <= 3600.0) return;
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    throw CliError("tail: value " + std::string(text) + " is outside 0..3600 seconds");
}

PyEngine::PyEngine(int rate, int block) : rate_(rate), block_(block), params_(default_block())
{
    check_block(block);
    engine_ = make_engine(rate, block, params_);
}

py::object PyEngine::get(const std::string &name) const
{
    const Param &p = named(name);
    const float v = params_[p.index];
    if (p.read_as == ReadAs::Switch) return py::bool_(v > 0.5f);
    if (const char *value_name = selector_name(p, v)) return py::str(value_name);
    return py::float_(shortest(v)); // 0.42, not the float's 0.41999998688697815
}

void PyEngine::set(const std::string &name, const py::object &value)
{
    const Param &p = named(name);
    const std::string where = name + ": ";
    Warnings warnings;
    float v = 0.0f;
    // Text goes first because Python's float() would also parse "0.5", and bools go before numbers
    // because True would become 1.0.
    if (py::isinstance<py::str>(value)) {
        v = value_from_text(p, value.cast<std::string>(), where, warnings);
    } else if (py::isinstance<py::bool_>(value) || py::type::of(value).attr("__name__").cast<std::string>() == "bool_") {
        v = value_from_json(p, nlohmann::json(py::bool_(value).cast<bool>()), where, warnings);
    } else {
        double d = 0.0;
        try {
            d = py::float_(value).cast<double>();
        } catch (const py::error_already_set &) {
            throw py::type_error(where + "expected a number, a name or True/False, got " +
                                 py::type::of(value).attr("__name__").cast<std::string>());
        }
        v = value_from_json(p, nlohmann::json(d), where, warnings);
    }
    params_[p.index] = v;
    // The engine has the new value before warn_all can throw, so a warning turned into an error
    // does not undo the set.
    hand_over();
    warn_all(warnings);
}

std::string PyEngine::load_preset(const std::string &name_or_file)
{
    Warnings warnings;
    // Resolved before params_ changes: a name or file that throws here leaves the current setting
    // in place.
    const Preset p = resolve_preset(name_or_file, warnings);
    params_ = p.params;
    hand_over();
    if (!p.ir.empty()) {
        load_ir(p.ir);
        warn_ir_unheard(params_, p.ir, warnings);
    }
    warn_all(warnings);
    return p.name;
}

void PyEngine::load_ir(const std::string &path)
{
    py::gil_scoped_release unlocked;
    std::lock_guard lock(busy_);
    load_ir_file(engine_.get(), path);
}

// The engine may be busy in another thread: wait for it without holding the interpreter.
void PyEngine::hand_over()
{
    // Copied while the interpreter lock is still held, since another Python thread may change
    // params_ once it is released.
    const ParamBlock block = params_;
    py::gil_scoped_release unlocked;
    std::lock_guard lock(busy_);
    eng_set_params_ex(engine_.get(), block.data(), P_COUNT);
}

void PyEngine::reset()
{
    py::gil_scoped_release unlocked;
    std::lock_guard lock(busy_);
    eng_clear(engine_.get());
}

void PyEngine::start_at_once()
{
    py::gil_scoped_release unlocked;
    std::lock_guard lock(busy_);
    eng_apply_now(engine_.get());
    started_ = true;
}

py::array_t<float> PyEngine::process(const py::array &x, double tail_max)
{
    check_tail(tail_max);
    const AudioView view = view_audio(x);
    const double hold = tail_hold_seconds(params_, rate_);
    // The output is written straight into the array as the blocks come; only a tail needs a second one.
    py::array_t<float> out = new_audio(view.layout, view.frames);
    float *body = out.mutable_data();
    std::vector<float> tail;
    // Ctrl-C reaches Python only in the main thread, and only when it runs Python: look now and then.
    const bool watch_signals = PyThread_get_thread_ident() == main_thread_id();
    int blocks = 0;
    bool interrupted = false;
    const auto check_signals = [&] {
        if (!watch_signals || ++blocks % SIGNAL_CHECK_BLOCKS != 0) return;
        // Takes the interpreter lock while busy_ is held. This cannot deadlock because the other
        // methods give up the interpreter lock before they wait for busy_.
        py::gil_scoped_acquire held;
        if (PyErr_CheckSignals() != 0) {
            interrupted = true;
            throw Interrupted{};
        }
    };
    try {
        py::gil_scoped_release unlocked;
        std::lock_guard lock(busy_);
        if (!started_) eng_apply_now(engine_.get());
        started_ = true;
        size_t read = 0, written = 0;
        run_engine(
            engine_.get(), rate_, block_,
            [&](float *f, int n) {
                const int take = static_cast<int>(std::min<size_t>(static_cast<size_t>(n), view.frames - read));
                read_frames(view, read, take, f);
                read += take;
                return take;
            },
            [&](const float *f, int n) {
                check_signals();
                // Splits a block at the input's length: with 88 frames left and n = 256, 88 go to
                // the array and 168 to the tail, which holds two floats a frame.
                const int in_body = static_cast<int>(std::min<size_t>(static_cast<size_t>(n), view.frames - written));
                write_frames(body, view.layout, view.frames, written, f, in_body);
                written += in_body;
                tail.insert(tail.end(), f + 2 * in_body, f + 2 * n);
            },
            tail_max, hold, static_cast<int64_t>(view.frames), false);
    } catch (const Interrupted &) {
        // The try block's guards are gone by now, so the interpreter lock is held again, as
        // fetching the pending Python error requires. Without the flag no such error is pending,
        // and the exception passes on unchanged.
        if (interrupted) throw py::error_already_set(); // the KeyboardInterrupt PyErr_CheckSignals raised
        throw;
    }
    return tail.empty() ? out : append_frames(out, view.layout, tail);
}

py::dict PyEngine::status()
{
    float st[VEMO_STATUS_COUNT] = {};
    {
        py::gil_scoped_release unlocked;
        std::lock_guard lock(busy_);
        eng_status(engine_.get(), st, VEMO_STATUS_COUNT);
    }
    py::dict d;
    for (const StatusName &s : status_names()) d[s.name] = st[s.index];
    return d;
}
