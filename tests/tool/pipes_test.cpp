// dvmux mux in pipelines: DV from standard input and to standard output,
// an audio file on standard input or a named pipe, and every human text on
// standard error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tool_harness.h"

using namespace tooltest;

namespace {

std::string q(const std::string &s) { return "'" + s + "'"; }

// The pipe forms give the bytes of the file form, with nothing but DV on
// standard output and the summary on standard error.
TEST(Pipes, GiveTheBytesOfTheFileForm) {
    const std::string video = fixture("smpte50-625"), wav = work() + "/pipe.wav",
                      file = work() + "/file.dv", out = work() + "/pipe.dv",
                      fifo = work() + "/audio.fifo";
    write_wav(wav, 4, 48000, test_audio(4, 6 * 1920));
    const result f = dvmux("mux " + q(video) + " " + q(wav) + " -o " + q(file));
    ASSERT_EQ(f.status, 0) << f.err;
    // The same audio as FLAC, which libsndfile reads only from a file it
    // can seek in.
    const std::string flac = work() + "/pipe.flac";
    const result e = sh("ffmpeg -nostdin -loglevel error -y -i " + q(wav) + " " + q(flac));
    ASSERT_EQ(e.status, 0) << e.err;
    const auto want = read_file(file);
    struct Case {
        const char *name;
        std::string command, summary;
    };
    const std::string tool = q(DVMUX_TOOL);
    const Case cases[] = {
        {"video in, DV out", tool + " mux - " + q(wav) + " -o - < " + q(video) + " > " + q(out),
         "Wrote standard output: 6 frames"},
        {"audio file in", "cat " + q(wav) + " | " + tool + " mux " + q(video) + " - -o " + q(out),
         "Wrote " + out},
        {"FLAC file in", "cat " + q(flac) + " | " + tool + " mux " + q(video) + " - -o " + q(out),
         "Wrote " + out},
        {"FLAC file as standard input",
         tool + " mux " + q(video) + " - -o " + q(out) + " < " + q(flac), "Wrote " + out},
        // FFmpeg on a pipe leaves the lengths of the WAV header unset.
        {"FFmpeg's WAV on a pipe",
         "ffmpeg -nostdin -loglevel error -i " + q(wav) + " -f wav - | " + tool + " mux " +
             q(video) + " - -o " + q(out),
         "Wrote " + out},
        {"/dev/stdout", tool + " mux " + q(video) + " " + q(wav) + " -o /dev/stdout > " + q(out),
         "Wrote standard output"},
        {"DV through a pipe both ways",
         "cat " + q(video) + " | " + tool + " mux - " + q(wav) + " -o - | cat > " + q(out),
         "Wrote standard output"},
        // A named FIFO or a process substitution is read once, to its end,
        // whatever the format: also by an edit in place, which reads the
        // audio twice.
        {"FLAC through a named FIFO",
         "cat " + q(flac) + " > " + q(fifo) + " & " + tool + " mux " + q(video) + " " + q(fifo) +
             " -o " + q(out),
         "Wrote " + out},
        // The same FIFO twice: both read the whole audio (channels 1-4
        // and 5-8, of which 1, 2, 7 and 8 are the file's 1-4).
        {"the same FIFO twice",
         "cat " + q(wav) + " > " + q(fifo) + " & " + tool + " mux " + q(video) + " " + q(fifo) +
             " " + q(fifo) + " --map 1,2,7,8 -o " + q(out),
         "Wrote " + out},
        {"FLAC through a process substitution",
         "exec bash -c " + q(tool + " mux " + video + " <(cat " + flac + ") -o " + out),
         "Wrote " + out},
        {"WAV through a named FIFO, in place",
         "cp " + q(video) + " " + q(out) + " && { cat " + q(wav) + " > " + q(fifo) + " & " + tool +
             " mux --in-place " + q(out) + " " + q(fifo) + "; }",
         "Wrote " + out},
        {"FLAC on a pipe, in place",
         "cp " + q(video) + " " + q(out) + " && cat " + q(flac) + " | " + tool +
             " mux --in-place " + q(out) + " -",
         "Wrote " + out},
        {"FLAC as standard input, in place",
         "cp " + q(video) + " " + q(out) + " && " + tool + " mux --in-place " + q(out) + " - < " +
             q(flac),
         "Wrote " + out},
        {"FLAC through a named FIFO, in place",
         "cp " + q(video) + " " + q(out) + " && { cat " + q(flac) + " > " + q(fifo) + " & " + tool +
             " mux --in-place " + q(out) + " " + q(fifo) + "; }",
         "Wrote " + out},
    };
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(out.c_str());
        const result r = sh(c.command);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(out) == want);
        EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

// Headerless PCM on standard input is read as far as the video takes it: an
// endless stream (a live source, a generator) ends the mux with the video,
// which waited for the stream's end to count what was cut.
TEST(Pipes, AnEndlessRawStreamEndsWithTheVideo) {
    const std::string out = work() + "/endless.dv";
    // 'y' and a newline: every sample 0x0A79.
    const result r =
        sh("timeout 60 sh -c " + q("yes | " + std::string(DVMUX_TOOL) + " mux " +
                                   fixture("iec25-625") + " - --raw s16le:48000:2 -o " + out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("standard input runs on past the 11520 samples (0.240 s at 48000 Hz, 6 "
                         "frames) the video takes; it was not read to its end"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("were cut"), std::string::npos) << r.err;
    EXPECT_TRUE(ffmpeg_audio(out, 0) == std::vector<int16_t>(2 * 11520, 0x0A79));
}

TEST(Pipes, RefusesWhatCannotWork) {
    const std::string video = fixture("iec25-625"), wav = work() + "/refuse.wav",
                      out = work() + "/refuse.dv";
    write_wav(wav, 2, 48000, test_audio(2, 6 * 1920));
    const std::string tool = q(DVMUX_TOOL);
    struct Case {
        std::string command;
        int status;
        const char *words;
    };
    const Case cases[] = {
        {tool + " mux - - -o " + q(out) + " < " + q(video), 2,
         "the video and the audio cannot both come from standard input"},
        {tool + " mux --in-place - " + q(wav) + " < " + q(video), 2,
         "--in-place edits a file, not standard input"},
        {"cat " + q(wav) + " | " + tool + " mux --in-place " + q(out) + " - --raw s16le:48000:2", 2,
         "--in-place reads the audio twice, which headerless PCM on standard input cannot give"},
        // --raw describes standard input only: a PCM file given by name
        // would be read as an audio file and fail, or --raw be passed over.
        {tool + " mux " + q(video) + " " + q(wav) + " --raw s16le:48000:2 -o " + q(out), 2,
         "--raw describes headerless PCM on standard input, but no audio is '-'"},
        // A header on raw PCM is not muxed as samples.
        {"cat " + q(wav) + " | " + tool + " mux " + q(video) + " - --raw s16le:48000:2 -o " +
             q(out),
         1, "standard input: it starts with the header of a WAV file"},
        {"printf 'not audio at all' | " + tool + " mux " + q(video) + " - -o " + q(out), 1,
         "standard input: not an audio file that libsndfile reads (Format not recognised); give "
         "headerless PCM with --raw FORMAT:RATE:CHANNELS.\n"},
        {tool + " mux - " + q(wav) + " -o " + q(out) + " < /dev/null", 1, "standard input"},
        // Audio on a pipe is copied to a temporary file first.
        {"cat " + q(wav) + " | TMPDIR=" + q(work() + "/no such folder") + " " + tool + " mux " +
             q(video) + " - -o " + q(out),
         1, "standard input: the audio on the pipe could not be copied to a temporary file in "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const result r = sh(c.command);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    }
}

}  // namespace
