// The command line of every subcommand: one parser and one message format.
// The same bad-usage cases run against mux, demo, probe and extract and must
// give the same words, on stderr only, with exit status 2 and one hint at
// --help; failures to read or write a file give one sentence naming it and
// exit status 1. Nothing is left behind in either case.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_harness.h"

using namespace tooltest;

namespace {

std::string q(const std::string &s) { return "'" + s + "'"; }

// What one subcommand needs around a case: arguments that are complete but
// for the fault under test, and the names its options and messages use.
struct Command {
    std::string name;
    std::string args;         // a complete call: the case's words are added
    std::string value_short;  // an option taking a value, short form ("" if none)
    std::string value_long;   // the same, long form ("" if none)
    std::string flag_long;    // a flag
    std::string no_input;     // the message when the input is missing ("" if none)
};

std::string video() { return fixture("iec25-625"); }
std::string audio() {
    static const std::string path = [] {
        const std::string p = work() + "/cli.wav";
        write_wav(p, 2, 48000, test_audio(2, 1920 * 6));
        return p;
    }();
    return path;
}
std::string out_dv() { return work() + "/cli-out.dv"; }
std::string out_wav() { return work() + "/cli-out.wav"; }

std::vector<Command> commands() {
    return {
        {"mux", q(video()) + " " + q(audio()) + " -o " + q(out_dv()), "-o", "--output", "--quiet",
         "no video file given"},
        {"demo", "-s 1 -o " + q(out_dv()), "-o", "--output", "--quiet", ""},
        {"probe", q(video()), "", "--format", "--json", "no DV file given"},
        {"extract", q(video()) + " -o " + q(out_wav()), "-o", "--output", "--quiet",
         "no DV file given"},
        {"undo", q(video()), "", "", "--quiet", "no file given"},
    };
}

std::string usage(const std::string &cmd, const std::string &message) {
    return "dvmux " + cmd + ": " + message + ".\nTry 'dvmux " + cmd + " --help'.\n";
}
std::string failure(const std::string &cmd, const std::string &message) {
    return "dvmux " + cmd + ": " + message + ".\n";
}

struct Case {
    std::string args, err;
    int status;
};

void expect_case(const Case &c) {
    SCOPED_TRACE("dvmux " + c.args);
    const result r = dvmux(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    for (const std::string &name : list_dir(work()))
        EXPECT_EQ(name.find("cli-out"), std::string::npos) << "left behind: " << name;
}

TEST(CommandLine, BadUsageReadsTheSameInEveryCommand) {
    for (const Command &c : commands()) {
        const std::string &n = c.name;
        std::vector<Case> cases = {
            {n + " " + c.args + " --bogus", usage(n, "unknown option '--bogus'"), 2},
            {n + " --bogus=1 " + c.args, usage(n, "unknown option '--bogus'"), 2},
            {n + " " + c.args + " -Z", usage(n, "unknown option '-Z'"), 2},
            // Inside a cluster the unknown letter is named, not the cluster.
            {n + " " + c.args + " -hZ", usage(n, "unknown option '-Z'"), 2},
            {n + " " + c.args + " " + c.flag_long + "=yes",
             usage(n, "option '" + c.flag_long + "' takes no value"), 2},
        };
        if (!c.value_long.empty())
            cases.push_back({n + " " + c.args + " " + c.value_long,
                             usage(n, "option '" + c.value_long + "' needs a value"), 2});
        if (!c.value_short.empty())
            cases.push_back({n + " " + c.args + " " + c.value_short,
                             usage(n, "option '" + c.value_short + "' needs a value"), 2});
        if (!c.no_input.empty()) cases.push_back({n, usage(n, c.no_input), 2});
        for (const Case &k : cases) expect_case(k);
    }
}

// Values: the same check and words in --opt=value, --opt value, -oVALUE and
// -o VALUE; a bad name of a video format reads the same where it is taken.
TEST(CommandLine, BadValuesInEveryForm) {
    const std::string jobs = "--jobs must be a whole number from 1 to 256, not '0'";
    const std::string seconds = "--seconds must be a whole number from 1 to 3600, not '0'";
    const std::string format =
        "unknown video format 'dvcam' (iec25, smpte25, smpte50, smpte100-1080, smpte100-720)";
    const std::string mux = "mux " + q(video()) + " " + q(audio()) + " -o " + q(out_dv());
    const std::string demo = "demo -o " + q(out_dv());
    std::vector<Case> cases;
    for (const char *form : {" -j0", " -j 0", " --jobs=0", " --jobs 0", " -qj0", " --jo=0"}) {
        cases.push_back({mux + form, usage("mux", jobs), 2});
        cases.push_back({demo + form, usage("demo", jobs), 2});
    }
    for (const char *form : {" -s0", " -s 0", " --seconds=0", " --seconds 0"})
        cases.push_back({demo + form, usage("demo", seconds), 2});
    cases.push_back({mux + " -f dvcam", usage("mux", format), 2});
    cases.push_back({"probe --format=dvcam " + q(video()), usage("probe", format), 2});
    cases.push_back({"extract --format dvcam " + q(video()) + " -o " + q(out_wav()),
                     usage("extract", format), 2});
    // A time code's frames must lie within the profile's second (25 at
    // 625/50 became 00:00:01:00 without a word).
    cases.push_back({demo + " -n 2 --timecode 00:00:00:25",
                     usage("demo",
                           "--timecode: frame 25 of a second, but 625/50 time code counts "
                           "frames 0 to 24"),
                     2});
    cases.push_back({demo + " -n 2 --timecode-jump 1=01:00:00:27",
                     usage("demo",
                           "--timecode-jump at frame 1: frame 27 of a second, but 625/50 time "
                           "code counts frames 0 to 24"),
                     2});
    // A jump past the clip's end would be in the manifest and not in the clip.
    cases.push_back({demo + " -n 5 --timecode-jump 5=01:00:00:00",
                     usage("demo", "--timecode-jump at frame 5 lies beyond the clip's 5 frames"),
                     2});
    cases.push_back({demo + " -n 5 --date 2024-05-01 --date-jump 7=2024-06-01",
                     usage("demo", "--date-jump at frame 7 lies beyond the clip's 5 frames"), 2});
    for (const Case &k : cases) expect_case(k);
}

// Operands: one too many, and "--" ending the options (what follows is a
// file name however it looks).
TEST(CommandLine, OperandsAndTheEndOfOptions) {
    const std::string v = q(video()), missing = "--no-such.dv";
    const std::string cannot_open =
        missing + ": cannot open the video file: No such file or directory";
    const Case cases[] = {
        // probe and extract take several inputs; extract then writes one
        // file each into a folder, and an XML report holds one file.
        {"probe --xml " + v + " " + v,
         usage("probe", "an XML report holds one file; give --output-dir for several"), 2},
        {"extract " + v + " -o " + q(out_wav()) + " " + v,
         usage("extract", "several inputs need --output-dir DIR (one output file each)"), 2},
        {"undo " + v + " " + v,
         usage("undo", "unexpected argument '" + video() + "' (one file at a time)"), 2},
        {"demo -o " + q(out_dv()) + " extra",
         usage("demo", "unexpected argument 'extra' (the demo makes its own video and audio)"), 2},
        {"probe -- " + missing, failure("probe", cannot_open), 1},
        {"extract -o " + q(out_wav()) + " -- " + missing, failure("extract", cannot_open), 1},
        {"mux -o " + q(out_dv()) + " -- " + missing + " " + q(audio()), failure("mux", cannot_open),
         1},
        {"demo -o " + q(out_dv()) + " -- --seconds=2",
         usage("demo",
               "unexpected argument '--seconds=2' (the demo makes its own video and audio)"),
         2},
    };
    for (const Case &k : cases) expect_case(k);
}

// Files that cannot be read or written: one sentence naming the file.
TEST(CommandLine, UnreadableInputAndUnwritableOutput) {
    const std::string in = "/nonexistent/in.dv", out_dir = "/nonexistent/dir";
    const std::string cannot_open = in + ": cannot open the video file: No such file or directory";
    const std::string cannot_create = out_dir + "/out.dv: cannot create the output file in " +
                                      out_dir + ": No such file or directory";
    const std::string directory = work() + ": is a directory, not a DV file";
    const Case cases[] = {
        {"mux " + in + " " + q(audio()) + " -o " + q(out_dv()), failure("mux", cannot_open), 1},
        {"probe " + in, failure("probe", cannot_open), 1},
        {"extract " + in + " -o " + q(out_wav()), failure("extract", cannot_open), 1},
        {"probe " + q(work()), failure("probe", directory), 1},
        {"extract " + q(work()) + " -o " + q(out_wav()), failure("extract", directory), 1},
        {"mux -q " + q(video()) + " " + q(audio()) + " -o " + out_dir + "/out.dv",
         failure("mux", cannot_create), 1},
        {"demo -q -s 1 -o " + out_dir + "/out.dv", failure("demo", cannot_create), 1},
        // --output-dir: a directory there is, said apart from a file.
        {"probe -q --json --output-dir " + out_dir + " " + q(video()),
         failure("probe", out_dir +
                              ": no such directory; --output-dir takes a directory there "
                              "is (mkdir -p '" +
                              out_dir + "' makes it)"),
         1},
        {"extract -q --output-dir " + out_dir + " " + q(video()),
         failure("extract", out_dir +
                                ": no such directory; --output-dir takes a directory there "
                                "is (mkdir -p '" +
                                out_dir + "' makes it)"),
         1},
        {"probe -q --output-dir " + q(video()) + " " + q(video()),
         failure("probe",
                 video() + ": not a directory; --output-dir takes the directory the files go into"),
         1},
    };
    for (const Case &k : cases) expect_case(k);
}

// A raw DV stream behind other bytes (another program's header, a stream
// cut inside a frame) is refused, by name and on a pipe, with the byte offset
// where its first frame starts, or with how far none was found; the cut the
// sentence gives makes the stream that is read.
TEST(CommandLine, DvBehindOtherBytesIsRefusedSayingWhereItsFirstFrameIs) {
    const std::vector<uint8_t> clip = read_file(video());  // 144000-byte frames
    struct Junk {
        const char *name;
        std::vector<uint8_t> bytes;  // in front of the clip
        size_t cut;                  // the clip's bytes left out at its start
        std::string says;
    };
    const Junk cases[] = {
        {"header", std::vector<uint8_t>(4096, 0xFF), 0,
         "the first DV frame found starts at byte offset 4096; cut the 4096 bytes before it "
         "(tail -c +4097)"},
        {"cut inside a frame",
         {},
         100000,
         "the first DV frame found starts at byte offset 44000; cut the 44000 bytes before it "
         "(tail -c +44001)"},
        {"more than the search", std::vector<uint8_t>(5u << 20, 0), 0,
         "no DV frame starts in its first 4194304 bytes"},
    };
    const std::string file = work() + "/behind.dv", tool = q(DVMUX_TOOL);
    for (const Junk &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        bytes.insert(bytes.end(), clip.begin() + static_cast<std::ptrdiff_t>(c.cut), clip.end());
        write_file(file, bytes);
        for (const std::string &run :
             {tool + " probe -q " + q(file), "cat " + q(file) + " | " + tool + " probe -q -",
              tool + " mux -q " + q(file) + " " + q(audio()) + " -o " + q(out_dv())}) {
            const result r = sh(run);
            EXPECT_EQ(r.status, 1) << run;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << run << "\n" << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.out, "");
        }
        EXPECT_FALSE(exists(out_dv()));
        if (c.says.rfind("the first", 0) == 0) {
            const std::string tail = c.says.substr(c.says.find("(tail -c ") + 1);
            const result t = sh(tail.substr(0, tail.size() - 1) + " " + q(file) + " | " + tool +
                                " probe -q --csv -");
            EXPECT_EQ(t.status, 0) << t.err;
        }
    }
}

// The demo's --segments file is its user's own timeline: a clip or a
// manifest named as it is refused, and the file stays as it was.
TEST(CommandLine, DemoNeverWritesOverItsSegmentsFile) {
    const std::string segments = work() + "/cli-segments.txt";
    const std::string timeline = "3:rate=32000  # a second session\n";
    write_file(segments, std::vector<uint8_t>(timeline.begin(), timeline.end()));
    for (const auto &[option, what] :
         {std::pair<std::string, std::string>{"-o", "clip"}, {"--manifest", "manifest"}}) {
        SCOPED_TRACE(option);
        const result r = dvmux("demo -q -n 6 --segments " + q(segments) + " " + option + " " +
                               q(segments) + (option == "-o" ? "" : " -o " + q(out_dv())));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, failure("demo", segments + ": is the --segments input; give the " + what +
                                             " another name"));
        const std::vector<uint8_t> kept = read_file(segments);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), timeline);
        EXPECT_FALSE(exists(out_dv()));
    }
}

