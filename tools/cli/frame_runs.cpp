#include "cli/frame_runs.h"

namespace dvtool {

void FrameRuns::add(uint64_t frame, uint64_t n) {
    if (!n) return;
    samples += n;
    if (runs.empty() || runs.back().second != frame) ++frames;
    if (!runs.empty() && runs.back().second + 1 >= frame) {
        runs.back().second = frame;
    } else {
        runs.emplace_back(frame, frame);
    }
}

std::string FrameRuns::text() const {
    std::string out;
    for (size_t i = 0; i < runs.size() && i < 8; ++i) {
        out += (i ? "," : "") + std::to_string(runs[i].first);
        if (runs[i].second != runs[i].first) out += "-" + std::to_string(runs[i].second);
    }
    if (runs.size() > 8) out += " and " + std::to_string(runs.size() - 8) + " more runs";
    return out;
}

std::string frames_word(const FrameRuns &runs) { return runs.frames == 1 ? "frame " : "frames "; }

std::string channels_text(const std::set<unsigned> &channels) {
    FrameRuns runs;
    for (unsigned c : channels) runs.add(c, 1);
    return (channels.size() > 1 ? "channels " : "channel ") + runs.text();
}

}  // namespace dvtool
