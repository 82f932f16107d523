// Video-only DV clips of every profile, made by FFmpeg's dvvideo encoder
// from its test pattern and kept in the build tree (tests/fixtures/<N>-frames/
// <profile>.dv, the profile as the command names it), so that each is
// encoded once for all suites and runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dv_profiles.h"

namespace dvmux_test {

// Audio periods in a cached clip: a whole 525/60 32 kHz locked cycle.
constexpr unsigned CLIP_PERIODS = 15;

// The path of a clip of `frames` frames of the profile, made on first use;
// empty, with a test failure, when FFmpeg could not make it. Without a
// count: CLIP_PERIODS periods of frames.
std::string video_clip(const dv_profile &p, unsigned frames);
std::string video_clip(const dv_profile &p);

// The short clip the command tests use: six audio periods, four at
// 100 Mb/s (6 frames, 4 of the 1080-line profiles, 8 of the 720-line).
std::string short_clip(const dv_profile &p);

// The first `frames` frames of the profile's clip, starting over from its
// first frame when more are asked for than it holds; empty when there is no
// clip.
std::vector<uint8_t> video_frames(const dv_profile &p, unsigned frames);

}  // namespace dvmux_test
