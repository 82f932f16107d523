// The one duration format of the dvmux commands: counts, and seconds from
// the exact frame rate.
#include <gtest/gtest.h>

#include "cli/duration.h"

using namespace dvtool;

namespace {

TEST(Duration, FramesAndSamplesReadTheSameEverywhere) {
    const rate_fraction ntsc{30000, 1001}, pal{25, 1}, p60{60000, 1001}, p50{50, 1};
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {frames_text(180, ntsc), "180 frames (6.006 s at 30000/1001 frames/s)"},
        {frames_text(150, pal), "150 frames (6.000 s at 25 frames/s)"},
        {frames_text(1, pal), "1 frame (0.040 s at 25 frames/s)"},
        {frames_text(0, ntsc), "0 frames (0.000 s at 30000/1001 frames/s)"},
        {frames_text(8, p60), "8 frames (0.133 s at 60000/1001 frames/s)"},
        {frames_text(107892, ntsc), "107892 frames (3599.996 s at 30000/1001 frames/s)"},
        {frames_text(8, p50), "8 frames (0.160 s at 50 frames/s)"},
        // 179.82 frames of audio, not "180 frames".
        {samples_text(288000, 48000, ntsc), "288000 samples (6.000 s at 48000 Hz, 179.82 frames)"},
        {samples_text(8008, 48000, ntsc), "8008 samples (0.167 s at 48000 Hz, 5 frames)"},
        {samples_text(7680, 48000, pal), "7680 samples (0.160 s at 48000 Hz, 4 frames)"},
        {samples_text(4800, 48000, pal), "4800 samples (0.100 s at 48000 Hz, 2.50 frames)"},
        {samples_text(1, 32000, pal), "1 sample (0.000 s at 32000 Hz, 0.00 frames)"},
        // Halves round up: 0.0005 s.
        {exact_seconds(24, 48000, 1), "0.001"},
        // Three weeks of 48 kHz audio stays exact.
        {samples_text(87091200000, 48000, ntsc),
         "87091200000 samples (1814400.000 s at 48000 Hz, 54377622.38 frames)"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
