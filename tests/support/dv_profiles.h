// The DV profiles and their audio modes, in one table for every suite: each
// video format in each system, how FFmpeg's dvvideo encoder is asked for a
// frame of it, and the audio modes it carries with their channel limits and
// per-channel sample counts. Names are valid test parameter names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dvmux_test {

struct dv_profile {
    const char *name;       // "iec25_525": a test parameter name
    const char *tool_name;  // "iec25-525": the dvmux command's --profile name
    uint8_t video_format;   // DVMUX_VIDEO_*
    uint8_t dsf;            // 0: 525/60 (10 DIF sequences), 1: 625/50 (12)
    // DIF channel blocks of one audio period (1/29.97 s or 1/25 s): 1 at
    // 25 Mb/s, 2 at 50 Mb/s, 4 at 100 Mb/s.
    unsigned dif_channels;
    // Frames of one audio period: 2 for the 720-line progressive frames,
    // whose frame holds two DIF channel blocks; else 1.
    unsigned frames_per_period;
    // FFmpeg's dvvideo encoder picks the profile from frame size, frame rate
    // and pixel format alone. The 4:1:1 720x480 frame serves both IEC 61834
    // and SMPTE 314M 25 Mb/s at 525/60 (the two share the video layout).
    const char *encoder_size;
    const char *encoder_rate;
    const char *encoder_pix_fmt;
};

// All ten: IEC 61834 25 Mb/s, SMPTE 314M 25 and 50 Mb/s, SMPTE 370M
// 1080-line and 720-line, each at 525/60 and 625/50.
const std::vector<dv_profile> &dv_profiles();
// By name or tool name; a test failure and the first profile when unknown.
const dv_profile &dv_profile_named(std::string_view name);

// The profile of a video format (DVMUX_VIDEO_*) in a system (DSF); a test
// failure and the first profile when there is none.
const dv_profile &dv_profile_of(uint8_t video_format, uint8_t dsf);

bool is_720_line(const dv_profile &p);
unsigned dif_channels_per_frame(const dv_profile &p);
std::size_t frame_bytes(const dv_profile &p);   // one frame as FFmpeg writes it
std::size_t period_bytes(const dv_profile &p);  // one audio period

// Per-channel sample counts of one frame of a system and rate: the least
// and the most an unlocked frame may carry, and the counts locked audio
// takes in consecutive periods (empty: 44.1 kHz cannot be locked).
uint32_t min_samples(uint8_t dsf, uint32_t sample_rate);
uint32_t max_samples(uint8_t dsf, uint32_t sample_rate);
const std::vector<uint32_t> &locked_counts(uint8_t dsf, uint32_t sample_rate);

// One audio mode of one profile.
struct stream_mode {
    const dv_profile *profile;
    uint32_t sample_rate;
    int32_t bits;  // 16, or 12 for the IEC 61834 32 kHz four-channel mode
    bool unlocked;
    uint8_t max_channels;
    std::string name;  // "iec25_525_32k_12bit_unlocked"
    // Per-channel counts of consecutive periods: the locked cycle (fifteen
    // periods at 525/60 32 kHz, five at 525/60 48 kHz, one at 625/50), or
    // for unlocked audio the minimum, the maximum and counts near the rate.
    std::vector<uint32_t> counts;
};

// Every profile with every mode it carries: 16-bit 48 kHz locked for the
// SMPTE profiles; for IEC 61834 16-bit 48 and 32 kHz locked and unlocked,
// 44.1 kHz unlocked, and 12-bit 32 kHz locked and unlocked.
const std::vector<stream_mode> &stream_modes();
// "iec25_525_48k", "smpte50_625_48k": a test failure when unknown.
const stream_mode &stream_mode_named(std::string_view name);

// "<mode name>_<channels>ch": a test case name.
std::string case_name(const stream_mode &m, unsigned channels);

}  // namespace dvmux_test
