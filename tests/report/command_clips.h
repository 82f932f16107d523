// Clips for the command tests of probe and extract, as FFmpeg and libdv's
// encoder write them; made once and shared by the suite's tests.
#pragma once

#include <string>

namespace reporttest {

std::string q(const std::string &s);  // quoted for the shell

// FFmpeg's 525/60 DV with 48 kHz stereo, 59 frames.
std::string ffmpeg_525();
// libdv's encoder at 625/50, 48 kHz stereo unlocked, 250 frames: 1919
// samples every 25th frame.
std::string libdv_625();
// ffmpeg_525() with audio blocks 2, 5 and 8 of DIF sequences 1, 3 and 5
// all error codes (0x8000) in frames 10, 11 and 40: 945 samples.
std::string errors_525();

}  // namespace reporttest
