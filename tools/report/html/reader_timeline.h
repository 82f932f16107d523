// The timeline page of one DV file as `dvmux probe --html` makes it: the
// reader's per-frame results give the lanes (settings, error codes and
// repeated blocks by DIF sequence parity, packs, sample counts, levels per
// half), the analysis gives time (timecode, jumps, recording starts), the
// segments with their timing, and the findings with severity and meaning.
#pragma once

#include <string>

#include "dv/dv_file_audio.h"
#include "report/analysis.h"
#include "report/html/html_report.h"

namespace dvreport::html {

class ReaderTimeline {
  public:
    explicit ReaderTimeline(const dvtool::FileInfo &file);

    // Each frame in stream order, with the analysis' record of it.
    void add(const dvtool::StreamFrame &frame, const dvtool::FrameRecord &record);

    // The page, once the analysis has its report.
    std::string page(const dvtool::Report &report);

  private:
    double frame_seconds_;
    TimelineBuilder builder_;
    bool in_record_start_ = false;
};

}  // namespace dvreport::html
