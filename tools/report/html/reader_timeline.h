// The timeline page fed from the DV audio reader's frames: what
// `dvmux probe --html` collects while it reads a file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dv/dv_file_audio.h"
#include "report/html/html_report.h"

namespace dvreport::html {

class ReaderTimeline {
  public:
    // frame_seconds: of one frame as the file is cut into frames.
    explicit ReaderTimeline(double frame_seconds);

    void add(const dvtool::StreamFrame &frame);

    // The page of everything added. file, profile, system and notes go into
    // its header.
    std::string page(const std::string &file, const std::string &profile, const std::string &system,
                     const std::vector<std::string> &notes);

  private:
    // Findings of one kind at one place; sequence-level ones by the parity
    // of the DIF sequence (-1 for the others).
    using Key = std::tuple<int, int, int, int>;  // fault, DIF channel, half, parity
    struct Runs {
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        uint64_t frames = 0, count = 0, first_offset = 0;
    };

    double frame_seconds_;
    TimelineBuilder builder_;
    std::map<Key, Runs> found_;
    bool in_record_start_ = false;
};

// How much a reader finding matters, and what it means for playback.
Severity reader_severity(dvtool::Fault f);
const char *reader_meaning(dvtool::Fault f);

}  // namespace dvreport::html
