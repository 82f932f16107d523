// What `dvmux demo` is asked to make: the audio mode of each stretch of the
// clip (a timeline of segments, as a tape recorded in several sessions has
// them), the faults to write into chosen frames after the library's call,
// and the time code and recording date packs. The parser turns the
// command's option texts into these records; the rules say in one sentence
// why a DV format cannot carry a mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dv/dv_geometry.h"

namespace dvtool {

enum class signal_kind { tone, sweep, noise, silence };
const char *signal_name(signal_kind k);

// How the per-frame sample counts of an unlocked clip are chosen.
enum class drift_kind {
    none,   // the nominal rate
    rate,   // the counts of a recorder whose clock runs at drift_rate Hz
    libdv,  // 625/50 48 kHz: 1920 samples, but 1919 in every 25th frame
};

// The audio of one stretch of frames.
struct audio_mode {
    uint32_t rate = 48000;
    bool twelve_bit = false;
    bool unlocked = false;
    uint32_t channels = 0;        // 0: every channel the format carries in this mode
    bool auto_slots = true;       // the library lays the channels out
    int32_t slot_map[4][4] = {};  // when !auto_slots: 1 where an input channel goes
    drift_kind drift = drift_kind::none;
    uint32_t drift_rate = 0;  // Hz, with drift_kind::rate
    signal_kind signal = signal_kind::tone;
    double level = 0.25;                         // peak amplitude, full scale 1 (0.25: -12.04 dBFS)
    std::vector<uint32_t> muted;                 // input channels (from 0) sent as digital silence
    bool same_clock(const audio_mode &o) const;  // rate, lock mode and drift agree
    // 44.1 kHz audio and drifting audio are always unlocked.
    bool is_unlocked() const { return unlocked || rate == 44100 || drift != drift_kind::none; }
};

// A stretch of frames from first_frame up to the next segment's first frame.
struct segment {
    uint64_t first_frame = 0;
    bool video_only = false;  // no audio: TF1 1, the audio blocks as the video encoder left them
    bool rec_start = false;   // a recording starts here (REC ST 0 in the control packs)
    audio_mode mode;
};

enum class fault_kind {
    error_code,       // whole audio blocks of error-code samples (0x8000, or 0x800 at 12 bits)
    repeated_value,   // whole audio blocks of one repeated sample value
    no_source_pack,   // AAUX source packs (0x50) removed
    no_control_pack,  // AAUX source control packs (0x51) removed
    af_size,          // AF_SIZE of the source packs claims another sample count
    tf1,              // TF1 of the header block says the opposite of the packs
};
const char *fault_name(fault_kind k);  // "error-code", as the option takes it

enum class sequence_choice { all, even, odd };
const char *sequence_choice_name(sequence_choice s);

struct fault_spec {
    fault_kind kind = fault_kind::error_code;
    uint64_t first_frame = 0;
    uint64_t last_frame = UINT64_MAX;  // UINT64_MAX: to the end of the clip
    unsigned dif_channels = 0;         // bit d for DIF channel d; 0: every one carrying audio
    sequence_choice sequences = sequence_choice::all;
    std::optional<int32_t> value;     // repeated_value: the sample (16-bit, or 12-bit code)
    std::optional<uint32_t> samples;  // af_size: the per-channel count the packs claim
    std::string text;                 // as given, for messages
};

struct timecode {
    unsigned hours = 0, minutes = 0, seconds = 0, frames = 0;
};

// A calendar date and time of day, as the recording date and time packs
// carry them (years 2000 to 2099 and 1950 to 1999 in two digits).
struct date_time {
    int year = 2000;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct time_plan {
    timecode start;
    std::vector<std::pair<uint64_t, timecode>> jumps;  // from this frame on, go on from this value
    std::optional<date_time> date;                     // recording date and time packs, when set
    std::vector<std::pair<uint64_t, date_time>> date_jumps;
};

struct clip_plan {
    std::vector<segment> segments;  // sorted, the first at frame 0
    std::vector<fault_spec> faults;
    time_plan times;
};

// Parsers. Each throws usage_error with one sentence naming the text.
// "3:rate=32000:12bit:channels=4": the segment starting at frame 3, its mode
// the previous segment's with the keys applied.
segment parse_segment(const std::string &text, const segment &previous);
// Adds a segment given as text to a timeline that starts with the base
// segment of the command's options: a segment at frame 0 changes the base.
void add_segment(std::vector<segment> &segments, const std::string &text);
// One segment per line; '#' starts a comment, blank lines are skipped.
struct segment_line {
    std::string text, origin;  // origin: "FILE line N", for messages
};
std::vector<segment_line> read_segment_file(const std::string &path);
// "error-code:frames=10-19:dif=0:seq=even".
fault_spec parse_fault(const std::string &text);
// "HH:MM:SS:FF".
timecode parse_timecode(const std::string &text);
// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS" (also with a space).
date_time parse_date_time(const std::string &text);
// "FRAME=VALUE" as --timecode-jump and --date-jump take it.
std::pair<uint64_t, std::string> parse_frame_assignment(const std::string &text,
                                                        const char *option);
// "0.0,0.2,1.0": DIF channel.slot of each input channel, in input order.
void parse_slots(const std::string &text, int32_t map[4][4]);
// "-12" (dBFS, -96 to 0) to a peak amplitude.
double parse_level(const std::string &text);
signal_kind parse_signal(const std::string &text);
// Channels to mute, numbered from 1 ("3,4", "3-4"), returned from 0;
// "none" gives none.
std::vector<uint32_t> parse_muted_channels(const std::string &text);

// Applies a segment key ("rate=44100", "12bit", ...) to a mode; false when
// the key is not a mode key.
bool apply_mode_key(const std::string &key, const std::string *value, audio_mode &mode);

// What a DV format carries. video_format 1 to 5 as dvmux.h numbers them;
// dsf 0 525/60, 1 625/50.
struct format_rules {
    int video_format = 1;
    uint8_t dsf = 1;
    unsigned dif_channels = 1;  // DIF channel blocks in one audio period
};
// The channel count a mode ends up with (channels, or the format's most).
uint32_t mode_channels(const format_rules &f, const audio_mode &m);
// Fills map with the slot map the mode uses: its own, or the library's
// automatic layout for the format.
void mode_slot_map(const format_rules &f, const audio_mode &m, int32_t map[4][4]);
// Empty when the format carries the mode; else one sentence saying why not,
// e.g. "SMPTE 314M 25 Mb/s carries 48000 Hz audio only, not 44100 Hz".
std::string mode_problem(const format_rules &f, const audio_mode &m);

}  // namespace dvtool
