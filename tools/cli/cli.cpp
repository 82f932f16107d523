/*
 * Runs the tool's subcommands and gives them shared helpers for messages, argument parsing and
 * progress display. A subcommand's work goes through run_subcommand, which records its name and
 * turns the exceptions it catches into a line on stderr and an exit status. That recorded name is
 * file-wide state which message_line reads, so say prefixes its text with it. The parsers return
 * false on bad text and leave the reporting to the caller.
 */
#include "cli/cli.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "cli/tool_error.h"

namespace dvtool {

const char *const kProgram = "dvmux";

namespace {

// Null until run_subcommand sets it, and message_line then prints the program name alone. Only the
// pointer is kept, so the name must outlive every later message.
const char *g_command = nullptr;  // the subcommand running, for messages

}  // namespace

std::string sentence(std::string m) {
    if (m.empty() || (m.back() != '.' && m.back() != '?' && m.back() != '!')) m += '.';
    return m;
}

std::string message_line(const std::string &message) {
    return std::string(kProgram) + (g_command ? std::string(" ") + g_command : std::string()) +
           ": " + sentence(message) + "\n";
}

// A dot before the last slash belongs to a directory, so "a.b/clip" has no extension, while
// "clip.AVI" gives "avi".
std::string file_extension(const std::string &path) {
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    // The cast matters because tolower is undefined for negative char values other than EOF.
    for (char &c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

std::string container_named_by(const std::string &path) {
    const std::string e = file_extension(path);
    if (e == "avi") return "AVI";
    if (e == "mov" || e == "qt") return "QuickTime";
    if (e == "mkv") return "Matroska";
    if (e == "mp4" || e == "m4v") return "MP4";
    return "";
}

std::string raw_dv_under_container_name(const std::string &path) {
    const std::string kind = container_named_by(path);
    if (kind.empty()) return "";
    return "warning: " + path + " is named as " + (kind == "AVI" || kind == "MP4" ? "an " : "a ") +
           kind +
           " file, but what was written is a raw DV stream, which players and tools that go by " +
           "the name may refuse; a .dv name says what it is";
}

void say(const std::string &message) { std::fputs(message_line(message).c_str(), stderr); }

// Returns the body's own status, 2 for a usage error, or 1 for a tool error or exhausted memory;
// other exceptions pass through to the caller.
int run_subcommand(const char *name, const std::function<int()> &body) {
    g_command = name;
    try {
        return body();
    } catch (const usage_error &e) {
        say(e.what());
        std::fprintf(stderr, "Try '%s %s --help'.\n", kProgram, name);
        return 2;
    } catch (const tool_error &e) {
        say(e.what());
        return 1;
    } catch (const std::bad_alloc &) {
        say("out of memory");
        return 1;
    }
}

bool parse_uint(const std::string &text, uint64_t lo, uint64_t hi, uint64_t &out) {
    // Nineteen digits reach at most 9999999999999999999, below 2^64, so the sum cannot wrap.
    // Leading zeros count toward the limit.
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// Turns one-based channels and ranges into zero-based indexes: "1,3-5" appends 0, 2, 3, 4. Order
// and duplicates are kept, and items before a bad one stay in out on failure.
bool parse_channel_list(const std::string &text, std::vector<unsigned> &out) {
    size_t at = 0;
    // Equality lets a trailing comma or empty text yield an empty item, which is refused.
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        const std::string item =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const size_t dash = item.find('-');
        char *end = nullptr;
        const unsigned long a = std::strtoul(item.c_str(), &end, 10);
        unsigned long b = a;
        if (item.empty() || end == item.c_str() || a == 0 || a > 64) return false;
        if (dash != std::string::npos) {
            // The first number must end exactly at the dash, so "1x-3" is refused.
            if (end != item.c_str() + dash) return false;
            const char *bs = item.c_str() + dash + 1;
            b = std::strtoul(bs, &end, 10);
            if (end == bs || *end || b < a || b > 64) return false;
        } else if (*end) {
            return false;
        }
        for (unsigned long c = a; c <= b; ++c) out.push_back(static_cast<unsigned>(c - 1));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return !out.empty();
}

// From a minute up the text is split: 125.5 gives "2 min 5.50 s".
std::string seconds_text(double s) {
    char buf[64];
    if (s < 60)
        std::snprintf(buf, sizeof buf, "%.2f s", s);
    else
        std::snprintf(buf, sizeof buf, "%d min %.2f s", static_cast<int>(s / 60),
                      s - 60.0 * static_cast<int>(s / 60));
    return buf;
}

// Stays silent unless stderr is a terminal, keeping carriage returns out of redirected output. A
// total of 0 selects the form without percentage or time left.
progress_line::progress_line(bool enabled, uint64_t total)
    : on_(enabled && isatty(STDERR_FILENO)), total_(total) {
    start_ = last_ = std::chrono::steady_clock::now();
}

void progress_line::update(uint64_t frames) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most every 200 ms, but the last frame always gets through so the line ends at the
    // full count.
    if (now - last_ < std::chrono::milliseconds(200) && frames != total_) return;
    last_ = now;
    const double t = std::chrono::duration<double>(now - start_).count();
    const double rate = t > 0 ? static_cast<double>(frames) / t : 0;
    if (total_ > 0) {
        // The min stops the unsigned subtraction wrapping if frames exceeds the total. With 50 of
        // 100 frames after 2 s, the rate is 25 and 2 s remain.
        const double eta =
            rate > 0 ? static_cast<double>(total_ - std::min(frames, total_)) / rate : 0;
        std::fprintf(stderr, "\rframe %llu of %llu (%.1f%%), %.0f frames/s, %.0f s left   ",
                     static_cast<unsigned long long>(frames),
                     static_cast<unsigned long long>(total_),
                     100.0 * static_cast<double>(frames) / static_cast<double>(total_), rate, eta);
    } else {
        std::fprintf(stderr, "\rframe %llu, %.0f frames/s   ",
                     static_cast<unsigned long long>(frames), rate);
    }
    printed_ = true;
}

// Ends the line only if one was drawn; clearing the flag makes a second call do nothing.
void progress_line::finish() {
    if (on_ && printed_) std::fprintf(stderr, "\n");
    printed_ = false;
}

}  // namespace dvtool
