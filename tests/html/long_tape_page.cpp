// Writes the timeline page of a synthetic two-hour 625/50 tape of two DIF
// channels (180,000 frames) to the file named by argv[1], for the browser
// test's size and render-time figures: 48 kHz locked on all four halves for
// the first hour, then a recording with audio on DIF channel 0 only (the
// packs of DIF channel 1 say "no audio"); a timecode jump at frame
// 120,000; error codes in the odd sequences of DIF channel 0 half 1 every
// 1,000 frames; a lost pack every 7,000 frames; a tone whose level falls
// and rises over the tape. With "dense" as argv[2], the worst a page may
// have to show: four DIF channels, error codes and repeated blocks in both
// parities and lost packs in every column, a level that changes in every
// column, and a change of settings every 900 frames.
#include <cmath>
#include <cstdio>
#include <string>

#include "report/html/html_report.h"

using namespace dvreport::html;

namespace {

std::string timecode(uint64_t n) {
    char b[16];
    std::snprintf(b, sizeof b, "%02u:%02u:%02u:%02u", unsigned(n / 90000), unsigned(n / 1500 % 60),
                  unsigned(n / 25 % 60), unsigned(n % 25));
    return b;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "dense")) {
        std::fprintf(stderr, "usage: long_tape_page OUT.html [dense]\n");
        return 2;
    }
    const bool dense = argc == 3;
    constexpr uint64_t kFrames = 180000;
    TimelineBuilder builder;
    Finding errors{Severity::error,
                   "error_code_samples",
                   "DIF 0 half 1, odd sequences",
                   "The deck could not read these samples.",
                   {},
                   0,
                   0,
                   0,
                   ""};
    for (uint64_t i = 0; i < kFrames; ++i) {
        FrameFacts f;
        f.index = i;
        f.offset = i * 288000;
        f.timecode = timecode(i < 120000 ? i : i + 4000);
        f.timecode_jump = i == 120000;
        f.record_start = i == 0 || i == 90000;
        const bool second = i >= 90000;
        float level = float(0.05 + 0.45 * (1 + std::cos(double(i) / 9000.0)) / 2);
        if (dense) level = float((i * 2654435761u) % 1000) / 1000.0f;
        for (uint8_t d = 0; d < (dense ? 4 : 2); ++d) {
            for (uint8_t h = 0; h < 2; ++h) {
                HalfFacts hf;
                hf.dif_channel = d;
                hf.half = h;
                const bool silent = second && d == 1 && !dense;
                hf.settings = silent ? HalfSettings{} : HalfSettings{1, 16, 48000, true};
                if (dense && i / 900 % 2) hf.settings.locked = false;
                hf.samples = silent ? 0 : 1920;
                hf.nominal = silent ? 0 : 1920;
                hf.packs_expected = 6;
                hf.source_packs = hf.control_packs = 6;
                if (i % 7000 == 3000 && d == 1) hf.source_packs = 5;
                if (dense && i % 32 == 0) hf.control_packs = 5;
                if (dense && i % 16 == 7) {
                    const size_t p = i / 16 % 2;
                    hf.error_samples[p] = 500;
                    hf.repeated_blocks[1 - p] = 2;
                }
                if (d == 0 && h == 1 && i % 1000 == 500) {
                    hf.error_samples[1] = 300;
                    if (errors.ranges.empty() || errors.ranges.back().second + 1 < i) {
                        errors.ranges.emplace_back(i, i);
                    }
                    ++errors.frames;
                    errors.count += 300;
                }
                for (unsigned c = 0; c < hf.settings.channels; ++c) {
                    hf.peak[c] = level;
                    hf.sum_squares[c] = double(level) * level / 2 * hf.samples;
                    hf.level_samples[c] = hf.samples;
                }
                f.halves.push_back(hf);
            }
        }
        builder.add(f);
    }
    Timeline t = builder.finish();
    t.file = "two-hour-tape.dv";
    t.profile = dense ? "SMPTE 370M 100 Mb/s 1080-line" : "SMPTE 314M 50 Mb/s";
    t.system = dense ? "625/50, 4 DIF channels per frame, SMPTE AAUX packs"
                     : "625/50, 2 DIF channels per frame, SMPTE AAUX packs";
    t.frame_seconds = 0.04;
    errors.first_offset = errors.ranges.front().first * 288000;
    errors.first_timecode = timecode(errors.ranges.front().first);
    t.findings.push_back(errors);
    const std::string page = render_timeline_html(t);
    FILE *out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(page.data(), 1, page.size(), out) != page.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "long_tape_page: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
