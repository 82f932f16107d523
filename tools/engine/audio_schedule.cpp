#include "engine/audio_schedule.h"

#include "dv/dv_geometry.h"

namespace dvtool {

uint64_t samples_before_period(const audio_schedule &s, uint64_t k) {
    const uint8_t dsf = s.pal ? 1 : 0;
    const locked_sequence seq =
        s.unlocked || s.rate == 44100 ? locked_sequence{} : locked_counts(dsf, s.rate);
    if (seq.length) {
        uint64_t total = (k / seq.length) * seq.sum;
        for (uint64_t i = 0; i < k % seq.length; ++i) total += seq.counts[i];
        return total;
    }
    // floor(k * rate * den / num), split so that the product cannot overflow
    // for any k below 2^64 / num.
    const uint64_t num = frame_rate_num(dsf);
    const uint64_t per = static_cast<uint64_t>(s.rate) * frame_rate_den(dsf);
    const uint64_t q = k / num, r = k % num;
    return q * per + (r * per) / num;
}

uint32_t samples_in_period(const audio_schedule &s, uint64_t k) {
    return static_cast<uint32_t>(samples_before_period(s, k + 1) - samples_before_period(s, k));
}

}  // namespace dvtool
