// Every output file of the dvmux command (mux, demo and extract) goes
// through one writer: the mode of a new file honours the umask, a file
// written over keeps its mode, a symbolic link is followed and kept, a FIFO
// is written directly, and a run that fails or is interrupted leaves
// neither the output nor a temporary file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tool_harness.h"

using namespace tooltest;

namespace {

std::string q(const std::string &s) { return "'" + s + "'"; }
std::string tool() { return q(DVMUX_TOOL); }

// A DV file with audio, for extract.
std::string dv_with_audio() {
    static const std::string path = [] {
        const std::string p = work() + "/writer-source.dv";
        const result r = dvmux("demo -q -s 1 -o " + q(p));
        EXPECT_EQ(r.status, 0) << r.err;
        return p;
    }();
    return path;
}

// The command line that writes OUT, for each command that writes files.
struct Writer {
    std::string name;
    std::string (*args)(const std::string &out);
};

const Writer kWriters[] = {
    {"mux",
     [](const std::string &out) {
         static const std::string wav = [] {
             const std::string p = work() + "/writer.wav";
             write_wav(p, 2, 48000, test_audio(2, 1920 * 6));
             return p;
         }();
         return "mux -q " + q(fixture("iec25-625")) + " " + q(wav) + " -o " + q(out);
     }},
    {"demo", [](const std::string &out) { return "demo -q -s 1 -o " + q(out); }},
    {"extract",
     [](const std::string &out) { return "extract -q " + q(dv_with_audio()) + " -o " + q(out); }},
};

// A fresh, empty folder for one case.
std::string folder(const std::string &name) {
    const std::string dir = work() + "/" + name;
    sh("rm -rf " + q(dir) + " && mkdir -p " + q(dir));
    return dir;
}

std::vector<std::string> sorted_names(const std::string &dir) {
    std::vector<std::string> names = list_dir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(OutputFile, ModeHonoursTheUmask) {
    for (const Writer &w : kWriters) {
        for (const auto &[mask, mode] : {std::pair{"027", 0640}, std::pair{"002", 0664}}) {
            SCOPED_TRACE(w.name + " with umask " + mask);
            const std::string dir = folder("umask-" + w.name);
            const std::string out = dir + "/out.wav";
            const result r = sh(std::string("umask ") + mask + " && " + tool() + " " + w.args(out));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(mode_of(out) & 07777, static_cast<mode_t>(mode));
        }
    }
}

// A file that is written over keeps its permission bits, whatever the
// umask; through a symbolic link, the bits of the file it names.
TEST(OutputFile, ReplacedFileKeepsItsMode) {
    for (const Writer &w : kWriters) {
        for (const mode_t mode : {mode_t{0640}, mode_t{0600}, mode_t{0604}}) {
            SCOPED_TRACE(w.name + " over a file of mode " + std::to_string(mode));
            const std::string dir = folder("keep-mode-" + w.name);
            const std::string out = dir + "/out.wav", link = dir + "/link.wav";
            for (const std::string &target : {out, link}) {
                write_file(out, {1, 2, 3});
                ASSERT_EQ(chmod(out.c_str(), mode), 0);
                sh("ln -sf out.wav " + q(link));
                const result r = sh("umask 022 && " + tool() + " " + w.args(target));
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_GT(read_file(out).size(), 1000u);
                EXPECT_EQ(mode_of(out) & 07777, mode) << target;
            }
        }
    }
}

// A file whose mode lets no one write to it (chmod a-w), as archives mark
// the tapes they keep, is not replaced, also for root (as CI runs): named
// or through a link, it keeps its bytes and mode, and nothing is left
// beside it. Root's rename replaced it with exit 0, as did anyone's who
// may write in its folder.
TEST(OutputFile, AFileMarkedReadOnlyIsNotReplaced) {
    for (const Writer &w : kWriters) {
        for (const mode_t mode : {mode_t{0444}, mode_t{0400}, mode_t{0555}}) {
            SCOPED_TRACE(w.name + " over a file of mode " + std::to_string(mode));
            const std::string dir = folder("read-only-" + w.name);
            const std::string out = dir + "/out.wav", link = dir + "/link.wav";
            write_file(out, {1, 2, 3});
            ASSERT_EQ(chmod(out.c_str(), mode), 0);
            sh("ln -sf out.wav " + q(link));
            char octal[8];
            std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
            for (const std::string &target : {out, link}) {
                const result r = sh(tool() + " " + w.args(target));
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, "dvmux " + w.name + ": " + target +
                                     ": the file is marked read-only (mode " + octal +
                                     "), so it is not replaced, even for root: make it writable "
                                     "first (chmod u+w '" +
                                     target + "') or give another name.\n");
                EXPECT_EQ(read_file(out), (std::vector<uint8_t>{1, 2, 3}));
                EXPECT_EQ(mode_of(out) & 07777, mode);
            }
            EXPECT_EQ(sorted_names(dir), (std::vector<std::string>{"link.wav", "out.wav"}));
        }
    }
}

// The file a link names is replaced, the link stays; a link to a file
// that does not exist yet makes that file.
TEST(OutputFile, WritesThroughASymbolicLink) {
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string dir = folder("link-" + w.name);
        sh("mkdir " + q(dir + "/data"));
        write_file(dir + "/data/real.wav", {1, 2, 3});
        sh("ln -s data/real.wav " + q(dir + "/link.wav") + " && ln -s data/new.wav " +
           q(dir + "/dangling.wav"));
        for (const char *link : {"/link.wav", "/dangling.wav"}) {
            const result r = sh(tool() + " " + w.args(dir + link));
            ASSERT_EQ(r.status, 0) << link << ": " << r.err;
            struct stat st {};
            ASSERT_EQ(lstat((dir + link).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
        }
        EXPECT_GT(read_file(dir + "/data/real.wav").size(), 1000u);
        EXPECT_GT(read_file(dir + "/data/new.wav").size(), 1000u);
        EXPECT_EQ(sorted_names(dir + "/data"), (std::vector<std::string>{"new.wav", "real.wav"}));
        EXPECT_EQ(sorted_names(dir),
                  (std::vector<std::string>{"dangling.wav", "data", "link.wav"}));
    }
}

// A FIFO gets the bytes a regular file would get, and stays a FIFO. WAV
// needs its header rewritten at the end, so extract writes a pipe as AU (or
// FLAC) and refuses WAV there with a reason.
TEST(OutputFile, WritesAFifoDirectly) {
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string dir = folder("fifo-" + w.name);
        const std::string ext = w.name == "extract" ? ".au" : ".dv";
        const std::string file = dir + "/file" + ext, fifo = dir + "/fifo" + ext;
        ASSERT_EQ(sh(tool() + " " + w.args(file)).status, 0);
        sh("mkfifo " + q(fifo));
        const result r = sh("cat " + q(fifo) + " > " + q(dir + "/read") + " & " + tool() + " " +
                            w.args(fifo) + "; rc=$?; wait; exit $rc");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
        std::vector<uint8_t> piped = read_file(dir + "/read"), stored = read_file(file);
        // AU's data size, which a pipe leaves unknown (0xFFFFFFFF).
        if (ext == ".au" && piped.size() >= 12 && stored.size() >= 12)
            std::fill(piped.begin() + 8, piped.begin() + 12, 0),
                std::fill(stored.begin() + 8, stored.begin() + 12, 0);
        EXPECT_EQ(piped, stored);
        EXPECT_EQ(sorted_names(dir),
                  (std::vector<std::string>{"fifo" + ext, "file" + ext, "read"}));
    }
    // A format whose header is completed at the end is refused before the
    // FIFO is opened: with no reader the command does not wait for one, and
    // a reader gets nothing.
    const std::string dir = folder("fifo-wav");
    for (const std::string ext : {".wav", ".aiff", ".caf"}) {
        const std::string fifo = dir + "/fifo" + ext;
        sh("mkfifo " + q(fifo));
        for (const bool reader : {false, true}) {
            SCOPED_TRACE(ext + std::string(reader ? " with a reader" : " without a reader"));
            const result r = reader ? sh("cat " + q(fifo) + " > " + q(dir + "/read") +
                                         " & timeout 20 " + tool() + " " + kWriters[2].args(fifo) +
                                         "; rc=$?; : > " + q(fifo) + "; wait; exit $rc")
                                    : sh("timeout 20 " + tool() + " " + kWriters[2].args(fifo));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "dvmux extract: " + fifo +
                                 ": cannot write this format to a pipe or device (.au and .flac "
                                 "can be): its header is completed at the end, which a pipe "
                                 "cannot take.\n");
            if (reader) EXPECT_EQ(read_file(dir + "/read").size(), 0u);
        }
        EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
    }
}

