// Video-only DV clips of every profile, made by FFmpeg's dvvideo encoder
// from its test pattern and kept in the build tree (tests/fixtures), so that
// each is encoded once for all suites and runs. Profiles that share an
// encoder input (IEC 61834 and SMPTE 314M 25 Mb/s at 525/60) share a clip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dv_profiles.h"

namespace dvmux_test {

// Audio periods in a cached clip: a whole 525/60 32 kHz locked cycle.
constexpr unsigned CLIP_PERIODS = 15;

// The path of the profile's clip (CLIP_PERIODS periods of frames), made on
// first use; empty, with a test failure, when FFmpeg could not make it.
std::string video_clip(const dv_profile &p);

// The first `frames` frames of the profile's clip, starting over from its
// first frame when more are asked for than it holds; empty when there is no
// clip.
std::vector<uint8_t> video_frames(const dv_profile &p, unsigned frames);

}  // namespace dvmux_test
