// Frame numbers as the summaries name them: runs of consecutive frames,
// "3-4,7,10-12", with the count of frames and of what they hold.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dvtool {

struct FrameRuns {
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // first and last frame of each
    uint64_t samples = 0, frames = 0;
    // Frame `frame` (in stream order, at or after the last one added) with n
    // samples; nothing when n is 0.
    void add(uint64_t frame, uint64_t n);
    // "3-4,7,10-12"; past eight runs, "... and 5 more runs".
    std::string text() const;
};

// "frame " or "frames ", for the runs' text after it.
std::string frames_word(const FrameRuns &runs);

// "channel 3" or "channels 3-4": channel numbers from 1, in order.
std::string channels_text(const std::set<unsigned> &channels);

}  // namespace dvtool
