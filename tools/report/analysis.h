// The analysis of a DV file's audio over the reader's per-frame results:
// segments of one set of audio settings with their timing and drift, the
// state and level of every channel, an error map per DIF channel and DIF
// sequence, timecode and recording marks, and findings with a severity and
// what they mean for playback, grouped into frame ranges.
//
// Frames are fed in stream order; each add() returns what the report writers
// need of that frame, and finish() the whole-file result. Memory does not
// grow with the number of frames, only with the number of segments and of
// separate runs of findings.
//
// The results are plain data, so that any writer (text, JSON, CSV, XML, a
// page) can render them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dv/dv_audio_reader.h"
#include "report/frame_time.h"

namespace dvtool {

enum class Severity : uint8_t {
    info,     // a known writer's habit or a plain fact; plays as intended
    warning,  // some readers or players may mishandle it
    error,    // audio lost or wrong
};
const char *severity_name(Severity s);

// What one finding kind means: its stable name, severity and one line on
// what it means for playback.
struct FindingKind {
    const char *name;
    Severity severity;
    const char *meaning;
};

// A run of consecutive frames, with where its first frame lies.
struct FrameRun {
    uint64_t first = 0, last = 0;
    uint64_t offset = 0;   // byte offset of the first frame
    std::string timecode;  // timecode of the first frame, empty without one
};

// One finding over the file: a kind at one place, in these frames.
struct ReportFinding {
    FindingKind kind;
    int dif_channel = -1;  // -1: not tied to one
    int half = -1;
    uint64_t frames = 0;  // frames that have it
    uint64_t count = 0;   // samples or blocks where it makes sense, else occurrences
    std::vector<FrameRun> runs;
};

// What one half of a DIF channel is set to in a segment.
struct HalfSettings {
    int dif_channel = 0, half = 0;
    int audio_mode = -1;  // AUDIO MODE of the source pack, -1 without packs
    unsigned channels = 0, bits = 0;
    uint32_t rate = 0;
    bool locked = false;
    bool emphasis = false;
    bool operator==(const HalfSettings &) const = default;
};

enum class ChannelState : uint8_t {
    absent,  // no half of the segment carries it
    silent,  // carried, every sample within one step of zero
    active,
};
const char *channel_state_name(ChannelState s);

struct ChannelLevel {
    unsigned channel = 0;  // 1-based, as extract numbers them
    int dif_channel = 0, half = 0;
    ChannelState state = ChannelState::absent;
    uint64_t samples = 0;        // samples measured (error codes left out)
    uint64_t error_samples = 0;  // samples equal to the error code
    double peak_dbfs = 0;        // -inf (written as null) for digital silence
    double rms_dbfs = 0;
};

struct SegmentTiming {
    uint64_t samples = 0;               // per channel, as the frames' counts add up
    double duration_seconds = 0;        // frames x the exact frame duration
    double effective_rate = 0;          // samples / duration
    double drift_ms_per_hour = 0;       // of the audio against its nominal rate; negative: short
    double drift_ms = 0;                // over the segment
    double drift_samples = 0;           // the same in samples at the nominal rate
    bool counts_follow_locked = false;  // every count a locked one, no drift beyond the sequence
    // "locked", "unlocked", "marked unlocked, follows the locked sequence",
    // "marked locked, off the locked sequence", or "none" without audio.
    std::string lock;
};

struct Segment {
    unsigned index = 0;
    uint64_t first_frame = 0, last_frame = 0;
    uint64_t offset = 0;  // of the first frame
    std::string first_timecode, last_timecode;
    uint8_t dsf = 0;
    uint32_t rate = 0;  // of the first half with audio; 0 without audio
    unsigned bits = 0, channels = 0;
    bool locked = false;
    std::vector<HalfSettings> halves;  // two per DIF channel, in frame order
    uint64_t frames_without_audio = 0;
    // Some frame's count is out of range or breaks the locked sequence.
    bool count_faults = false;
    SegmentTiming timing;
    std::vector<ChannelLevel> levels;
    uint64_t frames() const { return last_frame - first_frame + 1; }
};

// Counts of one DIF channel's DIF sequence over the file.
struct ErrorCell {
    int dif_channel = 0, sequence = 0, half = 0;
    uint64_t error_samples = 0;    // samples equal to the error code
    uint64_t error_blocks = 0;     // audio blocks holding only error codes
    uint64_t repeated_blocks = 0;  // audio blocks repeating one non-zero value
    uint64_t zero_blocks = 0;      // all-zero audio blocks in frames with sound
    uint64_t frames = 0;           // frames in which any of these is non-zero
};

struct ErrorTotals {
    uint64_t error_samples = 0, error_blocks = 0, repeated_blocks = 0, zero_blocks = 0;
};

struct ErrorMap {
    std::vector<ErrorCell> cells;  // only places with something, by DIF channel then sequence
    ErrorTotals even, odd;         // over even- and odd-numbered DIF sequences
    // "even only", "odd only", "both", or "none": where the error-code
    // samples and repeated blocks lie. One-sided damage points at one
    // playback head (a clog) rather than at the tape.
    std::string split;
};

struct TimeSummary {
    std::string first_timecode, last_timecode;
    uint64_t frames_with_timecode = 0;
    uint64_t timecode_jumps = 0, timecode_repeats = 0;
    std::string first_recorded, last_recorded;  // recording date and time
    std::vector<FrameRun> recording_starts, recording_ends;
};

// One finding in one frame, at its place (-1: not tied to one).
struct FrameFinding {
    std::string name;
    int dif_channel = -1, half = -1, sequence = -1, block = -1;
    uint32_t count = 0;  // samples or blocks concerned, where it makes sense
    uint32_t value = 0;  // a number the finding concerns, e.g. the AF_SIZE found
};

// Per frame: what the CSV, XML and frame-by-frame JSON writers need.
struct FrameRecord {
    uint64_t index = 0, offset = 0;
    int status = 0;  // DVS_OK, DVS_BAD, DVS_TRUNCATED
    std::string problem;
    unsigned segment = 0;
    std::optional<Timecode> timecode;
    bool timecode_jump = false, timecode_repeat = false;
    std::optional<RecordingDateTime> recorded;
    bool rec_start = false, rec_end = false;
    unsigned channels = 0;
    uint32_t samples = 0;  // per channel
    uint32_t rate = 0;
    bool locked = false;
    uint32_t error_samples = 0, error_blocks = 0, error_blocks_even = 0;
    uint32_t repeated_blocks = 0, zero_blocks = 0;
    // Error-code blocks per DIF sequence of the frame (index: DIF channel * 12 + sequence).
    std::array<uint8_t, 48> error_blocks_in = {};
    bool no_pack_aud = false;             // no AAUX pack, though subcode or VAUX packs are there
    bool no_sourceorcontrol_aud = false;  // AAUX packs, but no source and no source control pack
    bool full_conceal_aud = false;        // every audio sample is an error code
    std::vector<FrameFinding> findings;   // in the order found
};

struct FileInfo {
    std::string path;
    uint64_t size = 0;  // bytes; 0 for a pipe
    int video_format = 1, detected_video_format = 1;
    std::string profile_name, profile_short_name, why;
    uint8_t dsf = 0;
    unsigned dif_channels = 1;
    uint32_t frame_size = 0;
    PackLayout layout = PackLayout::iec61834;
    // The exact duration of a frame as a fraction of a second.
    uint32_t frame_num = 1, frame_den = 25;
    // Frames per second of the timecode: 25 or 30.
    unsigned timecode_fps = 25;
    // Frames per timecode step: 2 for 720-line frames of two DIF channels,
    // which are half a video frame each.
    unsigned frames_per_timecode = 1;
};

struct Report {
    FileInfo file;
    uint64_t frames = 0, bad_frames = 0, truncated_frames = 0;
    double duration_seconds = 0;
    unsigned channels = 0;  // of the widest segment
    std::vector<Segment> segments;
    std::vector<ReportFinding> findings;  // by severity (errors first), then first frame
    ErrorMap error_map;
    TimeSummary time;
    std::vector<std::string> notes;
    // The worst severity of any finding; nullopt when there is none.
    std::optional<Severity> worst() const;
    size_t count(Severity s) const;
};

// The inputs of one frame.
struct FrameInput {
    uint64_t index = 0, offset = 0;
    int status = 0;
    std::string_view problem;
    const FrameAudio *audio = nullptr;
    std::span<const uint8_t> bytes;  // the frame as read, for subcode and VAUX
};

class Analysis {
  public:
    explicit Analysis(FileInfo file);
    // Adds the next frame in stream order and returns its record; the
    // reference stays valid until the next call.
    const FrameRecord &add(const FrameInput &in);
    Report finish();

