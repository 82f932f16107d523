// The timeline page of `dvmux probe --html`: one self-contained HTML file
// (inline SVG, CSS and a small script, nothing fetched) that draws the audio
// side of a DV file as lanes over time, one lane per DIF channel and half.
//
// Two steps. A TimelineBuilder takes the file's frames one by one, in stream
// order, as plain per-frame facts (FrameFacts) and folds them into at most
// kMaxColumns time columns: it starts with one frame per column and, when
// the columns are full, merges neighbours pairwise and doubles the frames per
// column, so memory stays flat however long the tape is and the length need
// not be known in advance. finish() gives the Timeline, the renderer's whole
// input; render_timeline_html() turns it into the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dvreport::html {

constexpr size_t kMaxColumns = 1200;

enum class Severity : uint8_t { info, warning, error };
const char *severity_name(Severity s);  // "info", "warning", "error"

// The audio settings of one half in one frame; channels 0: no audio there.
struct HalfSettings {
    uint8_t channels = 0;  // 1, or 2 for a 12-bit pair
    uint8_t bits = 0;      // 16 or 12
    uint32_t rate = 0;     // Hz
    bool locked = false;
    bool operator==(const HalfSettings &) const = default;
};
// "48 kHz 16-bit locked", "32 kHz 12-bit pair unlocked", "no audio".
std::string settings_text(const HalfSettings &s);

// What one DIF channel half held in one frame.
struct HalfFacts {
    uint8_t dif_channel = 0;
    uint8_t half = 0;
    HalfSettings settings;
    uint32_t samples = 0;        // per channel in this frame
    double nominal = 0;          // per channel the rate gives for one frame (1601.6 ...)
    uint8_t packs_expected = 0;  // source packs (and control packs) a whole half has: 5 or 6
    uint8_t source_packs = 0, control_packs = 0;
    // Index 0: the half's even DIF sequences, 1: its odd ones.
    uint32_t error_samples[2] = {};    // samples equal to the error code
    uint32_t repeated_blocks[2] = {};  // audio blocks of one repeated value
    // Levels of each channel over the frame, error-code samples left out:
    // largest magnitude and sum of squares on a full scale of 1, and the
    // samples counted.
    float peak[2] = {};
    double sum_squares[2] = {};
    uint32_t level_samples[2] = {};
};

struct FrameFacts {
    uint64_t index = 0;
    uint64_t offset = 0;         // byte offset in the file
    std::string timecode;        // "hh:mm:ss:ff" (";" before the frames for drop frame), or empty
    bool record_start = false;   // a recording starts at this frame
    bool timecode_jump = false;  // the timecode does not follow the previous frame's
    std::vector<HalfFacts> halves;  // any order; a half missing from the frame is absent here
};

// A stretch of frames of one lane with the same settings.
struct Band {
    uint64_t first = 0, last = 0;
    HalfSettings settings;
};

// One lane's values per column; every vector has one entry per column.
struct Lane {
    uint8_t dif_channel = 0, half = 0;
    std::vector<Band> bands;  // in frame order, covering the frames the lane was seen in
    bool bands_cut = false;   // more changes than kMaxBands: the last band holds the rest
    // Error-code samples and repeated-value blocks as a share (0 to 1) of the
    // half's samples or audio blocks in the column's frames, [0] even and [1]
    // odd DIF sequences.
    std::vector<float> error_share[2], repeated_share[2];
    std::vector<uint32_t> frames_missing_packs;  // frames lacking a source or control pack
    // Samples per channel counted minus nominal, summed from the start of the
    // band, in milliseconds at the column's last frame with audio; NaN where
    // the column holds no audio.
    std::vector<float> drift_ms;
    uint8_t level_channels = 0;  // 1 or 2
    // dBFS per channel, NaN where there is no audio.
    std::vector<float> peak_db[2], rms_db[2];
};

// A stretch of frames in which no lane changes its settings.
struct Segment {
    uint64_t first = 0, last = 0;
    std::string text;  // the settings of every lane with audio, in words
};

struct Column {
    uint64_t first = 0, last = 0;  // frames
    std::string timecode_first, timecode_last;
};

