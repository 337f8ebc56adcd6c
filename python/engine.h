// vemo.Engine: one engine of the C API with its parameter block, set by name.
#pragma once

#include <mutex>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "cli_error.h"
#include "params.h"
#include "runner.h"

class PyEngine {
public:
    PyEngine(int rate, int block);

    // A parameter's value: a switch as bool, a named selector value as its name, else a float.
    pybind11::object get(const std::string &name) const;
    // A number, a bool (switches), or text as `--set` reads it: a number, on/off, a selector name.
    void set(const std::string &name, const pybind11::object &value);
    // Built-in name or preset file (with its impulse response, if it names one); returns its name.
    std::string load_preset(const std::string &name_or_file);
    // The amp's impulse-response cabinet from a mono or stereo audio file (heard where amp_cab is ir).
    void load_ir(const std::string &path);
    void reset();
    void start_at_once();

    // The samples through the chain; with a tail of tail_max seconds at most when tail_max > 0.
    pybind11::array_t<float> process(const pybind11::array &x, double tail_max);
    pybind11::dict status();

    int rate() const { return rate_; }
    int block() const { return block_; }

private:
    void hand_over();

    int rate_, block_;
    ParamBlock params_;
    EngPtr engine_;
    // The parameters set before the first block take effect at once, as a render's do.
    bool started_ = false;
    std::mutex busy_; // one call into the engine at a time, from whichever thread
};

// The limits `vemo render` sets --block and --tail, for the same arguments from Python; throw CliError.
void check_block(int block);
void check_tail(double seconds);

// Passes the gathered warnings on as Python warnings.
void warn_all(const Warnings &warnings);