  private:
    void start_segment(const FrameRecord &r, const std::vector<HalfSettings> &settings);
    void close_segment();
    void note(const std::string &name, int dif_channel, int half, uint64_t count, int sequence = -1,
              int block = -1, uint32_t value = 0);
    void scan_half(const HalfAudio &h, int dif_channel, int half, unsigned first_channel);

    FileInfo file_;
    Report report_;
    FrameRecord rec_;
    std::vector<HalfSettings> current_;
    bool have_segment_ = false;
    struct Acc {
        uint64_t samples = 0;
        int64_t max_dev_num = 0, min_dev_num = 0;  // deviation x frame_den, samples
        bool locked_counts = true;
        bool any_locked = false, any_unlocked = false;
        std::vector<uint64_t> level_samples, level_errors;
        std::vector<double> level_sq;
        std::vector<int32_t> level_peak;
        uint64_t frames_with_audio = 0;
    } acc_;
    std::map<std::tuple<std::string, int, int>, ReportFinding> found_;
    std::map<std::pair<int, int>, ErrorCell> cells_;
    std::vector<uint8_t> block_of_;  // per sample index: sequence * 9 + block
    uint8_t block_of_dsf_ = 255;
    std::optional<Timecode> last_tc_;
    bool any_audio_ = false;
};

// The kind of a finding by name (the reader's fault names and the
// analysis' own); unknown names are warnings.
FindingKind finding_kind(const std::string &name);
// Every kind the analysis can report, for documentation and tests.
std::span<const FindingKind> finding_kinds();

// dBFS of a level relative to full scale 32768; -inf for 0.
double dbfs(double level);

}  // namespace dvtool
