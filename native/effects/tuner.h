// Tuner: the pitch of the input, decimated to about 8 kHz and analysed every 20 ms (McLeod's
// normalised square difference for the period, refined over as many periods as fit in the window).
#pragma once

#include <atomic>

constexpr float TUNER_LOW_HZ = 27.0f;    // below a low B string tuned a semitone flat (29.1 Hz)
constexpr float TUNER_HIGH_HZ = 1500.0f; // above the 24th fret of a high E string (1318.5 Hz)
constexpr float TUNER_MIN_CONFIDENCE = 0.9f;  // a periodicity (peak of the normalised difference) below this shows no note
constexpr int TUNER_HISTORY = 512;   // full-rate samples the decimation filter reads (up to 24 x 14 + 1 taps)
constexpr int TUNER_RING = 2048;     // decimated samples kept (the analysis spans at most 2 x 410)
constexpr int TUNER_MAX_TAPS = 14 * 24 + 1;

struct Tuner {
    int running;          // analysing (the switch was on for the last block)
    int factor;           // decimation factor: input samples per analysed sample
    float rate;           // the analysed rate, Hz
    int taps;             // length of the decimation filter, odd
    int lag_min, lag_max; // period range searched, analysed samples
    int hop;              // analysed samples between two analyses
    int phase;            // input samples since the last analysed sample
    int history_pos;      // next write of the full-rate history
    int ring_pos;         // next write of the analysed ring
    int since_analysis;   // analysed samples since the last analysis
    int filled;           // analysed samples written since the tuner started, up to TUNER_RING
    float taps_coef[TUNER_MAX_TAPS];
    float history[2 * TUNER_HISTORY];  // written twice so that a filter read is one contiguous run
    float ring[2 * TUNER_RING];        // the same for the analysis
    float nsdf[TUNER_RING];            // scratch: the coarse normalised difference by lag
    std::atomic<float> freq_hz, note, cents, confidence;  // the status reads them
};

// Designs the decimation filter for rate sr; the tuner starts off.
void tuner_init(Tuner *t, int sr);

// Forgets the input: the next reading comes from new samples only.
void tuner_reset(Tuner *t);

// Feeds n frames of the chain's input; off, it stands still and shows no note. Analyses run on
// the analysed samples' count alone, so the readings do not depend on the host's block size.
// ref_hz: the pitch of A4 the notes and cents are reckoned from.
void tuner_process(Tuner *t, bool on, float ref_hz, const float *L, const float *R, int n);

