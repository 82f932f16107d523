// dvmux probe through the command: a file FFmpeg made and one libdv's
// encoder made, as archivists receive them; batches as JSON Lines and as
// report files in a folder; --fail-on; XML against its schema.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "command_clips.h"
#include "dv_profiles.h"
#include "fixtures.h"
#include "tool_harness.h"

namespace {

using tooltest::dvmux;
using tooltest::result;
using tooltest::sh;
using tooltest::work;

using reporttest::ffmpeg_525;
using reporttest::libdv_625;
using reporttest::q;

// The value after "key": in a JSON text ("" when absent).
std::string json_value(const std::string &text, const std::string &key) {
    const size_t at = text.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 3;
    return text.substr(from, text.find_first_of(",}", from) - from);
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

void expect_valid_xml(const std::string &path) {
    const result r =
        sh(std::string(XMLLINT) + " --noout --schema " + q(REPORT_XSD) + " " + q(path));
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
}

TEST(Probe, FFmpegMade525ShowsItsLfHabitOnceAsInfo) {
    const result r = dvmux("probe --json " + q(ffmpeg_525()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(occurrences(r.out, "\"fault\":\"smpte_lf_unlocked\",\"severity\":\"info\""), 1u)
        << r.out;
    EXPECT_EQ(json_value(r.out, "worst"), "\"info\"") << r.out;
    EXPECT_EQ(json_value(r.out, "effective_rate"), "48000.000000");
    EXPECT_NE(r.out.find("\"lock\":\"marked unlocked, follows the locked sequence\""),
              std::string::npos);

    const std::string xml = work() + "/ffmpeg-525.xml";
    ASSERT_EQ(
        sh(std::string(DVMUX_TOOL) + " probe --xml " + q(ffmpeg_525()) + " > " + q(xml)).status, 0);
    expect_valid_xml(xml);
}

TEST(Probe, LibdvWritten625IsReportedAt47999HzWithItsDrift) {
    const result r = dvmux("probe --json " + q(libdv_625()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_value(r.out, "samples"), std::to_string(250 * 1920 - 10)) << r.out;
    EXPECT_EQ(json_value(r.out, "effective_rate"), "47999.000000") << r.out;
    EXPECT_EQ(json_value(r.out, "drift_ms_per_hour"), "-75.000000");
    EXPECT_NE(r.out.find("\"fault\":\"audio_drift\",\"severity\":\"warning\""), std::string::npos);
    const result t = dvmux("probe " + q(libdv_625()));
    EXPECT_NE(t.out.find("47999.000 Hz effective, drift -75.0 ms per hour"), std::string::npos)
        << t.out;
    EXPECT_NE(t.out.find("Timecode   00:00:00:00 to 00:00:09:24"), std::string::npos) << t.out;
}

// Five files give five JSON Lines, each a whole object; an unreadable one is
// a line of its own and exit status 1, the others still reported.
// Frames of zero bytes inside a stream (a dropout a capture filled with
// zeros): out of place, and no audio; the file does not end there, whatever
// size the zero header block's DSF gives a DIF channel block.
TEST(Probe, ZeroFramesInsideAStreamAreNotCutShort) {
    const std::string dv = work() + "/zeros.dv";
    ASSERT_EQ(dvmux("demo -q -p iec25-625 -n 10 -o " + q(dv)).status, 0);
    ASSERT_EQ(
        sh("dd if=/dev/zero of=" + q(dv) + " bs=144000 seek=4 count=2 conv=notrunc 2>/dev/null")
            .status,
        0);
    const result r = dvmux("probe -q --json " + q(dv));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_value(r.out, "truncated_frames"), "0") << r.out;
    EXPECT_EQ(r.out.find("\"fault\":\"truncated\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"fault\":\"frame_layout\",\"severity\":\"error\""), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"fault\":\"no_audio\""), std::string::npos) << r.out;
    const result t = dvmux("probe -q " + q(dv));
    EXPECT_EQ(t.out.find("the file ends inside this frame"), std::string::npos) << t.out;
}

TEST(Batch, JsonLinesOnePerFile) {
    const std::string bad = work() + "/not-dv.dv";
    ASSERT_EQ(sh("head -c 100000 /dev/zero > " + q(bad)).status, 0);
    const std::string five = q(ffmpeg_525()) + " " + q(libdv_625()) + " " + q(ffmpeg_525()) + " " +
                             q(libdv_625()) + " " + q(ffmpeg_525());
    result r = dvmux("probe -q --json " + five);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
        EXPECT_EQ(line.rfind("{\"type\":\"file\",\"version\":2,", 0), 0u) << line;
    }
    EXPECT_EQ(n, 5);
    const result jq =
        sh(std::string(DVMUX_TOOL) + " probe -q --json " + five +
           " | python3 -c 'import json,sys; print(sum(1 for l in sys.stdin if json.loads(l)))'");
    EXPECT_EQ(jq.out, "5\n") << jq.err;

    // An input that cannot be read: its line carries the sentence that
    // standard error does, full stop included.
    const std::string missing = work() + "/missing.dv";
    r = dvmux("probe -q --json " + q(ffmpeg_525()) + " " + q(bad) + " " + q(libdv_625()) + " " +
              q(missing));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(occurrences(r.out, "\n"), 4u) << r.out;
    std::istringstream said(r.err);
    for (const std::string &path : {bad, missing}) {
        std::string line;
        ASSERT_TRUE(std::getline(said, line)) << r.err;
        const std::string prefix = "dvmux probe: " + path + ": ";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        ASSERT_EQ(line.back(), '.') << line;
        EXPECT_NE(r.out.find("{\"type\":\"error\",\"version\":2,\"file\":\"" + path +
                             "\",\"error\":\"" + line.substr(13) + "\"}\n"),
                  std::string::npos)
            << r.out;
    }
}

// --format reads frames as another format of the same frame layout (IEC
// 61834 packs in frames that say SMPTE 314M 25 Mb/s); a format whose frames
// hold other DIF channels than the file's is refused for that file with one
// sentence, by probe (its JSON line too) and extract (no output), where
// they read it as given without a word.
TEST(Probe, AFormatTheFramesCannotBeIsRefused) {
    const std::string wav = work() + "/misfit.wav";
    const std::string said = ffmpeg_525() + ": frame 0 holds 1 DIF channel, but ";
    struct Case {
        std::string args, words;
    };
    const Case cases[] = {
        {"probe --format smpte100-1080 " + q(ffmpeg_525()),
         "SMPTE 370M 100 Mb/s 1080-line frames, which --format asks for, hold 4 (detected: "
         "SMPTE 314M 25 Mb/s)."},
        {"probe --json --format smpte50 " + q(ffmpeg_525()),
         "SMPTE 314M 50 Mb/s frames, which --format asks for, hold 2"},
        {"extract --format smpte100-720 " + q(ffmpeg_525()) + " -o " + q(wav),
         "SMPTE 370M 100 Mb/s 720-line frames, which --format asks for, hold 2 or 4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const result r = dvmux(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(said + c.words), std::string::npos) << r.err;
        EXPECT_EQ(occurrences(r.err, "\n"), 1u) << r.err;
        EXPECT_EQ(r.out.find("\"type\":\"file\""), std::string::npos) << r.out;
        EXPECT_FALSE(tooltest::exists(wav));
    }
    const result json = dvmux("probe --json --format smpte50 " + q(ffmpeg_525()));
    EXPECT_EQ(json.out.rfind("{\"type\":\"error\",", 0), 0u) << json.out;
    const result iec = dvmux("probe -q --format iec25 " + q(ffmpeg_525()));
    EXPECT_EQ(iec.status, 0) << iec.err;
    EXPECT_NE(iec.out.find("Profile    IEC 61834 25 Mb/s (as asked)"), std::string::npos)
        << iec.out;
}

// Text reports of several files follow one another with one blank line
// between them, wherever the files that cannot be read fall (before the
// first report, between two, at the end): never a blank line first.
TEST(Batch, TextReportsAreSeparatedAlikeWhateverFailed) {
    const std::string bad = work() + "/text-not-dv.dv";
    ASSERT_EQ(sh("head -c 100000 /dev/zero > " + q(bad)).status, 0);
    const std::string one = dvmux("probe -q " + q(libdv_625())).out,
                      two = dvmux("probe -q " + q(ffmpeg_525())).out;
    ASSERT_EQ(one.rfind("File ", 0), 0u) << one;
    const std::string both = one + "\n" + two;
    for (const std::string &inputs :
         {q(bad) + " " + q(libdv_625()) + " " + q(ffmpeg_525()),
          q(libdv_625()) + " " + q(bad) + " " + q(ffmpeg_525()),
          q(bad) + " " + q(bad) + " " + q(libdv_625()) + " " + q(ffmpeg_525()) + " " + q(bad)}) {
        SCOPED_TRACE(inputs);
        const result r = dvmux("probe -q " + inputs);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, both);
    }
}

// Reports of processes that share one output, as xargs -P (or parallel -u)
// runs them, appending to one file: every JSON line and CSV row stays whole,
// as each report goes out in writes of whole lines (in pieces of stdio's
// 4 KiB buffer, lines of one file were cut by another's).
TEST(Batch, ConcurrentReportsToOneFileKeepTheirLinesWhole) {
    const std::string dir = work() + "/shared-output";
    ASSERT_EQ(sh("mkdir -p " + q(dir) + " && cd " + q(dir) +
                 " && for i in $(seq 1 16); do ln -sf " + q(libdv_625()) + " $i.dv; done")
                  .status,
              0);
    struct Case {
        std::string options, check;  // the Python reading every line of the shared file
    };
    const Case cases[] = {
        {"--json --frames",
         "import json, collections, sys; n = collections.Counter("
         "json.loads(l)[\"file\"] for l in open(sys.argv[1])); "
         "assert len(n) == 16 and set(n.values()) == {251}, n"},
        {"--csv --no-header",
         "import csv, collections, sys; rows = list(csv.reader(open(sys.argv[1], newline=\"\"))); "
         "assert {len(r) for r in rows} == {25}; n = collections.Counter(r[0] for r in rows); "
         "assert len(n) == 16 and set(n.values()) == {250}, n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const result r =
            sh("cd " + q(dir) + " && rm -f all && ls *.dv | xargs -P 8 -n 1 " + DVMUX_TOOL +
               " probe -q " + c.options + " >> all && python3 -c " + q(c.check) + " all");
        EXPECT_EQ(r.status, 0) << r.err;
    }
    sh("rm -rf " + q(dir));
}

// One CSV table over several files has one header row, first, whichever
// files can be read; --no-header leaves it out (with --csv only), and the
// README's GNU parallel recipe, run as it is written there, gives the table
// with its header row once.
TEST(Batch, CsvTableHasOneHeaderRow) {
    const std::string bad = work() + "/csv-not-dv.dv", reports = work() + "/csv-reports";
    ASSERT_EQ(sh("head -c 100000 /dev/zero > " + q(bad) + " && mkdir -p " + q(reports)).status, 0);
    const std::string header = "file,frame,offset,pts,";
    const result r =
        dvmux("probe -q --csv " + q(bad) + " " + q(libdv_625()) + " " + q(ffmpeg_525()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(header, 0), 0u) << r.out.substr(0, 200);
    EXPECT_EQ(occurrences(r.out, header), 1u);
    EXPECT_EQ(occurrences(r.out, "\r\n" + libdv_625() + ",0,0,"), 1u);
    EXPECT_EQ(occurrences(r.out, "\r\n" + ffmpeg_525() + ",0,0,"), 1u);

    const result n = dvmux("probe -q --csv --no-header " + q(libdv_625()));
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(n.out.rfind(libdv_625() + ",0,0,", 0), 0u) << n.out.substr(0, 200);
    EXPECT_EQ(occurrences(n.out, header), 0u);
    ASSERT_EQ(dvmux("probe -q --csv --no-header -d " + q(reports) + " " + q(libdv_625())).status,
              0);
    const std::vector<uint8_t> file = tooltest::read_file(reports + "/libdv-625.dv.csv");
    EXPECT_EQ(std::string(file.begin(), file.end()).rfind(libdv_625() + ",0,0,", 0), 0u);
    for (const char *other : {"", "--json", "--xml"}) {
        const result u = dvmux(std::string("probe --no-header ") + other + " " + q(libdv_625()));
        EXPECT_EQ(u.status, 2) << other;
        EXPECT_NE(u.err.find("--no-header goes with --csv"), std::string::npos) << u.err;
    }

    // The recipe: its two lines from the README, on a folder of tapes whose
    // first cannot be read.
    const std::vector<uint8_t> readme = tooltest::read_file(README_MD);
    const std::string text(readme.begin(), readme.end());
    const size_t from = text.find("find /mnt/tapes -name '*.dv' -print0 | sort -z |\n");
    ASSERT_NE(from, std::string::npos);
    std::string recipe = text.substr(from, text.find("\n```", from) - from);
    ASSERT_NE(recipe.find("--no-header"), std::string::npos) << recipe;
    const std::string tapes = work() + "/tapes";
    recipe.replace(recipe.find("/mnt/tapes"), 10, tapes);
    ASSERT_EQ(sh("command -v parallel").status, 0)
        << "GNU parallel is needed (Debian's parallel, in scripts/deps.extra)";
    const std::string tool = DVMUX_TOOL;
    ASSERT_EQ(sh("mkdir -p " + q(tapes) + " && cp " + q(bad) + " " + q(tapes + "/0-unreadable.dv") +
                 " && cp " + q(libdv_625()) + " " + q(tapes + "/1.dv") + " && cp " +
                 q(ffmpeg_525()) + " " + q(tapes + "/2.dv"))
                  .status,
              0);
    const result p = sh("cd " + q(work()) + " && PATH=" + q(tool.substr(0, tool.rfind('/'))) +
                        ":\"$PATH\" && " + recipe);
    EXPECT_EQ(p.status, 1) << p.err;  // one job failed
    const std::vector<uint8_t> table = tooltest::read_file(work() + "/frames.csv");
    const std::string csv(table.begin(), table.end());
    EXPECT_EQ(csv.rfind(header, 0), 0u) << csv.substr(0, 200);
    EXPECT_EQ(occurrences(csv, header), 1u);
    const size_t one = csv.find("\r\n" + tapes + "/1.dv,0,0,"),
                 two = csv.find("\r\n" + tapes + "/2.dv,0,0,");
    EXPECT_NE(one, std::string::npos);
    EXPECT_NE(two, std::string::npos);
    EXPECT_LT(one, two);
    // As many rows as the files have frames, as a single run gives them.
    const result single = dvmux("probe -q --csv " + q(tapes + "/1.dv") + " " + q(tapes + "/2.dv"));
    EXPECT_EQ(occurrences(csv, "\r\n"), occurrences(single.out, "\r\n"));
}

// --output-dir: one report per input, named after it, from a read-only
// source folder; every XML valid; --fail-on sets the exit status.
TEST(Batch, ReportFilesInAFolder) {
    const std::string src = work() + "/readonly", out = work() + "/reports";
    ASSERT_EQ(sh("mkdir -p " + q(src) + " " + q(out) + " && cp " + q(ffmpeg_525()) + " " +
                 q(libdv_625()) + " " + q(src) + " && chmod a-w " + q(src))
                  .status,
              0);
    const std::string inputs = q(src + "/ffmpeg-525.dv") + " " + q(src + "/libdv-625.dv");
    for (const char *format : {"xml", "json", "csv"}) {
        const result r =
            dvmux(std::string("probe -q --") + format + " --output-dir " + q(out) + " " + inputs);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(tooltest::list_dir(out).size(), 6u);
    expect_valid_xml(out + "/ffmpeg-525.dv.xml");
    expect_valid_xml(out + "/libdv-625.dv.xml");
    EXPECT_EQ(sh("wc -l < " + q(out + "/libdv-625.dv.csv")).out, "251\n");
    sh("chmod u+w " + q(src));

    EXPECT_EQ(dvmux("probe -q --fail-on warning " + inputs).status, 3);
    EXPECT_EQ(dvmux("probe -q --fail-on error " + inputs).status, 0);
    EXPECT_EQ(dvmux("probe -q --fail-on warning " + q(ffmpeg_525())).status, 0);
    // One XML document holds one file.
    EXPECT_EQ(dvmux("probe --xml " + inputs).status, 2);
    sh("rm -rf " + q(src));
}

// A file name that is not UTF-8 (Latin-1, as old archive drives hold them)
// still gives reports that JSON and XML readers accept, the byte shown as
// U+FFFD.
TEST(Probe, FileNameInLatin1GivesValidReports) {
    const std::string name = work() + "/caf\xE9.dv";
    ASSERT_EQ(sh("cp " + q(ffmpeg_525()) + " " + q(name)).status, 0);
    const result json = sh(std::string(DVMUX_TOOL) + " probe -q --json " + q(name) +
                           " | python3 -c 'import json,sys; "
                           "print(json.loads(sys.stdin.buffer.read().decode())[\"file\"])'");
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("caf\xEF\xBF\xBD.dv"), std::string::npos) << json.out;

    const std::string xml = work() + "/latin1.xml";
    ASSERT_EQ(sh(std::string(DVMUX_TOOL) + " probe -q --xml " + q(name) + " > " + q(xml)).status,
              0);
    expect_valid_xml(xml);

    const std::string html = work() + "/latin1.html";
    ASSERT_EQ(dvmux("probe -q --html " + q(html) + " " + q(name)).status, 0);
    const result page = sh(std::string("python3 -c 'import sys; open(sys.argv[1], \"rb\")"
                                       ".read().decode()' ") +
                           q(html));
    EXPECT_EQ(page.status, 0) << page.err;
}

// A name holding a comma, a double quote, a tab and a line break, as tapes
// named by hand end up: Python's csv, json and XML readers give back the
// very name (an XML attribute keeps a tab or line break only as a character
// reference; a parser turns the literal ones into spaces), and the XML is
// still valid.
TEST(Probe, FileNameWithCommaQuoteTabAndNewlineReadsBackAsGiven) {
    const std::string dir = work() + "/odd-names", name = "tape 7, \"side\tB\"\nfinal.dv";
    ASSERT_EQ(
        sh("mkdir -p " + q(dir) + " && cp " + q(libdv_625()) + " " + q(dir + "/" + name)).status,
        0);
    struct Case {
        std::string options, reader;
    };
    const Case cases[] = {
        {"--csv",
         "import csv,sys; r = list(csv.reader(sys.stdin, strict=True)); "
         "assert r[0][0] == \"file\" and len({len(x) for x in r}) == 1; "
         "print(repr({x[0] for x in r[1:]}.pop()))"},
        {"--json", "import json,sys; print(repr(json.loads(sys.stdin.read())[\"file\"]))"},
        {"--xml",
         "import sys, xml.etree.ElementTree as E; "
         "print(repr(E.parse(sys.stdin).getroot()"
         ".find(\"{https://mediaarea.net/dvrescue}media\").get(\"ref\")))"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const result r = sh("cd " + q(dir) + " && " + DVMUX_TOOL + " probe -q " + c.options + " " +
                            q(name) + " | python3 -c " + q(c.reader));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "'tape 7, \"side\\tB\"\\nfinal.dv'\n");
    }
    ASSERT_EQ(
        sh("cd " + q(dir) + " && " + DVMUX_TOOL + " probe -q --xml " + q(name) + " > x.xml").status,
        0);
    expect_valid_xml(dir + "/x.xml");
    sh("rm -rf " + q(dir));
}

// From standard input the reports name it as such: the text report and the
// page say "standard input"; JSON, CSV and XML give "-", as their formats
// document, and a size of 0 (unknown).
TEST(Probe, StandardInputIsNamedSo) {
    const std::string page = work() + "/stdin.html";
    struct Case {
        std::string options, words;
    };
    const Case cases[] = {
        {"", "File       standard input\n"},
        {"--json", "\"file\":\"-\",\"size\":0,"},
        {"--csv", "\n-,0,0,"},
        {"--xml", "<media ref=\"-\" format=\"DV\">"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const result r =
            sh(std::string(DVMUX_TOOL) + " probe " + c.options + " - < " + q(libdv_625()));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.words), std::string::npos) << r.out.substr(0, 400);
        EXPECT_EQ(r.out.find("File       -"), std::string::npos);
    }
    const result h = sh(std::string(DVMUX_TOOL) + " probe -q - --html " + q(page) + " < " +
                        q(libdv_625()) + " > /dev/null");
    ASSERT_EQ(h.status, 0) << h.err;
    const auto bytes = tooltest::read_file(page);
    const std::string html(bytes.begin(), bytes.end());
    EXPECT_NE(html.find("<title>standard input — DV audio timeline</title>"), std::string::npos);
    EXPECT_NE(html.find("<h1>standard input</h1>"), std::string::npos);
}

// Every segment of the XML report says as many frames as its times span at
// its video rate: also a 720-line clip whose frames hold both pictures of
// an audio period (four DIF channels, as the demo and mux write them), and
// one whose frames are single pictures (two DIF channels, as FFmpeg's
// encoder writes them).
TEST(Probe, XmlFrameCountsAgreeWithTheirRate) {
    const std::regex frames(
        "<frames count=\"(\\d+)\" pts=\"([\\d:.]+)\" end_pts=\"([\\d:.]+)\"[^>]*"
        "video_rate=\"(\\d+)(/1001)?\"");
    auto seconds = [](const std::string &t) {
        return std::stod(t.substr(0, 2)) * 3600 + std::stod(t.substr(3, 2)) * 60 +
               std::stod(t.substr(6));
    };
    for (const char *profile :
         {"smpte100-720-525", "smpte100-720-625", "smpte100-1080-525", "iec25-625"}) {
        for (bool demo : {true, false}) {
            SCOPED_TRACE(std::string(profile) + (demo ? " from the demo" : " from FFmpeg"));
            const std::string clip = work() + "/rate-" + profile + ".dv";
            if (demo)
                ASSERT_EQ(dvmux(std::string("demo -q --frames 20 --profile ") + profile + " -o " +
                                q(clip))
                              .status,
                          0);
            const std::string path =
                demo ? clip : dvmux_test::video_clip(dvmux_test::dv_profile_named(profile), 20);
            const result r = dvmux("probe --xml " + q(path));
            ASSERT_EQ(r.status, 0) << r.err;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.out, m, frames)) << r.out;
            const double rate = std::stod(m[4]) / (m[5].matched ? 1001.0 : 1.0);
            EXPECT_NEAR(std::stod(m[1]) / rate, seconds(m[3]) - seconds(m[2]), 2e-6) << r.out;
            const std::string xml = work() + "/rate.xml";
            dvmux_test::write_file(xml, std::vector<uint8_t>(r.out.begin(), r.out.end()));
            expect_valid_xml(xml);
            std::remove(clip.c_str());
        }
    }
}

// The page goes to standard output only when the report does not: the two
// mixed there would make neither a valid page nor a valid report.
TEST(Probe, PageAndReportNeverShareStandardOutput) {
    const std::string dir = work() + "/page-reports";
    ASSERT_EQ(sh("mkdir -p " + q(dir)).status, 0);
    for (const char *page : {"-", "/dev/stdout"}) {
        for (const char *format : {"", "--json "}) {
            const result r =
                dvmux(std::string("probe ") + format + "--html " + page + " " + q(libdv_625()));
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find("would put the page on standard output together with the report"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    const result r =
        dvmux("probe -q --json --html - --output-dir " + q(dir) + " " + q(libdv_625()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(r.out.find("\"type\":\"file\""), std::string::npos);
    EXPECT_TRUE(tooltest::exists(dir + "/libdv-625.dv.json"));
    // Nor one file: a page named as the report in --output-dir is refused
    // (the report, renamed into place last, replaced it).
    const std::string report = dir + "/libdv-625.dv.json";
    std::remove(report.c_str());
    const result same = dvmux("probe -q --json --output-dir " + q(dir) + " --html " + q(report) +
                              " " + q(libdv_625()));
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.err, "dvmux probe: " + report +
                            ": is the report's file too; give the page another name.\n");
    EXPECT_FALSE(tooltest::exists(report));
}

}  // namespace
