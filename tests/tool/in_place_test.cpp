// Edits in place that are interrupted, run twice at once, or meet an undo
// journal: `dvmux undo` always brings the file back to its original bytes.
//
// The tool is stopped at a known point by a gate preloaded into it
// (write_gate.c), which holds each write of the undo journal until the
// test gives it a token: while the journal is made, before the first batch
// of frames is journalled, or after batches have been written. An
// interruption while the audio is still coming in takes a FIFO that the
// test feeds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tool_harness.h"

using namespace tooltest;

namespace {

std::string q(const std::string &s) { return "'" + s + "'"; }
std::string tool() { return q(DVMUX_TOOL); }

std::string sha256(const std::string &path) {
    const result r = sh("sha256sum " + q(path) + " | cut -d' ' -f1");
    return r.out;
}

// 200 frames of 100 Mb/s 625/50 (115 MB: several write batches) and 48 kHz
// stereo audio for them.
struct clip {
    std::string dir, original, video, wav, fifo;
    static constexpr unsigned kFrames = 200;
    static constexpr uint64_t kFrameAudioBytes = 1920 * 2 * 2;
};

const clip &shared_clip() {
    static const clip c = [] {
        clip k;
        k.dir = work() + "/inplace";
        sh("mkdir -p " + q(k.dir));
        k.original = work() + "/original.dv";
        make_long_clip("smpte100-1080-625", clip::kFrames, k.original);
        k.wav = work() + "/audio.wav";
        write_wav(k.wav, 2, 48000, test_audio(2, uint64_t{clip::kFrames} * 1920));
        k.video = k.dir + "/video.dv";
        k.fifo = k.dir + "/audio.fifo";
        return k;
    }();
    return c;
}

// Shell lines that start `dvmux mux --in-place` on the clip with the gate
// on its journal and leave its process id in $pid. With gate, the token
// FIFO is then open on fd 3: the open returns when the tool first writes to
// its journal, and each byte written to fd 3 lets one more write through.
std::string start_edit(const clip &c, const std::string &audio, const std::string &err, bool gate) {
    const std::string tokens = c.dir + "/tokens.fifo";
    std::string env;
    if (gate)
        env = "rm -f " + q(tokens) + "; mkfifo " + q(tokens) +
              "; DVMUX_GATE_FILE=" + q(c.video + ".dvmux-undo") +
              " DVMUX_GATE_TOKENS=" + q(tokens) + " LD_PRELOAD=" + q(DVMUX_WRITE_GATE) +
              " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" ";
    return env + tool() + " mux -j 2 --in-place " + q(c.video) + " " + q(audio) + " 2>" + q(err) +
           " & pid=$!; " + (gate ? "exec 3>" + q(tokens) + "; " : std::string());
}
// Lets n more writes of the journal through.
std::string tokens(unsigned n) { return "printf '%" + std::to_string(n) + "s' '' >&3; "; }
// Waits (up to 60 s) until a shell condition holds.
std::string wait_for(const std::string &cond) {
    return "for i in $(seq 6000); do " + cond + " && break; sleep 0.01; done; ";
}

TEST(InPlace, InterruptedEditsAreUndoneExactly) {
    const clip &c = shared_clip();
    const std::string want = sha256(c.original);
    const std::string journal = c.video + ".dvmux-undo", err = c.dir + "/err";
    enum point { reading_audio, making_journal, before_first_batch, after_batches };
    struct Case {
        const char *signal;
        point at;
    };
    std::vector<Case> cases;
    for (const char *sig : {"INT", "TERM", "KILL"})
        for (point p : {reading_audio, making_journal, before_first_batch, after_batches})
            cases.push_back({sig, p});
    for (const Case &k : cases) {
        const char *names[] = {"reading the audio", "making the journal", "before the first batch",
                               "after batches"};
        SCOPED_TRACE(std::string("SIG") + k.signal + " " + names[k.at]);
        sh("rm -f " + q(c.fifo) + " " + q(journal) + " && cp " + q(c.original) + " " + q(c.video) +
           " && mkfifo " + q(c.fifo));
        std::string script;
        if (k.at == reading_audio) {
            // Part of the audio on the FIFO, which stays open.
            script = start_edit(c, c.fifo, err, false) + "exec 3>" + q(c.fifo) + "; head -c " +
                     std::to_string(44 + 50 * clip::kFrameAudioBytes) + " " + q(c.wav) +
                     " >&3; sleep 0.3; ";
        } else {
            script = start_edit(c, c.wav, err, true);
            // The journal's header is one write; each batch is two, its
            // records and the header that commits them, and then the frames.
            if (k.at == before_first_batch)
                script += tokens(1) + wait_for("[ -s " + q(journal) + " ]") + "sleep 0.2; ";
            if (k.at == after_batches)
                script += tokens(3) +
                          wait_for("! cmp -s -n 600000 " + q(c.video) + " " + q(c.original)) +
                          "sleep 0.2; ";
        }
        script += "kill -" + std::string(k.signal) + " $pid; wait $pid; echo $?; exec 3>&-";
        const result r = sh(script);
        const std::string status = r.out.substr(0, r.out.find('\n'));
        const int signo = std::string(k.signal) == "INT"    ? 2
                          : std::string(k.signal) == "TERM" ? 15
                                                            : 9;
        const auto text = read_file(err);
        const std::string said(text.begin(), text.end());
        EXPECT_EQ(status, std::to_string(128 + signo)) << r.err << said;

        const bool written = sha256(c.video) != want;
        EXPECT_EQ(written, k.at == after_batches) << r.err << said;
        if (k.at == after_batches) {
            ASSERT_TRUE(exists(journal));
            if (signo != 9)
                EXPECT_NE(said.find("is partly rewritten and its original bytes are in " + journal +
                                    ": 'dvmux undo " + c.video + "' restores it"),
                          std::string::npos)
                    << said;
            // The journal blocks another edit until it is dealt with.
            const result again = sh(tool() + " mux --in-place " + q(c.video) + " " + q(c.wav));
            EXPECT_EQ(again.status, 1);
            EXPECT_NE(again.err.find("that did not finish lies beside it"), std::string::npos)
                << again.err;
        } else if (signo != 9) {
            EXPECT_NE(said.find("dvmux mux: interrupted; " + c.video + " was not changed."),
                      std::string::npos)
                << said;
            EXPECT_FALSE(exists(journal));
        }
        if (exists(journal)) {
            const result u = dvmux("undo " + q(c.video));
            EXPECT_EQ(u.status, 0) << u.err;
            EXPECT_NE(u.err.find("Restored " + c.video), std::string::npos) << u.err;
        }
        EXPECT_EQ(sha256(c.video), want);
        EXPECT_FALSE(exists(journal));
    }
}

// A file whose mode lets no one write to it is one its owner marked
// read-only: an edit in place leaves it as it is, also for root (as CI
// runs), whom the system would let write; the sentence says how to go on,
// and doing so edits it.
TEST(InPlace, AFileMarkedReadOnlyIsLeftAsItIs) {
    const std::string video = work() + "/read-only.dv", wav = work() + "/read-only.wav";
    const std::vector<uint8_t> original = read_file(fixture("iec25-625"));
    write_wav(wav, 2, 48000, test_audio(2, 6 * 1920));
    for (const mode_t mode : {0444, 0400, 0555}) {
        SCOPED_TRACE(mode);
        sh("rm -f " + q(video));
        write_file(video, original);
        ASSERT_EQ(chmod(video.c_str(), mode), 0);
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        const result r = sh(tool() + " mux -q --in-place " + q(video) + " " + q(wav));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "dvmux mux: " + video + ": the file is marked read-only (mode " + octal +
                             "), so --in-place leaves it as it is, even for root: make it "
                             "writable first (chmod u+w '" +
                             video + "') or write a copy with -o OUT.\n");
        EXPECT_EQ(read_file(video), original);
        struct stat st;
        ASSERT_EQ(stat(video.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_FALSE(exists(video + ".dvmux-undo"));
    }
    ASSERT_EQ(sh("chmod u+w " + q(video)).status, 0);
    const result w = sh(tool() + " mux -q --in-place " + q(video) + " " + q(wav));
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_NE(read_file(video), original);
}

// While one edit holds the file, a second edit and an undo fail at once,
// naming the process; the first edit then finishes as if alone.
TEST(InPlace, ASecondRunFailsWithTheLockHolder) {
    const clip &c = shared_clip();
    const std::string journal = c.video + ".dvmux-undo", err = c.dir + "/err2";
    sh("rm -f " + q(c.fifo) + " " + q(journal) + " && cp " + q(c.original) + " " + q(c.video) +
       " && mkfifo " + q(c.fifo));
    const std::string out = c.dir + "/second";
    const result r =
        sh(start_edit(c, c.wav, err, true) + tokens(1) + wait_for("[ -s " + q(journal) + " ]") +
           "echo $pid; " + tool() + " mux --in-place " + q(c.video) + " " + q(c.wav) + " 2>" +
           q(out) + "; echo $?; " + tool() + " undo " + q(c.video) + " 2>>" + q(out) +
           "; echo $?; exec 3>&-; wait $pid; echo $?");
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.out.size();) {
        const size_t nl = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 4u) << r.out << r.err;
    EXPECT_EQ(lines[1], "1") << r.out << r.err;
    EXPECT_EQ(lines[2], "1") << r.out << r.err;
    EXPECT_EQ(lines[3], "0") << r.out << r.err;
    const auto text = read_file(out);
    const std::string said(text.begin(), text.end());
    const std::string holder = "dvmux (process " + lines[0] + ") holds a lock on it";
    EXPECT_NE(said.find(q(c.video).substr(1, c.video.size()) + ": " + holder), std::string::npos)
        << said;
    EXPECT_NE(said.rfind(holder), said.find(holder)) << "undo too: " << said;
    EXPECT_FALSE(exists(journal));
    EXPECT_NE(sha256(c.video), sha256(c.original));
}

// A kept journal undoes a finished edit; a journal that is damaged, of
// another file, or meets a file changed since is refused, and the file is
// not touched; --discard drops a journal and keeps the file.
TEST(InPlace, UndoTrustsOnlyItsOwnIntactJournal) {
    const std::string dir = work() + "/undo", a = dir + "/a.dv", b = dir + "/b.dv",
                      wav = dir + "/a.wav";
    sh("mkdir -p " + q(dir));
    write_wav(wav, 2, 48000, test_audio(2, 6 * 1920));
    const std::string original = fixture("smpte50-625");
    const std::string want = sha256(original);
    auto edit = [&](const std::string &v) {
        sh("cp " + q(original) + " " + q(v));
        const result r = dvmux("mux --in-place --keep-undo " + q(v) + " " + q(wav));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("The undo journal " + v + ".dvmux-undo is kept"), std::string::npos)
            << r.err;
    };
    struct Case {
        const char *name;
        std::string damage;  // shell lines run after the edit of a.dv; empty: a bit flipped
        std::string words;
    };
    const std::string ja = q(a + ".dvmux-undo");
    const Case cases[] = {
        {"a flipped bit in a record", "", "is damaged"},
        {"cut short", "truncate -s 1000 " + ja, "truncated"},
        {"not a journal", "printf 'hello' > " + ja, "shorter than a journal's header"},
        {"of another file", "cp " + q(b + ".dvmux-undo") + " " + ja,
         "the journal belongs to another file"},
        {"the file changed since",
         "printf 'x' | dd of=" + q(a) + " bs=1 seek=480 conv=notrunc 2>/dev/null",
         a + ": the bytes at offset 480 are neither the original ones nor what the edit left "
             "there: the file has changed since"},
        {"the file changed since, further on",
         "printf 'x' | dd of=" + q(a) + " bs=1 seek=144500 conv=notrunc 2>/dev/null",
         a + ": the bytes at offset 144480 are neither the original ones nor what the edit "
             "left there"},
        // Its first audio block put back by hand: original bytes before
        // edited ones, which neither an edit nor an undo cut short leaves.
        {"a place restored by hand",
         "dd if=" + q(original) + " of=" + q(a) + " bs=80 skip=6 seek=6 count=1 conv=notrunc " +
             "2>/dev/null",
         a + ": the bytes at offset 480 are the original ones, but those at offset 1760 after "
             "them what the edit left there: the file has changed since"},
    };
    edit(b);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        edit(a);
        if (k.damage.empty()) {
            auto bytes = read_file(a + ".dvmux-undo");
            bytes.at(120) ^= 0x08;
            write_file(a + ".dvmux-undo", bytes);
        }
        sh(k.damage);
        const std::string before = sha256(a);
        const result r = dvmux("undo " + q(a));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(k.words), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.find("was not touched") != std::string::npos ||
                    r.err.find("nothing was restored") != std::string::npos)
            << r.err;
        EXPECT_EQ(sha256(a), before);
        EXPECT_TRUE(exists(a + ".dvmux-undo"));
        sh("rm -f " + ja);
    }
    // The changed file with --force: the journal's bytes go back all the same.
    edit(a);
    sh("printf 'x' | dd of=" + q(a) + " bs=1 seek=480 conv=notrunc 2>/dev/null");
    EXPECT_EQ(dvmux("undo --force " + q(a)).status, 0);
    EXPECT_EQ(sha256(a), want);
    // A finished edit is undone; --discard keeps the edited file.
    EXPECT_EQ(dvmux("undo -q " + q(b)).status, 0);
    EXPECT_EQ(sha256(b), want);
    edit(b);
    const std::string edited = sha256(b);
    const result d = dvmux("undo --discard " + q(b));
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(sha256(b), edited);
    EXPECT_FALSE(exists(b + ".dvmux-undo"));
    const result none = dvmux("undo " + q(b));
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("there is no undo journal"), std::string::npos) << none.err;
    // An edit killed while it wrote the journal's header leaves it empty or
    // with the start of one: the edit wrote nothing, and undo says so and
    // takes the journal away, or the file could never be edited again.
    for (const char *head : {"", "DVMUX"}) {
        SCOPED_TRACE(std::string("journal '") + head + "'");
        sh("cp " + q(original) + " " + q(a) + " && printf '" + head + "' > " + ja);
        const result r = dvmux("undo " + q(a));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Restored " + a +
                             ": it already held its original bytes (the edit "
                             "was stopped while it made its journal"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(sha256(a), want);
        EXPECT_FALSE(exists(a + ".dvmux-undo"));
    }
}

}  // namespace
