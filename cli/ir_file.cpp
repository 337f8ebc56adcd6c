// Reading an impulse-response file and handing it to the engine, with the errors a person can act on.
#include "ir_file.h"

#include <cstdio>
#include <filesystem>

#include <sndfile.h>

#include "cli_error.h"

namespace fs = std::filesystem;

// The header is checked before memory is sized from it. The handle is a plain pointer, so each
// check that fails after the open must close it before throwing.
IrSamples read_ir_file(const std::string &path)
{
    const std::string where = path + ": impulse response: ";
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // Tested apart from the open, so that a missing file or a folder gets a plain message instead
    // of libsndfile's.
    if (ec || !fs::exists(status)) throw CliError(where + "no such file");
    if (fs::is_directory(status)) throw CliError(where + "is a folder, not an audio file");
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    // No handle exists after a failed open; with a null pointer sf_strerror reports the error of
    // that open.
    if (!file) throw CliError(where + "cannot read it as audio: " + sf_strerror(nullptr));
    if (info.channels != 1 && info.channels != 2) {
        sf_close(file);
        throw CliError(where + "has " + std::to_string(info.channels) + " channels; a response is mono or stereo");
    }
    // Before the samples are sized from the header: a rate out of range could ask for any amount.
    if (info.samplerate < VEMO_IR_MIN_RATE || info.samplerate > VEMO_IR_MAX_RATE) {
        sf_close(file);
        throw CliError(where + vemo_result_text(VEMO_IR_RATE));
    }
    // More frames than the rate means longer than one second. At 48000 Hz, 48000 frames pass and
    // 72000 are refused as "1.50 s". This also bounds the buffer below and lets the frame count
    // fit an int.
    if (info.frames > info.samplerate) {
        sf_close(file);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(info.frames) / info.samplerate);
        throw CliError(where + "is " + seconds + " s long; a response may last 1 s at most");
    }
    IrSamples ir;
    ir.channels = info.channels;
    ir.rate = info.samplerate;
    ir.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, ir.samples.data(), info.frames);
    sf_close(file);
    // The header may promise more frames than the file holds; a shortened response is refused, not
    // used.
    if (got != info.frames) throw CliError(where + "the file ends early: " + std::to_string(got) + " of " +
                                           std::to_string(info.frames) + " frames read");
    ir.frames = static_cast<int>(got);
    return ir;
}

// The response is applied only after the engine has accepted it; a refusal becomes a CliError that
// names the file.
void load_ir_file(Eng *g, const std::string &path)
{
    const IrSamples ir = read_ir_file(path);
    const int result = eng_set_ir(g, ir.samples.data(), ir.frames, ir.channels, ir.rate);
    if (result != VEMO_OK) throw CliError(path + ": impulse response: " + vemo_result_text(result));
    eng_apply_now(g);
}

void warn_ir_unheard(const ParamBlock &params, const std::string &path, Warnings &warnings)
{
    // Amp values from 1 up to, but not including, AMP_LOFI + 1 count as on, so a fraction above
    // AMP_LOFI still does. The amp is tested first, and at most one warning is added.
    if (params[P_AMP_TYPE] < 1.0f || params[P_AMP_TYPE] >= static_cast<float>(AMP_LOFI + 1))
        warnings.push_back(path + ": the impulse response is loaded but not heard: the amp is off "
                                  "(the response is the amp's cabinet; set amp_type and amp_cab=ir)");
    else if (!(params[P_AMP_CAB] >= static_cast<float>(CAB_IR)))
        warnings.push_back(path + ": the impulse response is loaded but not heard: amp_cab is not ir "
                                  "(add --set amp_cab=ir)");
}
