#include "cli/options.h"

#include <cstring>

#include "cli/cli.h"
#include "cli/tool_error.h"
#include "dv/dv_stream.h"

namespace dvtool {

namespace {

const option_spec kHelp{-2, 'h', "help", false};

// The long option NAME names: its exact name or a prefix of one name only.
const option_spec *find_long(std::initializer_list<option_spec> specs, const std::string &name) {
    const option_spec *prefix_of = nullptr;
    int prefixes = 0;
    auto consider = [&](const option_spec &o) {
        if (name == o.long_name) return true;
        if (!name.empty() && std::strncmp(o.long_name, name.c_str(), name.size()) == 0) {
            prefix_of = &o;
            ++prefixes;
        }
        return false;
    };
    if (consider(kHelp)) return &kHelp;
    for (const option_spec &o : specs)
        if (consider(o)) return &o;
    return prefixes == 1 ? prefix_of : nullptr;
}

const option_spec *find_short(std::initializer_list<option_spec> specs, char c) {
    if (c == kHelp.short_name) return &kHelp;
    for (const option_spec &o : specs)
        if (o.short_name && o.short_name == c) return &o;
    return nullptr;
}

}  // namespace

command_line parse_command_line(int argc, char **argv, std::initializer_list<option_spec> specs) {
    command_line cl;
    auto take = [&](const option_spec &o, std::string value) {
        if (&o == &kHelp)
            cl.help = true;
        else
            cl.options.push_back({o.id, std::move(value)});
    };
    bool operands_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (operands_only || a.size() < 2 || a[0] != '-') {
            cl.operands.push_back(a);
        } else if (a == "--") {
            operands_only = true;
        } else if (a[1] == '-') {
            const size_t eq = a.find('=');
            const std::string name = a.substr(2, eq == std::string::npos ? eq : eq - 2);
            const option_spec *o = find_long(specs, name);
            if (!o) throw usage_error("unknown option '--" + name + "'");
            const std::string shown = std::string("--") + o->long_name;
            if (!o->takes_value) {
                if (eq != std::string::npos)
                    throw usage_error("option '" + shown + "' takes no value");
                take(*o, "");
            } else if (eq != std::string::npos) {
                take(*o, a.substr(eq + 1));
            } else if (i + 1 < argc) {
                take(*o, argv[++i]);
            } else {
                throw usage_error("option '" + shown + "' needs a value");
            }
        } else {
            // A cluster of short options; one that takes a value takes the
            // rest of the cluster, or else the next argument.
            for (size_t j = 1; j < a.size(); ++j) {
                const option_spec *o = find_short(specs, a[j]);
                const std::string shown = std::string("-") + a[j];
                if (!o) throw usage_error("unknown option '" + shown + "'");
                if (!o->takes_value) {
                    take(*o, "");
                    continue;
                }
                if (j + 1 < a.size())
                    take(*o, a.substr(j + 1));
                else if (i + 1 < argc)
                    take(*o, argv[++i]);
                else
                    throw usage_error("option '" + shown + "' needs a value");
                break;
            }
        }
    }
    return cl;
}

uint64_t number_value(const char *long_name, const std::string &value, uint64_t lo, uint64_t hi) {
    uint64_t v = 0;
    if (!parse_uint(value, lo, hi, v))
        throw usage_error(std::string("--") + long_name + " must be a whole number from " +
                          std::to_string(lo) + " to " + std::to_string(hi) + ", not '" + value +
                          "'");
    return v;
}

int video_format_value(const std::string &value) {
    const int f = dvs_format_from_name(value.c_str());
    if (!f)
        throw usage_error("unknown video format '" + value +
                          "' (iec25, smpte25, smpte50, smpte100-1080, smpte100-720)");
    return f;
}

std::vector<std::string> split_list(const std::string &text, char sep) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t next = text.find(sep, at);
        out.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) return out;
        at = next + 1;
    }
}

void no_more_operands(const std::vector<std::string> &operands, size_t used, const char *why) {
    if (operands.size() <= used) return;
    throw usage_error("unexpected argument '" + operands[used] + "'" +
                      (why ? std::string(" (") + why + ")" : std::string()));
}

}  // namespace dvtool
