// Running a program from a test: an argument vector (no shell, so no
// quoting), bytes for its standard input, its standard output and standard
// error captured, its exit status or the signal that ended it, and a time
// limit after which it is killed so that a hung child cannot hang the suite.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace dvmux_test {

struct process_options {
    std::string input;  // written to the child's standard input, which is then closed
    std::chrono::milliseconds timeout{std::chrono::minutes(5)};
    std::string directory;                 // working directory; empty: this process's
    std::vector<std::string> environment;  // NAME=VALUE entries set on top of ours
};

struct process_result {
    int exit_code = -1;      // the status it exited with; -1 when it did not exit
    int signal = 0;          // the signal that ended it; 0 when it exited
    bool timed_out = false;  // killed because it ran past the time limit
    bool started = false;    // false when the program could not be run at all
    std::string out, err;

    // The status as a shell reports it: the exit code, or 128 + the signal.
    int status() const { return signal != 0 ? 128 + signal : exit_code; }
};

// Runs argv[0] (looked up in PATH when it has no slash) with the arguments
// argv[1...]. A child that cannot be executed exits 127 with the reason on
// its standard error.
process_result run_process(const std::vector<std::string> &argv,
                           const process_options &options = {});

}  // namespace dvmux_test
