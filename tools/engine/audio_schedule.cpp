#include "engine/audio_schedule.h"

namespace dvtool {
namespace {

constexpr uint32_t kSeq48[5] = {1600, 1602, 1602, 1602, 1602};
constexpr uint32_t kSeq32[15] = {1066, 1068, 1068, 1068, 1068, 1068, 1068, 1068,
                                 1066, 1068, 1068, 1068, 1068, 1068, 1068};

// Locked 525/60 sequences; nullptr when the schedule has none.
const uint32_t *locked_sequence(const audio_schedule &s, uint32_t &length, uint32_t &sum) {
    if (s.pal || s.unlocked || s.rate == 44100) return nullptr;
    if (s.rate == 48000) {
        length = 5;
        sum = 8008;
        return kSeq48;
    }
    if (s.rate == 32000) {
        length = 15;
        sum = 16016;
        return kSeq32;
    }
    return nullptr;
}

}  // namespace

bool schedule_is_locked_sequence(const audio_schedule &s) {
    uint32_t length = 0, sum = 0;
    return locked_sequence(s, length, sum) != nullptr;
}

uint64_t samples_before_period(const audio_schedule &s, uint64_t k) {
    uint32_t length = 0, sum = 0;
    if (const uint32_t *seq = locked_sequence(s, length, sum)) {
        uint64_t total = (k / length) * sum;
        for (uint64_t i = 0; i < k % length; ++i) total += seq[i];
        return total;
    }
    // floor(k * rate * den / num), split so that the product cannot overflow
    // for any k below 2^64 / num.
    const uint64_t num = period_rate_num(s);
    const uint64_t per = static_cast<uint64_t>(s.rate) * period_rate_den(s);
    const uint64_t q = k / num, r = k % num;
    return q * per + (r * per) / num;
}

uint32_t samples_in_period(const audio_schedule &s, uint64_t k) {
    return static_cast<uint32_t>(samples_before_period(s, k + 1) - samples_before_period(s, k));
}

}  // namespace dvtool
