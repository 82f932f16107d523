// Helpers shared by the subcommands: messages, numbers, durations,
// progress. The option parser is options.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dvtool {

extern const char *const kProgram;  // "dvmux"

// Prints "dvmux SUBCOMMAND: MESSAGE." on stderr, SUBCOMMAND being the one
// run_subcommand runs; the full stop is added where the message has none.
void say(const std::string &message);
// An input's name in messages and reports: "standard input" for "-".
inline std::string input_name(const std::string &path) {
    return path == "-" ? "standard input" : path;
}
// An output's name in messages: "standard output" for "-" and /dev/stdout.
inline std::string output_name(const std::string &path) {
    return path == "-" || path == "/dev/stdout" ? "standard output" : path;
}
// A message as the sentence say() prints: a full stop added unless it ends
// in one (or in ? or !).
std::string sentence(std::string message);
// The line say() prints, newline included: for text prepared ahead, such as
// what a signal handler writes.
std::string message_line(const std::string &message);

// The extension of a file name, lower case ("" when none).
std::string file_extension(const std::string &path);
// For a raw DV stream written under `path`: the container format that the
// name's extension stands for ("AVI", "QuickTime", "Matroska", "MP4"), or
// "" when it names none; and then the warning sentence that the stream is
// not one.
std::string container_named_by(const std::string &path);
std::string raw_dv_under_container_name(const std::string &path);

// Runs the body of subcommand `name` and turns what it throws into one
// sentence on stderr and the exit status: 2 for a usage error (with one
// hint at 'dvmux NAME --help' on the next line), 1 for any other failure.
int run_subcommand(const char *name, const std::function<int()> &body);

// Parses a whole decimal number in [lo, hi]; false when it is not one.
bool parse_uint(const std::string &text, uint64_t lo, uint64_t hi, uint64_t &out);

// Parses a list of channels numbered from 1, "1,2", "3-4" or "1,3-4", into
// 0-based numbers (each from 0 to 63) in the order given; false when it is
// not one.
bool parse_channel_list(const std::string &text, std::vector<unsigned> &out);

// "1.23 s" / "1 min 2.5 s" style duration.
std::string seconds_text(double s);

// Frames, percentage, rate and ETA on stderr, when stderr is a terminal.
class progress_line {
  public:
    progress_line(bool enabled, uint64_t total_frames);
    void update(uint64_t frames);
    void finish();

  private:
    bool on_;
    uint64_t total_;
    std::chrono::steady_clock::time_point start_, last_;
    bool printed_ = false;
};

}  // namespace dvtool
