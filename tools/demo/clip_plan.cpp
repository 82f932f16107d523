/*
 * Turns option texts into segments, audio modes, faults, time codes and dates, and judges whether
 * a mode fits a DV format. The parsers look at one text each and throw usage_error for one they
 * cannot use. Whether the settings of a mode agree with each other and with the format is left to
 * mode_problem(), which returns the reason as a string, empty when there is none. A segment begins
 * as a copy of the previous segment's mode, and its keys are changes that apply_mode_key() makes
 * from left to right. mode_channels() and mode_slot_map() settle what a mode leaves open.
 */
#include "demo/clip_plan.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/tool_error.h"
#include "dv/profiles.h"

namespace dvtool {
namespace {

// `what` opens the error sentence, so it is a noun phrase such as "the drift rate".
uint64_t number_or_throw(const std::string &text, uint64_t lo, uint64_t hi,
                         const std::string &what) {
    uint64_t v = 0;
    if (!parse_uint(text, lo, hi, v))
        throw usage_error(what + " must be a whole number from " + std::to_string(lo) + " to " +
                          std::to_string(hi) + ", not '" + text + "'");
    return v;
}

// A sample value: decimal, or hexadecimal with 0x (-0x800 too).
bool parse_sample_value(const std::string &text, int32_t &out) {
    // strtol() would read an empty text as 0 with *end at the terminator, and the test below would
    // let it through.
    if (text.empty()) return false;
    char *end = nullptr;
    // Base 0 takes the base from the prefix, so a leading 0 means octal: 010 is 8.
    const long v = std::strtol(text.c_str(), &end, 0);
    // The range joins the signed and the unsigned way of writing 16 bits: 0xFFFF is kept as 65535,
    // not turned into -1. A number too large for long comes back as the limit of long and fails
    // here too.
    if (*end != '\0' || v < -32768 || v > 65535) return false;
    out = static_cast<int32_t>(v);
    return true;
}

const char *format_name(int video_format) {
    switch (video_format) {
        case 1:
            return "IEC 61834 25 Mb/s";
        case 2:
            return "SMPTE 314M 25 Mb/s";
        case 3:
            return "SMPTE 314M 50 Mb/s";
        default:
            return "SMPTE 370M 100 Mb/s";
    }
}

// All three conditions count: format 1 with 12 bits at 48000 Hz is false here, and mode_problem()
// refuses that mode before it asks.
bool twelve_bit_stream(const format_rules &f, const audio_mode &m) {
    return f.video_format == 1 && m.twelve_bit && m.rate == 32000;
}

std::string slot_name(int d, int s) { return std::to_string(d) + "." + std::to_string(s); }

}  // namespace

// parse_signal() compares its input with these names, so changing one changes what the option
// accepts. With no default label, the compiler can warn when a new kind is missing from the
// switch.
const char *signal_name(signal_kind k) {
    switch (k) {
        case signal_kind::tone:
            return "tone";
        case signal_kind::sweep:
            return "sweep";
        case signal_kind::noise:
            return "noise";
        case signal_kind::silence:
            break;
    }
    return "silence";
}

// The names are also the words parse_fault() accepts before the first colon.
const char *fault_name(fault_kind k) {
    switch (k) {
        case fault_kind::error_code:
            return "error-code";
        case fault_kind::repeated_value:
            return "repeated-value";
        case fault_kind::no_source_pack:
            return "no-source-pack";
        case fault_kind::no_control_pack:
            return "no-control-pack";
        case fault_kind::af_size:
            return "af-size";
        case fault_kind::tf1:
            break;
    }
    return "tf1";
}

const char *sequence_choice_name(sequence_choice s) {
    return s == sequence_choice::even ? "even" : s == sequence_choice::odd ? "odd" : "all";
}

// Word length, channels, slots and signal are left out: modes that differ only in those have the
// same clock.
bool audio_mode::same_clock(const audio_mode &o) const {
    return rate == o.rate && unlocked == o.unlocked && drift == o.drift &&
           drift_rate == o.drift_rate;
}

signal_kind parse_signal(const std::string &text) {
    for (signal_kind k :
         {signal_kind::tone, signal_kind::sweep, signal_kind::noise, signal_kind::silence})
        if (text == signal_name(k)) return k;
    throw usage_error("the signal must be tone, sweep, noise or silence, not '" + text + "'");
}

double parse_level(const std::string &text) {
    char *end = nullptr;
    const double db = std::strtod(text.c_str(), &end);
    // Written as a negated range so that "nan", which strtod() accepts, is refused: each
    // comparison with it is false.
    if (text.empty() || *end != '\0' || !(db >= -96.0 && db <= 0.0))
        throw usage_error("the level must be a number of dBFS from -96 to 0, not '" + text + "'");
    // An amplitude factor, not a power: 0 dBFS gives 1.0 and -20 gives 0.1.
    return std::pow(10.0, db / 20.0);
}

std::vector<uint32_t> parse_muted_channels(const std::string &text) {
    std::vector<unsigned> list;
    // The empty list replaces the one inherited from the previous segment, which is how a segment
    // unmutes channels.
    if (text == "none") return {};
    if (!parse_channel_list(text, list))
        throw usage_error("mute takes channels numbered from 1, as in 3,4 or 3-4, or none, not '" +
                          text + "'");
    // The list counts from 0, unlike the text: channel 8 is 7 here and passes, channel 9 is 8 and
    // is refused.
    for (unsigned c : list)
        if (c >= 8)
            throw usage_error("there are 8 channels at most, so '" + text + "' names one too many");
    return {list.begin(), list.end()};
}

void parse_slots(const std::string &text, int32_t map[4][4]) {
    // Cleared first, so the slots named replace an inherited map instead of adding to it.
    for (int d = 0; d < 4; ++d)
        for (int s = 0; s < 4; ++s) map[d][s] = 0;
    for (const std::string &item : split_list(text, ',')) {
        if (item.size() != 3 || item[1] != '.' || item[0] < '0' || item[0] > '3' || item[2] < '0' ||
            item[2] > '3')
            throw usage_error("a slot is DIF channel.slot, each 0 to 3 (e.g. 0.2), not '" + item +
                              "' in '" + text + "'");
        // "0.2" marks map[0][2]. A marked slot is 1, which is how a repeated one is noticed.
        int32_t &e = map[item[0] - '0'][item[2] - '0'];
        if (e) throw usage_error("slot " + item + " is named twice in '" + text + "'");
        e = 1;
    }
}

// False means only that the key is unknown, so that parse_segment() can list the keys it takes; a
// known key with a bad value throws. A null value means there was no "=", while "rate=" arrives as
// an empty string and is refused as a rate.
bool apply_mode_key(const std::string &key, const std::string *value, audio_mode &m) {
    auto need = [&](bool wanted) {
        if (wanted && !value) throw usage_error("'" + key + "' needs a value (" + key + "=...)");
        if (!wanted && value) throw usage_error("'" + key + "' takes no value");
    };
    if (key == "rate") {
        need(true);
        if (*value != "32000" && *value != "44100" && *value != "48000")
            throw usage_error("the rate must be 32000, 44100 or 48000 Hz, not '" + *value + "'");
        m.rate = static_cast<uint32_t>(std::stoul(*value));
    } else if (key == "12bit" || key == "16bit") {
        need(false);
        m.twelve_bit = key == "12bit";
    } else if (key == "locked" || key == "unlocked") {
        need(false);
        m.unlocked = key == "unlocked";
        // A locked clock cannot drift, so an inherited drift is dropped; the drift key in turn
        // sets unlocked. The later key wins: "drift=libdv:locked" ends locked without drift,
        // "locked:drift=libdv" ends unlocked with it.
        if (!m.unlocked) m.drift = drift_kind::none;
    } else if (key == "channels") {
        need(true);
        m.channels = static_cast<uint32_t>(number_or_throw(*value, 1, 8, "channels"));
    } else if (key == "slots") {
        need(true);
        // The channel count is not touched: if channels=2 is inherited, slots=0.0 alone names one
        // channel, and mode_problem() reports the mismatch.
        m.auto_slots = *value == "auto";
        if (!m.auto_slots) parse_slots(*value, m.slot_map);
    } else if (key == "signal") {
        need(true);
        m.signal = parse_signal(*value);
    } else if (key == "level") {
        need(true);
        m.level = parse_level(*value);
    } else if (key == "mute") {
        need(true);
        m.muted = parse_muted_channels(*value);
    } else if (key == "drift") {
        need(true);
        if (*value == "none") {
            // Leaves unlocked as it was: audio may be unlocked and still not drift.
            m.drift = drift_kind::none;
        } else if (*value == "libdv") {
            m.drift = drift_kind::libdv;
            m.unlocked = true;
        } else {
            m.drift = drift_kind::rate;
            m.drift_rate =
                static_cast<uint32_t>(number_or_throw(*value, 1000, 100000, "the drift rate"));
            m.unlocked = true;
        }
    } else {
        return false;
    }
    return true;
}

segment parse_segment(const std::string &text, const segment &previous) {
    const std::vector<std::string> parts = split_list(text, ':');
    segment s;
    // Only the mode carries over; video_only and rec_start begin at their defaults in each
    // segment.
    s.mode = previous.mode;
    uint64_t frame = 0;
    if (!parse_uint(parts[0], 0, UINT32_MAX, frame))
        throw usage_error(
            "a segment starts with its first frame number, as in "
            "'3:rate=32000:12bit', not '" +
            text + "'");
    s.first_frame = frame;
    bool channels_given = false, slots_given = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string &p = parts[i];
        const size_t eq = p.find('=');
        // Without "=", eq is npos and the key is the whole part.
        const std::string key = p.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : p.substr(eq + 1);
        // The null pointer tells "12bit" from "12bit=", which has an empty value and is refused.
        const std::string *v = eq == std::string::npos ? nullptr : &value;
        try {
            if (key == "video-only" || key == "rec-start") {
                if (v) throw usage_error("'" + key + "' takes no value");
                (key == "video-only" ? s.video_only : s.rec_start) = true;
            } else if (!apply_mode_key(key, v, s.mode)) {
                throw usage_error("unknown key '" + key +
                                  "'; segments take rate, 12bit, 16bit, locked, unlocked, "
                                  "drift, channels, slots, signal, level, mute, video-only and "
                                  "rec-start");
            }
        } catch (const usage_error &e) {
            // The key's own message does not say which segment it came from, so it is thrown again
            // with the segment's text added.
            throw usage_error(std::string(e.what()) + " in segment '" + text + "'");
        }
        // Noted over the whole text, as channels and slots may come in either order and are
        // weighed against each other only after the last key.
        channels_given |= key == "channels";
        slots_given |= key == "slots";
    }
    // New channel count, old explicit slots: lay the new count out anew.
    if (channels_given && !slots_given) s.mode.auto_slots = true;
    return s;
}

