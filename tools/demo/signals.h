// The test signals of `dvmux demo`, as 16-bit samples. Every sample is a
// function of its channel and its position in the run, so that any period
// can be made on its own and a test can make the same samples again.
//
//   tone     a sine on each channel, 1 kHz on the first, 400 Hz on the
//            second, then 1.5 kHz, 600 Hz, 2 kHz, 800 Hz, 2.5 kHz, 300 Hz;
//   sweep    a sine on every channel whose frequency rises exponentially
//            from 20 Hz to 20 kHz (or 0.45 of the sampling rate) over the run;
//   noise    white noise, uniform within the level, independent per channel;
//   silence  zeros.
//
// The level is the peak. No sample of a fault-free clip is the error code:
// the most negative 16-bit value is -32767, and 12-bit clips stay above
// -32642, the inputs whose code would be 0x800.
#pragma once

#include <cstdint>

#include "demo/clip_plan.h"

namespace dvtool {

// Tone of input channel c (0 to 7), Hz.
double tone_frequency(uint32_t c);

// Fills out with n sample frames of `channels` interleaved samples of the
// mode's signal, starting at sample `position` of a run of run_samples
// samples per channel. Muted channels hold zeros.
void render_signal(const audio_mode &m, uint32_t channels, uint64_t position, uint64_t run_samples,
                   uint32_t n, int16_t *out);

}  // namespace dvtool
