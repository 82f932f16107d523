// dvmux probe: what DV files hold in their audio, and everything found in
// it, as a table for people or as JSON, CSV or dvrescue-named XML, for one
// file or a batch.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/tool_error.h"
#include "commands/commands.h"
#include "container/video_frames.h"
#include "dv/dv_file_audio.h"
#include "dvmux.h"
#include "output/output_file.h"
#include "output/text_output.h"
#include "report/file_info.h"
#include "report/html/reader_timeline.h"
#include "report/json_out.h"
#include "report/report_writer.h"

namespace dvtool {

namespace {

// Printed by parse() for --help. The options, profile names and exit statuses are written out by
// hand here, so a change to the option table in parse() or to the statuses in cmd_probe() has to
// be repeated in this text.
const char kProbeHelp[] =
    "Usage: dvmux probe [OPTION]... FILE.dv...\n"
    "Show the audio of DV files and everything found in it: segments of one set of\n"
    "audio settings with their timing and drift, the state and level of every\n"
    "channel, an error map per DIF sequence, timecode and recording marks, and\n"
    "findings with a severity (error: audio lost or wrong; warning: players may\n"
    "mishandle it; info: a known writer's habit) and what they mean for playback.\n"
    "FILE '-' reads standard input; FILE may also be an AVI, QuickTime or Matroska\n"
    "file with a DV track.\n"
    "\n"
    "  -j, --json          JSON (version 2, tools/report/JSON.md), one line per file\n"
    "  -f, --frames        with --json, also one line per frame before the file's\n"
    "      --csv           CSV, one row per frame (tools/report/CSV.md)\n"
    "      --no-header     with --csv, leave out the header row (rows to append to a\n"
    "                      table, e.g. from GNU parallel's jobs)\n"
    "      --xml           XML in dvrescue's names (tools/report/XML.md)\n"
    "  -d, --output-dir DIR  write one report per input into DIR, named after the\n"
    "                      input (FILE.txt, .json, .csv or .xml), instead of to\n"
    "                      standard output\n"
    "      --html PATH     also write a timeline of the audio as one self-contained\n"
    "                      HTML page: settings, error codes, packs, drift, levels,\n"
    "                      timecode and findings; PATH is the page's file (one\n"
    "                      input) or a directory, e.g. the --output-dir one: one\n"
    "                      page per input there, named after it (FILE.html)\n"
    "      --fail-on LEVEL exit with status 3 when a file has a finding of LEVEL\n"
    "                      (error or warning) or worse\n"
    "      --format NAME   read the frames as this profile: iec25, smpte25, smpte50,\n"
    "                      smpte100-1080, smpte100-720 (default: detected)\n"
    "  -q, --quiet         no progress line\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Several files to standard output: the text reports one after another, JSON\n"
    "Lines, one CSV table with one header row (written first, even when no file\n"
    "can be read); XML needs --output-dir.\n"
    "Exit status: 0 every file was read; 1 a file could not be read (the others\n"
    "are still reported); 2 usage error; 3 --fail-on found its level.\n";

// Filled once by parse() and read-only afterwards. parse() has already refused the combinations
// that clash, so probe_one() and cmd_probe() act on these fields without checking them again.
struct ProbeOptions {
    ReportFormat format = ReportFormat::text;
    bool frames = false;
    bool no_header = false;  // csv: no header row
    // Stays 0 without --format, which open_dv_audio() gets as the "detected" default of the help
    // text.
    int video_format = 0;
    // Empty means not asked for: no output_dir sends the reports to standard output, no html
    // writes no page.
    std::string output_dir, html;
    bool html_pages = false;  // --html names a directory: one page per input there
    // Without a value no finding changes the exit status.
    std::optional<Severity> fail_on;
    bool quiet = false;
    std::vector<std::string> inputs;
};

// The switch has no default case, so a compiler that checks enum switches can point out a format
// added later. The return after it covers a value outside the enumerators.
const char *extension_of(ReportFormat f) {
    switch (f) {
        case ReportFormat::text:
            return ".txt";
        case ReportFormat::json:
            return ".json";
        case ReportFormat::csv:
            return ".csv";
        case ReportFormat::xml:
            return ".xml";
    }
    return ".txt";
}

// Names the report and page of an input. The extension stays, so "tapes/a.dv" gives "a.dv" and its
// JSON report becomes "a.dv.json". Trailing slashes go first, or "tapes/a.dv/" would give an empty
// name; "-" has no name of its own and becomes "stdin".
std::string base_name(const std::string &path) {
    if (path == "-") return "stdin";
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string version_text() {
    return std::to_string(DVMUX_VERSION_MAJOR) + "." + std::to_string(DVMUX_VERSION_MINOR) + "." +
           std::to_string(DVMUX_VERSION_PATCH);
}

// Turns the command line into checked options. The loop only records what was given; the checks on
// combinations come after it, so the order of options does not matter. A bad combination leaves as
// usage_error before any input is opened.
ProbeOptions parse(int argc, char **argv) {
    // Options without a short letter need ids too. Starting at 256 keeps them clear of the
    // character codes that serve as ids for the others, since both kinds share one switch below.
    enum { CSV = 256, XML, FAIL_ON, FORMAT, HTML, NO_HEADER };
    // Each row holds the id that the switch sees, the short letter or 0 for none, the long name,
    // and whether a value follows.
    const command_line cl = parse_command_line(argc, argv,
                                               {
                                                   {'j', 'j', "json", false},
                                                   {'f', 'f', "frames", false},
                                                   {CSV, 0, "csv", false},
                                                   {NO_HEADER, 0, "no-header", false},
                                                   {XML, 0, "xml", false},
                                                   {'d', 'd', "output-dir", true},
                                                   {FAIL_ON, 0, "fail-on", true},
                                                   {FORMAT, 0, "format", true},
                                                   {HTML, 0, "html", true},
                                                   {'q', 'q', "quiet", false},
                                               });
    // Comes before the checks, so that --help works without a file name.
    if (cl.help) {
        std::fputs(kProbeHelp, stdout);
        std::exit(0);
    }
    ProbeOptions o;
    // Counts options, not different formats: --json --csv makes 2 and is refused below, and so
    // does --json given twice.
    int formats = 0;
    for (const given_option &g : cl.options) {
        switch (g.id) {
            case 'j':
                o.format = ReportFormat::json;
                ++formats;
                break;
            case CSV:
                o.format = ReportFormat::csv;
                ++formats;
                break;
            case XML:
                o.format = ReportFormat::xml;
                ++formats;
                break;
            case 'f':
                o.frames = true;
                break;
            case NO_HEADER:
                o.no_header = true;
                break;
            case 'q':
                o.quiet = true;
                break;
            case 'd':
                o.output_dir = g.value;
                break;
            case HTML:
                o.html = g.value;
                break;
            case FAIL_ON:
                if (g.value == "error") {
                    o.fail_on = Severity::error;
                } else if (g.value == "warning") {
                    o.fail_on = Severity::warning;
                } else {
                    throw usage_error("--fail-on takes error or warning, not '" + g.value + "'");
                }
                break;
            case FORMAT:
                o.video_format = video_format_value(g.value);
                break;
            default:
                break;
        }
    }
    o.inputs = cl.operands;
    if (o.inputs.empty()) throw usage_error("no DV file given");
    if (formats > 1) throw usage_error("--json, --csv and --xml choose one report format");
    if (o.frames && o.format != ReportFormat::json) {
        throw usage_error("--frames goes with --json (--csv has one row per frame already)");
    }
    if (o.no_header && o.format != ReportFormat::csv) {
        throw usage_error("--no-header goes with --csv (the other reports have no header row)");
    }
    if (!o.html.empty()) {
        struct stat st {};
        // Only a directory that exists already selects one page per input. A path that stat()
        // cannot find is taken as the name of a single page, so with two inputs the next check
        // refuses it.
        o.html_pages = stat(o.html.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!o.html.empty() && !o.html_pages && o.inputs.size() > 1) {
        throw usage_error("--html '" + o.html +
                          "' is not a directory, and a page holds one file; name a directory "
                          "for several");
    }
    // With --output-dir the reports go to files and leave standard output free, so the clash
    // exists only without it.
    if ((o.html == "-" || o.html == "/dev/stdout") && o.output_dir.empty()) {
        throw usage_error("--html '" + o.html +
                          "' would put the page on standard output together with the report; "
                          "write the page to a file, or the report into a folder with "
                          "--output-dir");
    }
    if (o.format == ReportFormat::xml && o.inputs.size() > 1 && o.output_dir.empty()) {
        throw usage_error("an XML report holds one file; give --output-dir for several");
    }
    if (!o.output_dir.empty()) require_output_dir(o.output_dir);
    // Only files named after their input can collide: "x/a.dv" and "y/a.dv" would both write
    // "a.dv.txt". With reports on standard output and no page directory, equal names are accepted.
    if (!o.output_dir.empty() || o.html_pages) {
        std::set<std::string> names;
        for (const std::string &in : o.inputs) {
            // insert() reports in .second whether the name was new, so the first repeated name
            // ends the check.
            if (!names.insert(base_name(in)).second) {
                throw usage_error("two inputs are named '" + base_name(in) +
                                  "'; their reports would have the same name");
            }
        }
    }
    return o;
}

// Probes one file into its sink; returns the report's worst severity.
// `after_report`: a text report is already on standard output, and a blank
// line goes before this one.
std::optional<Severity> probe_one(const ProbeOptions &o, const std::string &path,
                                  bool after_report) {
    DvAudioFile file;
    std::string error;
    if (!open_dv_audio(file, path, o.video_format, error)) throw tool_error(error);
    // The writer, the analysis and the timeline are all built from this one description of the
    // file, so it is made before them.
    const FileInfo info = file_info_of(file, path);
    WriterOptions wo;
    wo.frames = o.frames;
    wo.program_version = version_text();
    // On standard output the table's header row went out before any file.
    wo.csv_header = !o.no_header && !o.output_dir.empty();
    std::unique_ptr<ReportWriter> writer = make_report_writer(o.format, info, wo);
    const std::string report_target =
        o.output_dir.empty() ? std::string("-")
                             : o.output_dir + "/" + base_name(path) + extension_of(o.format);
    // Without --html this stays empty, and an empty target is what turns the page off in the rest
    // of the function.
    const std::string html_target =
        o.html_pages ? o.html + "/" + base_name(path) + ".html" : o.html;
    // Tested before any output is opened, because writing the page would replace the recording
    // being read.
    if (!html_target.empty() && same_file(path, html_target)) {
        throw tool_error(html_target + ": is the input; give the page another name");
    }
    // Comparing the paths as text also catches two equal targets that do not exist yet, such as
    // --output-dir out with --html out/a.dv.txt for the input a.dv.
    if (!html_target.empty() && report_target != "-" &&
        (html_target == report_target || same_file(html_target, report_target))) {
        throw tool_error(html_target + ": is the report's file too; give the page another name");
    }
    // Standard output, or a file in --output-dir that appears only when complete.
    text_output sink(report_target);
    Analysis analysis(info);
    std::optional<dvreport::html::ReaderTimeline> timeline;
    if (!html_target.empty()) timeline.emplace(info);
    progress_line progress(!o.quiet, file.frame_count_hint());
    std::string out;
    // Goes into the buffer rather than straight to the sink, so an input that fails before the
    // first flush leaves no stray blank line.
    if (after_report) out += '\n';
    StreamFrame frame;
    uint64_t frames = 0;
    // next() returns false at the end of the file and on a read error alike; the test of error
    // after the loop tells them apart.
    while (file.next(frame, error)) {
        // The analysis takes the frame first, because the writer and the timeline both work from
        // the record it returns. The record is used up before the next add().
        const FrameRecord &r = analysis.add(frame_input_of(frame, file));
        writer->frame(r, out);
        if (timeline) timeline->add(frame, r);
        // Hands the text on once 65536 bytes have gathered, which keeps the buffer small on long
        // recordings and avoids a write per frame.
        if (out.size() >= (1u << 16)) {
            sink.write(out);
            out.clear();
        }
        progress.update(++frames);
    }
    // Ends the progress line before an error can be thrown, so the message does not land in the
    // middle of it.
    progress.finish();
    // Leaves before either commit, so a file that broke off partway gets no finished report and no
    // page.
    if (!error.empty()) throw tool_error(error);
    const Report report = analysis.finish();
    writer->finish(report, out);
    // The page needs the finished report, so it is built only now, and it is committed before the
    // report. If writing it fails, the report is not committed either.
    if (timeline) {
        const std::string page = timeline->page(report);
        atomic_output html(html_target);
        html.write(reinterpret_cast<const uint8_t *>(page.data()), page.size());
        html.commit();
    }
    // Writes what the loop left below the flush limit, together with the closing part from
    // writer->finish().
    sink.write(out);
    sink.commit();
    return report.worst();
}

}  // namespace

// Runs the batch: options first, then each input through probe_one() in the order given. A
// tool_error from one input is noted and the loop goes on, while a usage_error from parse() is not
// caught here and passes to run_subcommand().
int cmd_probe(int argc, char **argv) {
    return run_subcommand("probe", [&] {
        const ProbeOptions o = parse(argc, argv);
        install_signal_cleanup();
        int status = 0;
        bool failed_on = false;
        // One table on standard output: its header row first, whichever
        // files can be read.
        if (o.format == ReportFormat::csv && o.output_dir.empty() && !o.no_header) {
            text_output header("-");
            header.write(csv_header_row());
            header.commit();
        }
        // Text reports on standard output are separated by one blank line,
        // whichever files could not be read (they leave nothing there).
        const bool separated = o.format == ReportFormat::text && o.output_dir.empty();
        // Set only after probe_one() has returned. If the first of three files fails, the second
        // is printed without a blank line and the third with one.
        bool reported = false;
        for (size_t i = 0; i < o.inputs.size(); ++i) {
            try {
                const std::optional<Severity> worst =
                    probe_one(o, o.inputs[i], separated && reported);
                reported = true;
                // Relies on Severity growing from mild to bad: with --fail-on warning, an error
                // counts too. A file without a worst severity never matches, and once set the flag
                // stays set for the batch.
                failed_on = failed_on || (o.fail_on && worst && *worst >= *o.fail_on);
            } catch (const tool_error &e) {
                // One sentence for the file; the batch goes on. JSON Lines
                // keep one line per input, with the sentence as stderr has it.
                say(e.what());
                status = 1;
                // With --output-dir there is no shared stream of lines to keep complete, so the
                // failure shows only in the message and the status.
                if (o.format == ReportFormat::json && o.output_dir.empty()) {
                    JsonOut j;
                    j.begin_object().field("type", "error").field("version", 2);
                    j.field("file", o.inputs[i]).field("error", sentence(e.what())).end_object();
                    text_output line("-");
                    line.write(j.text() + "\n");
                    line.commit();
                }
            }
        }
        // A file that could not be read outweighs --fail-on: if one input fails and another has a
        // matching finding, the status is 1, not 3.
        if (status == 0 && failed_on) status = 3;
        return status;
    });
}

}  // namespace dvtool