void add_segment(std::vector<segment> &segments, const std::string &text) {
    // segments must not be empty: its last element supplies the mode to start from.
    segment s = parse_segment(text, segments.back());
    // A text for frame 0 replaces the lone first segment, after inheriting its mode; since the
    // size stays 1, a second such text replaces it again. Once another segment has been added, one
    // for frame 0 is appended like the rest. The order of the frame numbers is not checked here.
    if (s.first_frame == 0 && segments.size() == 1)
        segments[0] = s;
    else
        segments.push_back(s);
}

std::vector<segment_line> read_segment_file(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw tool_error(path + ": cannot read the segment file: " + std::strerror(errno));
    std::vector<segment_line> out;
    std::string line;
    // n counts blank and comment lines too, so it matches the line numbers an editor shows.
    for (unsigned n = 1; std::getline(in, line); ++n) {
        // A UTF-8 byte order mark, which some editors put at the start.
        if (n == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        // Trimming \r as well lets files with CRLF line ends work.
        const size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos) continue;
        const size_t e = line.find_last_not_of(" \t\r");
        out.push_back({line.substr(b, e - b + 1), path + " line " + std::to_string(n)});
    }
    // getline() ends the loop in the same way at the end of the file and on a read error; only
    // bad() tells them apart.
    if (in.bad())
        throw tool_error(path + ": cannot read the segment file: " + std::strerror(errno));
    return out;
}

