// The one way every dvmux command states a length of video or audio: a
// count (frames, or samples), and the seconds it lasts computed from the
// exact frame rate, with that rate named:
//
//   "180 frames (6.006 s at 30000/1001 frames/s)"
//   "288000 samples (6.000 s at 48000 Hz, 179.82 frames)"
//
// Seconds carry three decimals, rounded to nearest (halves up), computed in
// integers from the rate's fraction, so the same count always reads alike.
#pragma once

#include <cstdint>
#include <string>

namespace dvtool {

// Frames per second as a fraction: 30000/1001, 25/1, 60000/1001, 50/1.
struct rate_fraction {
    uint32_t num = 25, den = 1;
};
// "30000/1001", or "25" when the rate is whole.
std::string rate_text(rate_fraction r);

// "180 frames (6.006 s at 30000/1001 frames/s)"; "1 frame (...)".
std::string frames_text(uint64_t frames, rate_fraction r);

// "288000 samples (6.000 s at 48000 Hz, 179.82 frames)": the frames to two
// decimals, or whole when they are whole.
std::string samples_text(uint64_t samples, uint32_t sample_rate, rate_fraction r);

// Seconds to three decimals of count / per_second (a fraction num/den of
// counts per second: seconds = count * den / num): "6.006".
std::string exact_seconds(uint64_t count, uint64_t num, uint64_t den);

}  // namespace dvtool
