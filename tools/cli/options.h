// The one option parser of the dvmux subcommands, GNU style: short options
// that cluster (-qj2, -jf), long options as --name=value or --name value
// (and any unambiguous prefix of the name), operands anywhere, and "--"
// ending the options. -h and --help are every subcommand's. Unknown
// options, missing values and bad numbers are usage errors with one
// wording for all subcommands.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace dvtool {

// One option a subcommand accepts. id is what the subcommand switches on:
// the short letter where there is one, else a number from 256 up.
struct option_spec {
    int id;
    char short_name;  // 0: long form only
    const char *long_name;
    bool takes_value;
};

struct given_option {
    int id;
    std::string value;  // empty for a flag
};

struct command_line {
    bool help = false;                  // -h or --help was given
    std::vector<given_option> options;  // in the order given
    std::vector<std::string> operands;  // in the order given
};

// Parses argv[1..argc) (argv[0] is the subcommand's name). Throws
// usage_error for an unknown option, a missing value or a value given to a
// flag.
command_line parse_command_line(int argc, char **argv, std::initializer_list<option_spec> specs);

// A whole decimal number in [lo, hi] as the value of --NAME; throws
// usage_error "--NAME must be a whole number from LO to HI, not 'VALUE'".
uint64_t number_value(const char *long_name, const std::string &value, uint64_t lo, uint64_t hi);

// The video format (1..5, DVMUX_VIDEO_*) NAME names; throws usage_error
// "unknown video format 'NAME' (iec25, ...)".
int video_format_value(const std::string &value);

// The items of a list value, split at sep: "2,1" gives "2" and "1"; an
// empty value gives one empty item.
std::vector<std::string> split_list(const std::string &text, char sep);

// Throws usage_error "unexpected argument 'X'" (and why, when given) for
// the first operand past the `used` ones.
void no_more_operands(const std::vector<std::string> &operands, size_t used,
                      const char *why = nullptr);

}  // namespace dvtool
