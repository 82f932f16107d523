// The dvmux command: a table of subcommands.
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "dvmux.h"

namespace {

// A row of the command table: name is compared whole with the first argument, and what run returns
// becomes the exit status.
struct subcommand {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *help;
};

// One line per subcommand.
const subcommand kCommands[] = {
    {"mux", dvtool::cmd_mux, "write audio files into the frames of a DV file"},
    {"demo", dvtool::cmd_demo, "make a DV file of colour bars with a tone on every audio channel"},
    {"probe", dvtool::cmd_probe, "show the audio a DV file holds and every inconsistency in it"},
    {"extract", dvtool::cmd_extract, "write the audio of a DV file into an audio file"},
    {"undo", dvtool::cmd_undo, "restore a file from the undo journal of an edit in place"},
};

void usage(FILE *out) {
    std::fprintf(out,
                 "Usage: dvmux COMMAND [OPTION]... [ARG]...\n"
                 "Write PCM audio into DV video frames.\n\nCommands:\n");
    // Names are padded to nine columns; a longer one would push its help text out of line.
    for (const subcommand &c : kCommands) std::fprintf(out, "  %-9s %s\n", c.name, c.help);
    std::fprintf(out,
                 "\nOptions:\n"
                 "  -h, --help     show this help and exit\n"
                 "  -V, --version  show the version and exit\n"
                 "\n'dvmux COMMAND --help' describes each command.\n"
                 "Exit status: 0 success, 1 failure, 2 usage error, 3 probe --fail-on found its\n"
                 "level.\n");
}

}  // namespace

int main(int argc, char **argv) {
    // A missing command is a usage error, so the help goes to stderr with status 2; help that was
    // asked for goes to stdout with 0.
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    const char *cmd = argv[1];
    if (!std::strcmp(cmd, "-h") || !std::strcmp(cmd, "--help") || !std::strcmp(cmd, "help")) {
        usage(stdout);
        return 0;
    }
    if (!std::strcmp(cmd, "-V") || !std::strcmp(cmd, "--version")) {
        // Zero-filled and one byte larger than the query size, so the text stays terminated even
        // if the query fills all of that size.
        char lib[DVMUX_QUERY_VERSION_SIZE + 1] = {0};
        dv_mux_api_query_fn q = dv_muxGetAPIExt(1);
        // Without the query function, or when it fails, the tool's own version is still printed
        // and the status stays 0.
        if (!q || q(DVMUX_QUERY_VERSION, lib) != 0) std::strcpy(lib, "unknown");
        std::printf("dvmux %d.%d.%d (library %s)\n", DVMUX_VERSION_MAJOR, DVMUX_VERSION_MINOR,
                    DVMUX_VERSION_PATCH, lib);
        return 0;
    }
    // The command sees its own name as argv[0]: for "dvmux probe a.dv", argc 3 becomes 2 and argv
    // starts at "probe".
    for (const subcommand &c : kCommands)
        if (!std::strcmp(cmd, c.name)) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "dvmux: unknown command '%s'.\nTry 'dvmux --help'.\n", cmd);
    return 2;
}
