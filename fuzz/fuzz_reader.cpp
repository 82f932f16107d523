// libFuzzer target for the tool's DV audio reader: the frame reader (packs,
// un-shuffling, findings), the stream profile detection and the file walk
// that `dvmux probe` and `dvmux extract` run, with probe's analysis and
// every report writer, all on arbitrary bytes.
//
// Input: one option byte, then the DV bytes. Option bits 1-2: pack layout
// (detected, IEC 61834, SMPTE); bit 3: packs only, no samples; bits 4-6:
// video_format override for the file walk (0 keeps the detected one).
//
// Invariants beyond "no crash, no sanitizer report": the reader never reads
// more than it was given, the interleaved audio holds channel_count() x
// samples_per_channel() values, every finding has a name and a sentence, and
// the frame walk reports the frames the stream reader found, the analysis
// counts them all, its segments cover them in order, and every finding's
// runs add up to its frame count.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "dv/dv_audio_reader.h"
#include "dv/dv_file_audio.h"
#include "dv/dv_stream.h"
#include "report/file_info.h"
#include "report/report_writer.h"

namespace {

[[noreturn]] void fail(const char *what, long a = 0, long b = 0) {
    std::fprintf(stderr, "fuzz_reader invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

void check_frame(const dvtool::FrameAudio &a, size_t len) {
    if (a.bytes_read > len) fail("bytes_read beyond the buffer", static_cast<long>(a.bytes_read));
    const std::vector<int16_t> all = a.interleaved();
    const size_t want = size_t{a.channel_count()} * a.samples_per_channel();
    if (all.size() != want)
        fail("interleaved size", static_cast<long>(all.size()), static_cast<long>(want));
    for (const dvtool::Finding &f : a.findings) {
        const char *name = dvtool::fault_name(f.fault);
        const char *text = dvtool::fault_text(f.fault);
        if (name == nullptr || *name == 0 || text == nullptr || *text == 0)
            fail("finding without a name or a sentence", static_cast<long>(f.fault));
    }
    (void)dvtool::audio_mode_of(a).describe();
}

// The bytes as a file, for the stream reader: one memory file, rewritten
// for every input.
const std::string &memory_file(const uint8_t *data, size_t size) {
    static int fd = memfd_create("fuzz_reader", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t opt = data[0];
    const uint8_t *dv = data + 1;
    const size_t len = size - 1;

    dvtool::ReadOptions options;
    switch (opt & 3) {
        case 1:
            options.layout = dvtool::PackLayout::iec61834;
            break;
        case 2:
            options.layout = dvtool::PackLayout::smpte;
            break;
        default:
            break;
    }
    options.samples = (opt & 4) == 0;

    // One frame from memory.
    dvtool::FrameAudio a = dvtool::read_frame(std::span<const uint8_t>(dv, len), options);
    check_frame(a, len);
    dvtool::StreamChecker checker;
    checker.add(a);
    checker.add(a);

    // Profile detection and the frame check.
    dvs_profile p{};
    if (dvs_examine(dv, len, &p) == DVS_OK && p.frame_size <= len) {
        char why[200];
        (void)dvs_frame_matches(dv, &p, why, sizeof why);
    }

    // The file walk of probe and extract.
    const int video_format = (opt >> 3) & 7;
    dvtool::DvAudioFile file;
    std::string error;
    if (file.open(memory_file(dv, len), video_format > 5 ? 0 : video_format, error)) {
        const dvtool::FileInfo info = dvtool::file_info_of(file, "fuzz.dv");
        dvtool::Analysis analysis(info);
        std::unique_ptr<dvtool::ReportWriter> writers[4];
        const dvtool::ReportFormat formats[4] = {
            dvtool::ReportFormat::text, dvtool::ReportFormat::json, dvtool::ReportFormat::csv,
            dvtool::ReportFormat::xml};
        dvtool::WriterOptions wo;
        wo.frames = true;
        for (int i = 0; i < 4; ++i) writers[i] = dvtool::make_report_writer(formats[i], info, wo);
        std::string out;
        dvtool::StreamFrame frame;
        uint64_t frames = 0;
        while (file.next(frame, error, options.samples)) {
            check_frame(frame.audio, file.profile().frame_size);
            if (frame.index != frames)
                fail("frame index", static_cast<long>(frame.index), static_cast<long>(frames));
            ++frames;
            const dvtool::FrameRecord &r = analysis.add(dvtool::frame_input_of(frame, file));
            for (auto &w : writers) w->frame(r, out);
            out.clear();
        }
        (void)file.frame_seconds();
        const dvtool::Report report = analysis.finish();
        if (report.frames != frames) fail("report frames", long(report.frames), long(frames));
        uint64_t next = 0;
        for (const dvtool::Segment &s : report.segments) {
            if (s.first_frame != next || s.last_frame < s.first_frame)
                fail("segments", long(s.first_frame), long(next));
            next = s.last_frame + 1;
        }
        if (frames && next != frames) fail("segments end", long(next), long(frames));
        for (const dvtool::ReportFinding &f : report.findings) {
            uint64_t n = 0;
            for (const dvtool::FrameRun &r : f.runs) n += r.last - r.first + 1;
            if (f.runs.empty() || n != f.frames) fail(f.kind.name, long(n), long(f.frames));
        }
        for (auto &w : writers) w->finish(report, out);
    } else if (error.empty()) {
        fail("open failed without a sentence");
    }
    return 0;
}