fault_spec parse_fault(const std::string &text) {
    const std::vector<std::string> parts = split_list(text, ':');
    fault_spec f;
    f.text = text;
    bool known = false;
    // The kind is settled before the keys, because the branches below test f.kind to decide
    // whether a key applies.
    for (fault_kind k :
         {fault_kind::error_code, fault_kind::repeated_value, fault_kind::no_source_pack,
          fault_kind::no_control_pack, fault_kind::af_size, fault_kind::tf1})
        if (parts[0] == fault_name(k)) {
            f.kind = k;
            known = true;
        }
    if (!known)
        throw usage_error("unknown fault '" + parts[0] +
                          "'; the faults are error-code, repeated-value, no-source-pack, "
                          "no-control-pack, af-size and tf1");
    // A key that does not belong to the kind falls through to the last branch, so "tf1:seq=even"
    // is told that a tf1 fault takes no key 'seq'.
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string &p = parts[i];
        const size_t eq = p.find('=');
        if (eq == std::string::npos)
            throw usage_error("'" + p + "' in fault '" + text + "' needs a value (key=value)");
        const std::string key = p.substr(0, eq), value = p.substr(eq + 1);
        const std::string where = " in fault '" + text + "'";
        if (key == "frames") {
            const size_t dash = value.find('-');
            uint64_t a = 0, b = 0;
            if (!parse_uint(value.substr(0, dash), 0, UINT32_MAX, a) ||
                (dash != std::string::npos &&
                 !parse_uint(value.substr(dash + 1), 0, UINT32_MAX, b)))
                throw usage_error("frames are FIRST or FIRST-LAST, not '" + value + "'" + where);
            // A single number is a range of one frame: frames=7 sets first and last to 7, both
            // inclusive.
            if (dash == std::string::npos) b = a;
            if (b < a) throw usage_error("frames " + value + " end before they start" + where);
            f.first_frame = a;
            f.last_frame = b;
        } else if (key == "dif") {
            // Starts from no channels, so the list replaces the default. "0,2" gives bits 0 and 2,
            // a mask of 5.
            f.dif_channels = 0;
            for (const std::string &d : split_list(value, ',')) {
                if (d.size() != 1 || d[0] < '0' || d[0] > '3')
                    throw usage_error("DIF channels are 0 to 3, not '" + d + "'" + where);
                f.dif_channels |= 1u << (d[0] - '0');
            }
        } else if (key == "seq" && f.kind != fault_kind::tf1 && f.kind != fault_kind::af_size) {
            if (value == "even")
                f.sequences = sequence_choice::even;
            else if (value == "odd")
                f.sequences = sequence_choice::odd;
            else if (value == "all")
                f.sequences = sequence_choice::all;
            else
                throw usage_error("seq must be even, odd or all, not '" + value + "'" + where);
        } else if (key == "value" && f.kind == fault_kind::repeated_value) {
            int32_t v = 0;
            if (!parse_sample_value(value, v))
                throw usage_error(
                    "the value must be a sample from -32768 to 65535 (0x... in "
                    "hexadecimal), not '" +
                    value + "'" + where);
            // 0x8000 arrives as 32768 and -0x8000 as -32768; both are the same 16 bits, the error
            // code, so both are refused.
            if (v == 0 || v == 0x8000 || v == -32768)
                throw usage_error("a repeated value of " + value +
                                  " is silence or the error code, not a repeated-value fault" +
                                  where);
            f.value = v;
        } else if (key == "samples" && f.kind == fault_kind::af_size) {
            f.samples = static_cast<uint32_t>(number_or_throw(value, 1, 1944, "samples"));
        } else {
            throw usage_error("a " + parts[0] + " fault takes no key '" + key + "'" + where);
        }
    }
    return f;
}

