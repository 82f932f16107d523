/*
 * Computes test samples directly from channel, position and run length, with no state kept between
 * calls. render_signal asks sample_value for each sample, converts it to 16 bits and raises it to
 * a floor that keeps the error code out. Rendering a run in pieces therefore gives the same
 * samples as rendering it whole, provided each call gets the position within the run and the same
 * run_samples.
 */
#include "demo/signals.h"

#include <algorithm>
#include <cmath>

#include "input/audio_input.h"

namespace dvtool {
namespace {

constexpr double kTones[8] = {1000, 400, 1500, 600, 2000, 800, 2500, 300};

// A 64-bit mix of the channel and the position (splitmix64's finaliser).
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double sample_value(const audio_mode &m, uint32_t c, uint64_t pos, uint64_t run_samples) {
    const double rate = m.rate;
    switch (m.signal) {
        case signal_kind::tone:
            return m.level * std::sin(2.0 * M_PI * kTones[c % 8] * static_cast<double>(pos) / rate);
        case signal_kind::sweep: {
            // Phase of f0 * exp(t * L / T): 2 pi f0 T / L * (exp(t L / T) - 1).
            const double f0 = 20.0, f1 = std::min(20000.0, 0.45 * rate);
            // A run of zero samples counts as one, which avoids a division by zero below.
            const double T = static_cast<double>(std::max<uint64_t>(run_samples, 1)) / rate;
            const double L = std::log(f1 / f0), t = static_cast<double>(pos) / rate;
            return m.level * std::sin(2.0 * M_PI * f0 * T / L * std::expm1(t * L / T));
        }
        case signal_kind::noise: {
            const uint64_t r = mix((static_cast<uint64_t>(c) << 56) ^ pos);
            // The top 53 bits fit a double exactly; scaled by 2^-52 they span 0 to just under 2,
            // and less 1 they span -1 to just under 1.
            return m.level * (static_cast<double>(r >> 11) * 0x1.0p-52 - 1.0);
        }
        case signal_kind::silence:
            break;
    }
    return 0.0;
}

}  // namespace

double tone_frequency(uint32_t c) { return kTones[c % 8]; }

void render_signal(const audio_mode &m, uint32_t channels, uint64_t position, uint64_t run_samples,
                   uint32_t n, int16_t *out) {
    const int16_t floor = m.twelve_bit ? -32641 : -32767;
    uint64_t clipped = 0;
    bool muted[8] = {};
    for (uint32_t c : m.muted)
        if (c < 8) muted[c] = true;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            int16_t v = 0;
            if (!muted[c % 8])
                v = std::max(floor, to_s16(sample_value(m, c, position + i, run_samples), clipped));
            // out must hold n times channels samples.
            out[static_cast<size_t>(i) * channels + c] = v;
        }
}

}  // namespace dvtool