// Two outputs of one run that are one file under two names (./x and x, or
// a link to the other, also when neither is there yet) are refused before
// anything is written: the one renamed into place last replaced the other
// (the manifest replaced the clip, exit 0). A file there stays as it was.
TEST(CommandLine, TwoOutputsThatAreOneFileAreRefused) {
    const std::string dir = work() + "/one-file";
    struct Case {
        std::string setup, args, err;
    };
    const std::string clip = dir + "/clip.dv", link = dir + "/clip.json";
    const Case cases[] = {
        {"", "demo -q -n 2 -o " + q(dir + "/./clip.dv") + " --manifest " + q(clip),
         "the manifest '" + clip + "' and the clip '" + dir + "/./clip.dv' are one file"},
        {"ln -s clip.dv " + q(link), "demo -q -n 2 -o " + q(clip) + " --manifest " + q(link),
         "the manifest '" + link + "' and the clip '" + clip + "' are one file"},
        {"printf 'keep' > " + q(clip) + " && ln -s clip.dv " + q(link),
         "demo -q -n 2 -o " + q(clip) + " --manifest " + q(link),
         "the manifest '" + link + "' and the clip '" + clip + "' are one file"},
        {"ln -s clip.dv " + q(dir + "/a.md5"),
         "extract -q " + q(video()) + " -o " + q(dir + "/clip.dv.wav") + " --md5 " +
             q(dir + "/a.md5") + " --framemd5 " + q(dir + "/../one-file/clip.dv"),
         "the --framemd5 file and the --md5 file cannot both be '" + dir + "/../one-file/clip.dv'"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args);
        sh("rm -rf " + q(dir) + " && mkdir -p " + q(dir));
        if (!k.setup.empty()) ASSERT_EQ(sh(k.setup).status, 0);
        const std::vector<std::string> before = list_dir(dir);
        const std::vector<uint8_t> held = exists(clip) ? read_file(clip) : std::vector<uint8_t>{};
        const result r = dvmux(k.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                  failure(k.args.substr(0, k.args.find(' ')), k.err))
            << r.err;
        EXPECT_EQ(list_dir(dir), before);
        if (!held.empty()) EXPECT_EQ(read_file(clip), held);
    }
}