// A run that stops half way leaves the folder as it was: mux on a stream
// whose profile changes after a few frames (a failure), demo and extract
// ended by SIGTERM while they write (extract reading a pipe that stalls
// after five frames, more than the reader looks ahead).
TEST(OutputFile, NoTemporaryFileIsLeftBehind) {
    const std::string dir = folder("stopped");
    const std::string mixed = work() + "/mixed.dv";
    sh("cat " + q(fixture("iec25-625")) + " " + q(fixture("iec25-525")) + " > " + q(mixed));
    kWriters[0].args(dir + "/out.dv");  // makes the audio file
    const result mux = sh(tool() + " mux -q " + q(mixed) + " " + q(work() + "/writer.wav") +
                          " -o " + q(dir + "/out.dv"));
    EXPECT_EQ(mux.status, 1) << mux.err;
    EXPECT_NE(mux.err.find("frame 6"), std::string::npos) << mux.err;
    EXPECT_EQ(sorted_names(dir), std::vector<std::string>{});

    // Waits until the temporary file is there, then stops the run.
    const std::string wait_and_stop =
        "for i in $(seq 1000); do ls -A " + q(dir) +
        " | grep -q dvmux- && break; sleep 0.01; done; kill -TERM $pid; wait $pid; echo $?";
    const result demo = sh(tool() + " demo -q -j 1 -s 3600 -o " + q(dir + "/out.dv") +
                           " & pid=$!; " + wait_and_stop);
    EXPECT_EQ(demo.out, "143\n") << demo.err;
    EXPECT_EQ(sorted_names(dir), std::vector<std::string>{});
    // Each output being written says that it is not there (the shell then
    // says "Terminated").
    EXPECT_EQ(demo.err.rfind("dvmux demo: interrupted; " + dir + "/out.dv was not written.\n", 0),
              0u)
        << demo.err;

    // Every file being written goes, the side files too (demo's manifest,
    // extract's checksums beside its audio).
    const result side = sh(tool() + " demo -q -j 1 -s 3600 -o " + q(dir + "/out.dv") +
                           " --manifest " + q(dir + "/out.json") + " & pid=$!; " + wait_and_stop);
    EXPECT_EQ(side.out, "143\n") << side.err;
    EXPECT_EQ(sorted_names(dir), std::vector<std::string>{});

    const std::string in = work() + "/stalling.dv";
    for (const std::string sums : {std::string(), " --md5 " + q(dir + "/out.md5") + " --framemd5 " +
                                                      q(dir + "/out.framemd5")}) {
        SCOPED_TRACE("extract" + sums);
        sh("rm -f " + q(in) + " && mkfifo " + q(in));
        const result extract = sh(tool() + " extract -q " + q(in) + " -o " + q(dir + "/out.wav") +
                                  sums + " & pid=$!; exec 7>" + q(in) + "; head -c 720000 " +
                                  q(dv_with_audio()) + " >&7; " + wait_and_stop + "; exec 7>&-");
        EXPECT_EQ(extract.out, "143\n") << extract.err;
        EXPECT_EQ(sorted_names(dir), std::vector<std::string>{});
        if (sums.empty())
            EXPECT_EQ(extract.err.rfind(
                          "dvmux extract: interrupted; " + dir + "/out.wav was not written.\n", 0),
                      0u)
                << extract.err;
    }

    // --split stopped in its second part: the first, written whole, stays,
    // and the note names it with its frames, as the summary never came.
    const std::string two = work() + "/two-rates.dv";
    ASSERT_EQ(dvmux("demo -q -n 20 --segment 10:rate=32000 -o " + q(two)).status, 0);
    sh("rm -f " + q(in) + " && mkfifo " + q(in));
    const std::string first_and_temp =
        "for i in $(seq 1000); do ls -A " + q(dir) + " | grep -q dvmux- && [ -e " +
        q(dir + "/part-1.wav") +
        " ] && break; sleep 0.01; done; kill -TERM $pid; wait $pid; echo $?";
    const result split = sh(tool() + " extract -q -s " + q(in) + " -o " + q(dir + "/part.wav") +
                            " & pid=$!; exec 7>" + q(in) + "; head -c 2016000 " + q(two) +
                            " >&7; " + first_and_temp + "; exec 7>&-");
    EXPECT_EQ(split.out, "143\n") << split.err;
    EXPECT_EQ(sorted_names(dir), std::vector<std::string>{"part-1.wav"});
    EXPECT_EQ(split.err.rfind("dvmux extract: interrupted; " + dir + "/part-1.wav (frames 0-9) " +
                                  "was written whole and is kept.\ndvmux extract: interrupted; " +
                                  dir + "/part-2.wav was not written.\n",
                              0),
              0u)
        << split.err;
}

}  // namespace
