// The manifest `dvmux demo --manifest FILE.json` writes beside a clip: what
// was made (format, system, frames, the audio mode of every segment, the
// time code and recording date) and where every fault is, so that a QC tool
// can be scored against it. docs/demo-manifest.md describes the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/clip_plan.h"
#include "demo/clip_timeline.h"

namespace dvtool {

struct clip_info {
    std::string file;     // the clip's path as given
    std::string profile;  // the demo profile's name, e.g. "iec25-625"
    size_t frame_size = 0;
    unsigned labels_per_second = 25;  // time code frames per second
};

// What a reader that checks the packs and samples should report for a
// fault: the names `dvmux probe --json` gives its findings.
// samples: the period's per-channel count; has_audio: whether the DIF
// channel carries audio there.
std::vector<std::string> expected_findings(const fault_spec &f, const format_rules &format,
                                           const audio_mode &m, uint32_t samples, bool has_audio);

// Everything a checker should find in period p, as (finding, DIF channel)
// pairs, DIF channel -1 for the whole frame: the findings of the faults that
// hit it, "no_audio" in a video-only period or when the faults leave no
// DIF channel with a source pack. A locked_sequence_broken is listed at the
// frame whose AF_SIZE is wrong; a checker may notice it up to a sequence
// (5 frames at 48 kHz, 15 at 32 kHz) later.
std::vector<std::pair<std::string, int>> period_findings(const clip_plan &plan,
                                                         const clip_timeline &t, uint64_t p);

// The manifest as one JSON object; blocks[i] is what the fault writer
// changed for timeline.hits[i] (blocks or packs).
std::string manifest_json(const clip_info &info, const clip_plan &plan, const clip_timeline &t,
                          const std::vector<unsigned> &changed);

}  // namespace dvtool
