// dvmux undo: restore a file from the undo journal of an edit in place.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/tool_error.h"
#include "commands/commands.h"
#include "output/undo_restore.h"

using namespace dvtool;

namespace {

// Reads the options into three flags, checks them together with the single file operand, then
// takes one of two paths: dropping the journal with discard_journal or putting bytes back with
// undo_edit. Wrong usage is thrown before either is called, so a bad command line changes no file.
// The help text goes to stdout and the summaries to stderr.
const char kHelp[] =
    "Usage: dvmux undo [OPTION]... FILE.dv\n"
    "Restore FILE.dv to the bytes it held before 'dvmux mux --in-place' edited\n"
    "it, from the undo journal FILE.dv.dvmux-undo beside it, then remove the\n"
    "journal. The journal is left by an edit that was interrupted or failed,\n"
    "or kept by --keep-undo. Nothing is written unless the whole journal is\n"
    "intact and belongs to FILE.dv (device, inode, size), and every place it\n"
    "lists holds what the edit left there.\n"
    "\n"
    "      --discard  remove the journal and keep FILE.dv as it is\n"
    "      --force    restore the journal's bytes even where the file holds\n"
    "                 neither the original nor the edited bytes (after a crash\n"
    "                 of the whole system, when the disk kept only part of the\n"
    "                 edit's writes)\n"
    "  -q, --quiet    no summary\n"
    "  -h, --help     show this help and exit\n"
    "\n"
    "Exit status: 0 success, 1 failure (the file untouched unless the message\n"
    "says otherwise), 2 usage error.\n";

int run(int argc, char **argv) {
    // Long-only options are numbered from 256 so that their ids stay clear of short options, which
    // use their character as id ('q' is 113 in ASCII).
    enum { DISCARD = 256, FORCE };
    const command_line cl = parse_command_line(argc, argv,
                                               {
                                                   {DISCARD, 0, "discard", false},
                                                   {FORCE, 0, "force", false},
                                                   {'q', 'q', "quiet", false},
                                               });
    // Answered before the operand checks, so --help works with no file named.
    if (cl.help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // A repeated option just sets its flag again, and order does not matter; conflicts are looked
    // for after the loop.
    bool discard = false, force = false, quiet = false;
    for (const given_option &g : cl.options) {
        if (g.id == DISCARD) discard = true;
        if (g.id == FORCE) force = true;
        if (g.id == 'q') quiet = true;
    }
    // Must come before operands[0] is read below, which needs at least one element.
    if (cl.operands.empty()) throw usage_error("no file given");
    no_more_operands(cl.operands, 1, "one file at a time");
    if (discard && force) throw usage_error("give either --discard or --force, not both");
    const std::string &path = cl.operands[0];
    if (discard) {
        const std::string j = discard_journal(path);
        if (!quiet)
            std::fprintf(stderr, "Removed the undo journal %s; %s is kept as it is.\n", j.c_str(),
                         path.c_str());
        return 0;
    }
    const undo_result r = undo_edit(path, force);
    if (!quiet) {
        std::string text = "Restored " + path + ": ";
        // Tested before the count, so a cut-off journal gets its own wording whatever restored
        // holds. Otherwise, 240 bytes in 3 places with finished_edit false reads "240 bytes in 3
        // places put back as they were before the interrupted edit".
        if (r.cut_off_journal)
            text +=
                "it already held its original bytes (the edit was stopped while it made "
                "its journal, before it wrote any)";
        else if (r.restored == 0)
            text += "it already held its original bytes (the edit had written none)";
        else
            text += std::to_string(r.bytes_restored) + " bytes in " + std::to_string(r.restored) +
                    " place" + (r.restored == 1 ? "" : "s") + " put back as they were before the " +
                    (r.finished_edit ? "edit" : "interrupted edit");
        text += "; removed the undo journal " + r.journal + ".";
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    return 0;
}

}  // namespace

// The lambda holds argc and argv by reference, so it must run before this function returns. What
// run() throws passes through run_subcommand.
int dvtool::cmd_undo(int argc, char **argv) {
    return run_subcommand("undo", [&] { return run(argc, argv); });
}