struct Mark {
    enum Kind : uint8_t { record_start, timecode_jump } kind = record_start;
    uint64_t frame = 0;
    std::string timecode;       // at the frame
    std::string timecode_from;  // for a jump: the last one before it
};

struct Finding {
    Severity severity = Severity::info;
    std::string code;     // stable name, e.g. "error_code_samples"
    std::string place;    // "DIF 0 half 1, odd sequences", or empty for the whole frame
    std::string meaning;  // one sentence: what it means for playback
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // frame ranges, inclusive, ascending
    uint64_t frames = 0;                                // frames in all ranges
    uint64_t count = 0;                                 // samples, blocks or frames concerned
    uint64_t first_offset = 0;                          // byte offset of the first frame
    std::string first_timecode;                         // timecode of the first frame, or empty
};

struct Timeline {
    // Header.
    std::string file;     // as given; shown escaped
    std::string profile;  // e.g. "IEC 61834 25 Mb/s"
    std::string system;   // "525/60" or "625/50"
    double frame_seconds = 0;
    uint64_t frames = 0;
    std::vector<std::string> notes;
    std::string recorded;     // recording date and time, first to last, or empty
    std::string error_split;  // where error codes and repeated blocks lie, or empty
    // Time.
    uint64_t frames_per_column = 1;
    std::vector<Column> columns;
    bool has_timecode = false;
    std::vector<Mark> marks;
    // Audio.
    std::vector<Segment> segments;
    bool segments_cut = false;  // more than kMaxBands: the last one holds the rest
    std::vector<Lane> lanes;    // by DIF channel, then half
    std::vector<Finding> findings;
};

class TimelineBuilder {
  public:
    static constexpr size_t kMaxBands = 2000;
    // Frames in a row without a source pack in a half that still count as
    // lost packs in the band they lie in; a longer run is a band without
    // audio.
    static constexpr uint64_t kLostPacksRun = 5;
    explicit TimelineBuilder(size_t max_columns = kMaxColumns);

    // Frames in stream order.
    void add(const FrameFacts &frame);
    // The Timeline of everything added; header fields and findings are the
    // caller's to fill.
    Timeline finish();

  private:
    struct HalfCell {
        bool seen = false;
        uint32_t frames = 0;
        // By parity of the DIF sequence.
        uint64_t samples[2] = {}, errors[2] = {}, blocks[2] = {}, repeated[2] = {};
        uint32_t missing_packs = 0;
        bool has_drift = false;
        double drift_ms = 0;
        // By channel.
        float peak[2] = {};
        double sum_squares[2] = {};
        uint64_t level_samples[2] = {};
        void merge(const HalfCell &later);
    };
    struct Cell {
        uint64_t first = 0, last = 0;
        std::string timecode_first, timecode_last;
        std::vector<HalfCell> halves;  // by lane index
    };
    struct LaneState {
        uint8_t dif_channel = 0, half = 0;
        std::vector<Band> bands;
        bool cut = false;
        double drift_samples = 0;
        uint8_t level_channels = 1;
        uint64_t packless = 0, packless_first = 0;  // the current run of frames without packs
    };

    size_t max_columns_;
    uint64_t per_column_ = 1;
    std::vector<Cell> cells_;
    std::vector<LaneState> lanes_;
    std::vector<int> lane_of_;  // by DIF channel * 2 + half, -1 when not seen yet
    std::vector<Mark> marks_;
    bool has_timecode_ = false;
    std::string last_timecode_;
    std::vector<Segment> segments_;
    bool segments_cut_ = false;
    std::vector<HalfSettings> segment_settings_;  // by lane index, of the open segment
    uint64_t frames_ = 0;

    size_t lane_index(uint8_t dif_channel, uint8_t half);
    void fold();
};

// The page. Every string that comes from the file or the command line is
// escaped for where it lands.
std::string render_timeline_html(const Timeline &t);

// Text for an HTML element or a quoted attribute, in valid UTF-8 (bytes
// that are not become U+FFFD).
std::string html_escape(const std::string &s);
// A JSON string literal that is safe inside an HTML <script> element.
std::string script_json_string(const std::string &s);

}  // namespace dvreport::html