// Help in any spelling, also inside a cluster; the top-level command's own
// usage errors.
TEST(CommandLine, HelpAndTheTopLevelCommand) {
    for (const Command &c : commands()) {
        for (const char *form : {" -h", " --help", " --he", " -qh"}) {
            if (c.name == "probe" && std::string(form) == " -qh") form = " -jh";
            SCOPED_TRACE(c.name + form);
            const result r = dvmux(c.name + form);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out.rfind("Usage: dvmux " + c.name, 0), 0u) << r.out;
            EXPECT_NE(r.out.find("Exit status"), std::string::npos);
            EXPECT_EQ(r.err, "");
        }
    }
    const result none = dvmux("");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err.rfind("Usage: dvmux COMMAND", 0), 0u) << none.err;
    EXPECT_EQ(none.out, "");
    const result unknown = dvmux("frobnicate");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "dvmux: unknown command 'frobnicate'.\nTry 'dvmux --help'.\n");
}

// Clustered short options work in every command, the last of a cluster
// taking the next argument or the rest of the cluster as its value.
TEST(CommandLine, ClusteredShortOptions) {
    const std::string dv = work() + "/cluster.dv", wav = work() + "/cluster.wav";
    const result demo = dvmux("demo -qs1 -j2 -o " + q(dv));
    ASSERT_EQ(demo.status, 0) << demo.err;
    EXPECT_EQ(demo.out, "");
    EXPECT_EQ(demo.err, "");

    const result probe = dvmux("probe -jf " + q(dv));
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find("\"type\":\"frame\""), std::string::npos) << probe.out.substr(0, 200);

    const result extract = dvmux("extract -qsc2 " + q(dv) + " -o" + q(wav));
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(extract.err, "");
    EXPECT_TRUE(exists(work() + "/cluster-1.wav"));

    const result mux = dvmux("mux -qij1 -c1 " + q(dv) + " " + q(work() + "/cluster-1.wav"));
    ASSERT_EQ(mux.status, 0) << mux.err;
    EXPECT_EQ(mux.out, "");
    EXPECT_EQ(mux.err, "");
}

}  // namespace
