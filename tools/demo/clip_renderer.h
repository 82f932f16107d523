// Makes the frames of a clip: from the video of one frame (in the 720-line
// profiles two pictures whose DIF channels are numbered 0 to 3), every frame
// gets, in this order, its time code and recording date packs,
// its audio written by the library (or, in a video-only stretch, TF1 1 and
// the audio blocks as the video encoder left them), the AAUX date and time
// packs, the record-start mark, and last the faults that hit it.
//
// render() is const and keeps no state, so that periods can be made on any
// number of threads, each with its own scratch buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demo/clip_plan.h"
#include "demo/clip_timeline.h"
#include "demo/manifest.h"

namespace dvtool {

class clip_renderer {
  public:
    // frame_video: the video of one frame, frame_size bytes.
    clip_renderer(const clip_plan &plan, const clip_timeline &timeline, const clip_info &info,
                  std::vector<uint8_t> frame_video);

    size_t period_bytes() const { return video_.size(); }
    // Makes period p in out (period_bytes() bytes). changed receives what
    // the fault writers changed for each of the period's hits, in the order
    // of timeline.hits. Throws tool_error when the library refuses.
    void render(uint64_t p, uint8_t *out, std::vector<int16_t> &pcm,
                std::vector<unsigned> &changed) const;

  private:
    const clip_plan &plan_;
    const clip_timeline &t_;
    clip_info info_;
    std::vector<uint8_t> video_;
    std::vector<size_t> first_hit_;  // per period: index of its first hit
};

}  // namespace dvtool