timecode parse_timecode(const std::string &text) {
    const std::vector<std::string> p = split_list(text, ':');
    uint64_t h = 0, m = 0, s = 0, f = 0;
    // The count of parts comes first, as it guards p[0] to p[3]. Frames go up to 29 whatever the
    // system, because the frame rate is not known here.
    if (p.size() != 4 || !parse_uint(p[0], 0, 23, h) || !parse_uint(p[1], 0, 59, m) ||
        !parse_uint(p[2], 0, 59, s) || !parse_uint(p[3], 0, 29, f))
        throw usage_error(
            "a time code is HH:MM:SS:FF (hours 0 to 23, frames 0 to 24 or 29), not '" + text + "'");
    return {static_cast<unsigned>(h), static_cast<unsigned>(m), static_cast<unsigned>(s),
            static_cast<unsigned>(f)};
}

date_time parse_date_time(const std::string &text) {
    const std::string why =
        "a recording date is YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS with a year "
        "from 1950 to 2099, not '" +
        text + "'";
    // With the length fixed at 10 or 19, the characters and pieces taken by position below exist.
    if (text.size() != 10 && text.size() != 19) throw usage_error(why);
    uint64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text[4] != '-' || text[7] != '-' || !parse_uint(text.substr(0, 4), 1950, 2099, y) ||
        !parse_uint(text.substr(5, 2), 1, 12, mo) || !parse_uint(text.substr(8, 2), 1, 31, d))
        throw usage_error(why);
    // Looked at only in the long form; a date alone keeps the time 00:00:00.
    if (text.size() == 19 &&
        ((text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':' ||
         !parse_uint(text.substr(11, 2), 0, 23, h) || !parse_uint(text.substr(14, 2), 0, 59, mi) ||
         !parse_uint(text.substr(17, 2), 0, 59, s)))
        throw usage_error(why);
    static const unsigned kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year by the last test although 100 divides it; 2023 is not.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // kDays allows February 29 days, so 2023-02-29 passes the first test and is caught by the
    // second.
    if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap))
        throw usage_error("there is no day " + text.substr(0, 10));
    return {static_cast<int>(y),      static_cast<unsigned>(mo), static_cast<unsigned>(d),
            static_cast<unsigned>(h), static_cast<unsigned>(mi), static_cast<unsigned>(s)};
}

