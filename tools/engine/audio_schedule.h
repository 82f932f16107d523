// How many audio samples (per channel) each audio period of a DV stream
// carries. An audio period is one frame, except for 720-line SMPTE 370M
// streams, where it is two video frames (DIF channels 0 to 3).
//
// Locked audio follows the fixed sequences of DV: at 525/60 48 kHz the
// five-period sequence 1600, 1602, 1602, 1602, 1602 (8008 samples per five
// periods), at 525/60 32 kHz the fifteen-period sequence 1066, then 1068
// seven times, 1066, then 1068 six times (16016 samples per fifteen periods;
// the short periods lie where the running total would otherwise run ahead of
// the ideal, the same phase rule that gives the 48 kHz sequence). At 625/50
// every period carries exactly 1920 (48 kHz) or 1280 (32 kHz) samples.
//
// Unlocked audio and 44.1 kHz audio (always unlocked) are spread by exact
// rational accumulation: the running total after period k is the ideal
// count k * rate / period_rate rounded down, so the stream never drifts.
#pragma once

#include <cstdint>

namespace dvtool {

struct audio_schedule {
    uint32_t rate = 48000;  // 32000, 44100 or 48000
    bool pal = false;       // 625/50 (25 periods/s) instead of 525/60 (30000/1001)
    bool unlocked = false;  // ignored at 44.1 kHz, which is always unlocked
};

// Samples per channel carried by period k (k counts from 0).
uint32_t samples_in_period(const audio_schedule &s, uint64_t k);

// Samples per channel carried by periods 0 to k-1 together.
uint64_t samples_before_period(const audio_schedule &s, uint64_t k);

// Whether the schedule follows a fixed locked sequence (else rational).
bool schedule_is_locked_sequence(const audio_schedule &s);

// Period rate as a fraction: 30000/1001 or 25/1.
inline uint32_t period_rate_num(const audio_schedule &s) { return s.pal ? 25u : 30000u; }
inline uint32_t period_rate_den(const audio_schedule &s) { return s.pal ? 1u : 1001u; }

}  // namespace dvtool