std::pair<uint64_t, std::string> parse_frame_assignment(const std::string &text,
                                                        const char *option) {
    // Only the first "=" divides, so the value may hold more of them: "12=a=b" gives frame 12 and
    // "a=b". The value may also be empty; judging it is left to the caller.
    const size_t eq = text.find('=');
    uint64_t frame = 0;
    if (eq == std::string::npos || !parse_uint(text.substr(0, eq), 1, UINT32_MAX, frame))
        throw usage_error(std::string(option) + " takes FRAME=VALUE with a frame from 1, not '" +
                          text + "'");
    return {frame, text.substr(eq + 1)};
}

// A count that was given wins, then the number of marked slots, then the most the format carries.
// An explicit map with nothing marked gives 0, which mode_problem() refuses.
uint32_t mode_channels(const format_rules &f, const audio_mode &m) {
    if (m.channels) return m.channels;
    if (!m.auto_slots) {
        uint32_t n = 0;
        for (const auto &row : m.slot_map)
            for (int32_t e : row) n += e == 1;
        return n;
    }
    return max_channels(f.video_format, twelve_bit_stream(f, m));
}

void mode_slot_map(const format_rules &f, const audio_mode &m, int32_t map[4][4]) {
    for (int d = 0; d < 4; ++d)
        for (int s = 0; s < 4; ++s) map[d][s] = m.auto_slots ? 0 : m.slot_map[d][s];
    if (!m.auto_slots) return;
    // The library's automatic layout: the 12-bit mode fills DIF channel 0's
    // first-half pair, then its second; the 16-bit formats fill slot 0 and 2
    // (the two halves) of DIF channel 0, then of DIF channel 1, and so on.
    const uint32_t n = mode_channels(f, m);
    if (twelve_bit_stream(f, m)) {
        for (uint32_t i = 0; i < n && i < 4; ++i) map[0][i] = 1;
        return;
    }
    // Four channels go to map[0][0], map[0][2], map[1][0] and map[1][2]. The bound of 8 keeps i /
    // 2 within the four rows, even for a count mode_problem() has not passed.
    for (uint32_t i = 0; i < n && i < 8; ++i) map[i / 2][2 * (i % 2)] = 1;
}

// The first rule broken is the one reported, so the order of the tests decides which sentence the
// user sees.
std::string mode_problem(const format_rules &f, const audio_mode &m) {
    const std::string fmt = format_name(f.video_format);
    const std::string rate = std::to_string(m.rate) + " Hz";
    if (f.video_format != 1) {
        if (m.rate != 48000) return fmt + " carries 48000 Hz audio only, not " + rate;
        if (m.twelve_bit)
            return "12-bit audio is a mode of IEC 61834 25 Mb/s at 32000 Hz, which " + fmt +
                   " does not have";
        // Tested before unlocked because the drift key sets unlocked as well; the other way round,
        // a user who asked for drift would be told only about the lock.
        if (m.drift != drift_kind::none) return fmt + " audio is always locked, so it cannot drift";
        if (m.unlocked) return fmt + " audio is always locked";
    }
    if (m.twelve_bit && m.rate != 32000)
        return "12-bit audio is carried at 32000 Hz only, not at " + rate;
    const bool twelve = twelve_bit_stream(f, m);
    const uint32_t most = max_channels(f.video_format, twelve);
    const uint32_t n = mode_channels(f, m);
    if (n < 1 || n > most)
        return fmt + " carries " + std::to_string(most) + " channel" + (most > 1 ? "s" : "") +
               (f.video_format == 1
                    ? twelve ? " of 12-bit audio" : " of 16-bit audio (4 at 32000 Hz 12-bit)"
                    : "") +
               " at most, not " + std::to_string(n);
    if (!m.auto_slots) {
        uint32_t set = 0;
        for (int d = 0; d < 4; ++d)
            for (int s = 0; s < 4; ++s) {
                if (m.slot_map[d][s] != 1) continue;
                ++set;
                if (s % 2 == 1 && !twelve)
                    return "slot " + slot_name(d, s) +
                           " holds the second channel of a 12-bit pair, which only the 12-bit "
                           "mode has";
                // s is odd here, so s - 1 is the first slot of the same pair and cannot fall below
                // 0.
                if (s % 2 == 1 && m.slot_map[d][s - 1] != 1)
                    return "slot " + slot_name(d, s) +
                           " is the second of a 12-bit pair and "
                           "needs slot " +
                           slot_name(d, s - 1) + " as well";
                // How many DIF channels, counted from 0, carry audio: 1 for formats 1 and 2, 2 for
                // format 3, otherwise 4.
                const unsigned dif = f.video_format == 1 || f.video_format == 2 ? 1
                                     : f.video_format == 3                      ? 2
                                                                                : 4;
                if (static_cast<unsigned>(d) >= dif)
                    return fmt + " carries audio in DIF channel" + (dif > 1 ? "s 0 to " : " ") +
                           std::to_string(dif - 1) + " only, not in " + std::to_string(d) +
                           " (slot " + slot_name(d, s) + ")";
            }
        // These differ only when a channel count was given; otherwise mode_channels() counted the
        // same map.
        if (set != n)
            return "the slots name " + std::to_string(set) + " channel" + (set == 1 ? "" : "s") +
                   " but the mode has " + std::to_string(n);
    }
    for (uint32_t c : m.muted)
        if (c >= n)
            return "channel " + std::to_string(c + 1) + " is muted but there are only " +
                   std::to_string(n);
    if (m.drift == drift_kind::libdv && (f.dsf != 1 || m.rate != 48000))
        return "the libdv drift (1919 samples in every 25th frame) is a pattern of 625/50 "
               "48000 Hz audio";
    if (m.drift == drift_kind::rate) {
        // The counts of a recorder clocked at drift_rate lie next to its mean.
        const double fps = f.dsf ? 25.0 : 30000.0 / 1001.0;
        // For example, 48000 Hz at 30000/1001 frames per second gives 1601.6, so frames hold 1601
        // or 1602 samples, and both counts have to be within the limits.
        const double mean = m.drift_rate / fps;
        // The limits are those of the nominal rate, not of drift_rate: the stream still declares
        // m.rate, and its frames have to fit that.
        const uint32_t lo = min_samples(f.dsf, m.rate), hi = max_samples(f.dsf, m.rate);
        if (std::floor(mean) < lo || std::ceil(mean) > hi)
            return "a clock of " + std::to_string(m.drift_rate) + " Hz gives about " +
                   std::to_string(static_cast<unsigned>(mean)) +
                   " samples per frame, outside the " + std::to_string(lo) + " to " +
                   std::to_string(hi) + " that " + (f.dsf ? "625/50 " : "525/60 ") + rate +
                   " frames carry";
    }
    return "";
}

}  // namespace dvtool
