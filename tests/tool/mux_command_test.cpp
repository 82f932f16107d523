// The dvmux command end to end: options and their errors, what is muxed
// (read back with FFmpeg's decoder), padding and truncation, atomic output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tool_harness.h"

using namespace tooltest;

namespace {

std::string q(const std::string &s) { return "'" + s + "'"; }
std::string fx(const std::string &name) { return q(fixture(name)); }

// Interleaved samples of channels [first, first + n) out of an input of
// `of` channels.
std::vector<int16_t> pick(const std::vector<int16_t> &in, unsigned of, std::vector<unsigned> chans,
                          size_t frames) {
    std::vector<int16_t> out;
    for (size_t t = 0; t < frames; ++t)
        for (unsigned c : chans)
            out.push_back(c < of && t * of + c < in.size() ? in[t * of + c] : 0);
    return out;
}

// Usage errors of mux's own options and operands (and demo's profile):
// exit status 2, one sentence naming the problem, and no output file. The
// errors every subcommand shares (unknown options, missing values, bad
// numbers, unreadable files) are command_line_test's.
TEST(MuxCommand, UsageErrors) {
    const std::string wav = work() + "/usage.wav";
    write_wav(wav, 2, 48000, test_audio(2, 4800));
    const std::string out = work() + "/usage-out.dv";
    const std::string v = fx("iec25-625");
    struct Case {
        std::string args, words;
    };
    const Case cases[] = {
        {"mux " + v, "no audio file given"},
        {"mux " + v + " " + q(wav), "no output file given"},
        {"mux " + v + " " + q(wav) + " -o " + q(out) + " --in-place", "not both"},
        {"mux " + v + " " + q(wav) + " -o " + q(out) + " --rate 22050", "32000, 44100 or 48000"},
        {"mux " + v + " " + q(wav) + " -o " + q(out) + " --channels 9", "--channels must be"},
        {"mux " + v + " " + q(wav) + " -o " + q(out) + " --map 0,1", "--map takes"},
        {"mux " + v + " " + q(wav) + " -o " + q(out) + " --slots d4s0", "--slots takes"},
        {"mux " + v + " " + q(wav) + " -o " + q(out) + " --slots d0s0,d0s0", "twice"},
        {"mux " + v + " " + q(wav) + " -o " + q(out) + " --12bit --rate 48000", "32 kHz only"},
        {"mux " + v + " - -o " + q(out) + " --raw s16le:48000", "FORMAT:RATE:CHANNELS"},
        {"mux " + v + " - -o " + q(out) + " --raw s17le:48000:2", "unknown sample format"},
        {"demo --profile vhs -o " + q(out), "unknown profile 'vhs'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const result r = dvmux(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(exists(out));
    }
}

TEST(MuxCommand, HelpAndVersion) {
    for (const char *args : {"--help", "-h"}) {
        SCOPED_TRACE(args);
        const result r = dvmux(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Usage: dvmux"), std::string::npos);
        EXPECT_NE(r.out.find("Exit status"), std::string::npos);
    }
    const result v = dvmux("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("dvmux 1.", 0), 0u) << v.out;
    const result list = dvmux("demo --profile list");
    EXPECT_EQ(list.status, 0);
    for (const char *name : {"iec25-625", "iec25-525", "smpte25-525", "smpte50-625",
                             "smpte100-1080-525", "smpte100-720-625"})
        EXPECT_NE(list.out.find(name), std::string::npos) << name;
    // -n counts frames, of two pictures at 720 lines: the list says so.
    EXPECT_NE(list.out.find("PICTURES/S"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("two pictures: -n counts frames, 25 or 29.97"), std::string::npos)
        << list.out;
}

// Failures: exit status 1, one line on stderr that names the file and what
// is wrong, and no output.
TEST(MuxCommand, FailuresNameTheFileAndTheProblem) {
    const std::string wav = work() + "/fail.wav", wav6 = work() + "/six.wav";
    write_wav(wav, 2, 48000, test_audio(2, 4800));
    write_wav(wav6, 6, 48000, test_audio(6, 4800));
    const std::string text = work() + "/text.dv";
    write_file(text, std::vector<uint8_t>(1000, 'x'));
    const std::string out = work() + "/fail-out.dv";
    const std::string v = fx("iec25-625");
    struct Case {
        std::string args, words;
    };
    const Case cases[] = {
        {"mux " + q(text) + " " + q(wav) + " -o " + q(out), "text.dv: not a DV stream"},
        {"mux " + v + " /nonexistent/a.wav -o " + q(out),
         "/nonexistent/a.wav: cannot open the audio"},
        // libsndfile's words inside the sentence, without their own full
        // stop ("(Format not recognised.).").
        {"mux " + v + " " + q(text) + " -o " + q(out),
         "text.dv: not an audio file that libsndfile reads (Format not recognised).\n"},
        {"mux " + v + " " + q(work()) + " -o " + q(out),
         work() + ": is a directory, not an audio file."},
        {"mux " + v + " " + q(wav6) + " -o " + q(out), "six.wav: the audio has 6 channels"},
        {"mux " + v + " " + q(wav) + " -o " + v, "the output is the input video"},
        {"mux " + v + " " + q(wav) + " -o " + q(out) + " --map 3",
         "fail.wav: --map names input channel 3"},
        // A forced format whose frames have other DIF channels than the file's.
        {"mux " + v + " " + q(wav) + " -o " + q(out) + " --format smpte50",
         "iec25-625.dv: frame 0 holds 1 DIF channel, but SMPTE 314M 50 Mb/s frames, which "
         "--format asks for, hold 2 (detected: IEC 61834 25 Mb/s)."},
        {"mux " + fx("smpte50-625") + " " + q(wav) + " -o " + q(out) + " --format iec25",
         "smpte50-625.dv: frame 0 holds 2 DIF channels, but IEC 61834 25 Mb/s frames, which "
         "--format asks for, hold 1 (detected: SMPTE 314M 50 Mb/s)."},
        {"mux " + v + " " + q(wav) + " -o " + q(out) + " --slots d0s0",
         "fail.wav: --slots names 1 slot for the 2 audio channels"},
        // The library's refusals, in words.
        {"mux " + fx("smpte50-625") + " " + q(wav) + " -o " + q(out) + " --rate 44100",
         "smpte50-625.dv: SMPTE 314M 50 Mb/s 625/50 carries only 48000 Hz audio"},
        {"mux " + fx("smpte50-625") + " " + q(wav) + " -o " + q(out) + " --12bit",
         "smpte50-625.dv: SMPTE 314M 50 Mb/s 625/50 has no 12-bit audio mode"},
        {"mux " + fx("smpte50-625") + " " + q(wav) + " -o " + q(out) + " --unlocked",
         "smpte50-625.dv: SMPTE 314M 50 Mb/s 625/50 carries only locked audio (its sample counts "
         "follow the video's locked sequence); leave out --unlocked."},
        {"mux " + fx("smpte100-1080-625") + " " + q(wav) + " -o " + q(out) + " --unlocked",
         "SMPTE 370M 100 Mb/s 1080-line 625/50 carries only locked audio"},
        {"mux " + v + " " + q(wav) + " -o " + q(out) + " --slots d0s1,d0s3",
         "iec25-625.dv: --slots names d0s1, but slots 1 and 3 hold the second channels of 12-bit "
         "pairs; 16-bit audio goes in slots 0 and 2."},
        {"mux " + v + " " + q(wav) + " -o " + q(out) + " --slots d0s0,d1s0",
         "iec25-625.dv: --slots names d1s0, but IEC 61834 25 Mb/s 625/50 has 1 DIF channel of "
         "audio (d0)."},
        {"mux " + fx("smpte50-625") + " " + q(wav) + " -o " + q(out) + " --slots d0s0,d2s0",
         "--slots names d2s0, but SMPTE 314M 50 Mb/s 625/50 has 2 DIF channels of audio (d0-d1)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const result r = dvmux(c.args + " -q");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("dvmux mux: ", 0), 0u) << r.err;
        EXPECT_FALSE(exists(out));
    }
    for (const std::string &name : list_dir(work()))
        EXPECT_EQ(name.find("fail-out.dv"), std::string::npos) << "left behind: " << name;
}

// Exact round trips through FFmpeg's decoder, driven through the command:
// the decoded audio is the input, sample for sample, in every stream.
TEST(MuxCommand, FfmpegDecodesWhatWasMuxed) {
    struct Case {
        const char *fixture;
        const char *options;
        unsigned channels, rate;
        unsigned streams;  // stereo streams FFmpeg reports
        unsigned frames_per_period;
    };
    const Case cases[] = {
        {"iec25-625", "", 2, 48000, 1, 1},
        {"iec25-625", "--rate 32000", 2, 32000, 1, 1},
        {"iec25-625", "", 1, 44100, 1, 1},
        {"smpte25-525", "--format iec25 --rate 32000", 2, 32000, 1, 1},
        {"smpte25-525", "--format iec25 --unlocked", 2, 48000, 1, 1},
        {"smpte25-525", "--format iec25", 2, 44100, 1, 1},
        {"smpte25-525", "", 2, 48000, 1, 1},
        {"smpte50-525", "", 4, 48000, 2, 1},
        {"smpte100-1080-625", "", 8, 48000, 4, 1},
        {"smpte100-720-525", "", 8, 48000, 4, 2},
    };
    for (const Case &c : cases) {
        const std::string name = std::string(c.fixture) + " " + c.options + " " +
                                 std::to_string(c.channels) + "ch " + std::to_string(c.rate);
        SCOPED_TRACE(name);
        const std::string wav = work() + "/rt.wav", out = work() + "/rt.dv";
        const std::vector<int16_t> pcm = test_audio(c.channels, c.rate);  // one second: longer
        write_wav(wav, c.channels, c.rate, pcm);
        const result r =
            dvmux("mux -q " + fx(c.fixture) + " " + q(wav) + " -o " + q(out) + " " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto streams = ffprobe_audio(out);
        ASSERT_EQ(streams.size(), c.streams);
        for (unsigned k = 0; k < c.streams; ++k) {
            SCOPED_TRACE("stream " + std::to_string(k));
            EXPECT_EQ(streams[k], std::to_string(c.rate) + ",2");
            const auto got = ffmpeg_audio(out, k);
            ASSERT_GT(got.size(), 0u);
            const size_t frames = got.size() / 2;
            // Automatic slot map: input channels 2k (left) and 2k+1 (right).
            const auto want = pick(pcm, c.channels, {2 * k, 2 * k + 1}, frames);
            if (c.channels == 1) {
                // One channel: left carries it, right is silent.
                EXPECT_EQ(pick(got, 2, {0}, frames), pick(pcm, 1, {0}, frames));
                EXPECT_EQ(pick(got, 2, {1}, frames), std::vector<int16_t>(frames, 0));
            } else {
                EXPECT_TRUE(got == want);
            }
        }
        std::remove(out.c_str());
    }
}

// A minute of 525/60 48 kHz locked audio, frame-accurate: every frame's AAUX
// source pack gives the 1600, 1602, 1602, 1602, 1602 sequence from the first
// frame, and FFmpeg decodes every one of the 2882880 samples of the input.
TEST(MuxCommand, OneMinuteOf525LockedAudioStaysInPhase) {
    const unsigned frames = 1800;
    const std::string clip = work() + "/minute.dv", wav = work() + "/minute.wav",
                      out = work() + "/minute-out.dv";
    make_long_clip("smpte25-525", frames, clip);
    const uint64_t samples = frames / 5 * 8008;
    const auto pcm = test_audio(2, samples);
    write_wav(wav, 2, 48000, pcm);
    const result r = dvmux("mux " + q(clip) + " " + q(wav) + " -o " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1800 frames"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("exactly as long as the video"), std::string::npos) << r.err;

    const auto dv = read_file(out);
    ASSERT_EQ(dv.size(), size_t{frames} * 120000);
    const uint32_t seq[5] = {1600, 1602, 1602, 1602, 1602};
    for (unsigned f = 0; f < frames; ++f) {
        // The AAUX source pack (0x50) of DIF sequence 0, audio block 3.
        const uint8_t *seq0 = dv.data() + size_t{f} * 120000;
        const uint8_t *blk = nullptr;
        for (unsigned b = 6; b < 150 && !blk; ++b)
            if ((seq0[b * 80] >> 5) == 3 && seq0[b * 80 + 3] == 0x50) blk = seq0 + b * 80;
        ASSERT_NE(blk, nullptr) << "frame " << f;
        const uint32_t n = 1580u + (blk[4] & 0x3Fu);
        ASSERT_EQ(n, seq[f % 5]) << "frame " << f;
    }
    const auto got = ffmpeg_audio(out, 0);
    ASSERT_EQ(got.size(), pcm.size());
    EXPECT_TRUE(got == pcm);
}

// Audio shorter than the video is padded with silence, longer is cut, and
// the summary says so in frames and seconds.
TEST(MuxCommand, PadsAndCutsAndSaysSo) {
    const std::string out = work() + "/pad.dv", wav = work() + "/pad.wav";
    // iec25-625: 6 frames of 1920 samples = 11520.
    struct Case {
        uint64_t frames;
        const char *words;
    };
    const Case cases[] = {
        {3840, "padded with 7680 samples (0.160 s at 48000 Hz, 4 frames) of silence"},
        {11520 + 4800, "its last 4800 samples (0.100 s at 48000 Hz, 2.50 frames) were cut"},
        {11520, "exactly as long as the video"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frames);
        const auto pcm = test_audio(2, c.frames);
        write_wav(wav, 2, 48000, pcm);
        const result r = dvmux("mux " + fx("iec25-625") + " " + q(wav) + " -o " + q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        const auto got = ffmpeg_audio(out, 0);
        ASSERT_EQ(got.size(), 2u * 11520);
        for (size_t i = 0; i < got.size(); ++i) {
            const int16_t want = i < pcm.size() ? pcm[i] : int16_t{0};
            ASSERT_EQ(got[i], want) << "sample " << i;
        }
    }
}

// Channel selection, raw PCM from standard input, resampling and clipping.
TEST(MuxCommand, InputsChannelsAndRates) {
    const std::string out = work() + "/in.dv", a = work() + "/a.wav", b = work() + "/b.wav";
    const auto pa = test_audio(1, 11520), pb = test_audio(3, 11520);
    write_wav(a, 1, 48000, pa);
    write_wav(b, 3, 48000, pb);
    // a (1 channel) then b (3): --map 4,1 takes b's third channel, then a.
    result r =
        dvmux("mux -q " + fx("iec25-625") + " " + q(a) + " " + q(b) + " --map 4,1 -o " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = ffmpeg_audio(out, 0);
    ASSERT_EQ(got.size(), 2u * 11520);
    EXPECT_EQ(pick(got, 2, {0}, 11520), pick(pb, 3, {2}, 11520));
    EXPECT_EQ(pick(got, 2, {1}, 11520), pa);
    // --channels 2 on b.
    r = dvmux("mux -q " + fx("iec25-625") + " " + q(b) + " --channels 2 -o " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ffmpeg_audio(out, 0), pick(pb, 3, {0, 1}, 11520));
    // Raw s16le on standard input.
    const std::string raw = work() + "/in.raw";
    std::vector<uint8_t> bytes(pb.size() * 2);
    std::memcpy(bytes.data(), pb.data(), bytes.size());
    write_file(raw, bytes);
    r = sh("'" + std::string(DVMUX_TOOL) + "' mux -q " + fx("iec25-625") +
           " - --raw s16le:48000:3 --map 2,3 -o " + q(out) + " < " + q(raw));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ffmpeg_audio(out, 0), pick(pb, 3, {1, 2}, 11520));
    // 22050 Hz is resampled to 48000 (and the tool says so); the tone keeps
    // its pitch: 441 Hz gives 441 rising zero crossings a second.
    std::vector<int16_t> tone(22050);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(10000 *
                                       std::sin(2 * M_PI * 441.0 * static_cast<double>(i) / 22050));
    write_wav(a, 1, 22050, tone);
    r = dvmux("mux " + fx("iec25-625") + " " + q(a) + " -o " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("resampling"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("22050 Hz"), std::string::npos) << r.err;
    got = ffmpeg_audio(out, 0);
    ASSERT_EQ(got.size(), 2u * 11520);
    int rising = 0;
    for (size_t t = 1; t < 11520; ++t) rising += got[2 * (t - 1)] < 0 && got[2 * t] >= 0;
    EXPECT_NEAR(rising, 441 * 0.24, 2);
    // Float input beyond full scale is clipped and counted.
    const std::string f32 = work() + "/loud.raw";
    std::vector<float> loud(11520, 1.5f);
    loud[0] = -0.5f;
    bytes.resize(loud.size() * 4);
    std::memcpy(bytes.data(), loud.data(), bytes.size());
    write_file(f32, bytes);
    r = sh("'" + std::string(DVMUX_TOOL) + "' mux " + fx("iec25-625") +
           " - --raw f32le:48000:1 -o " + q(out) + " < " + q(f32));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("11519 samples had to be clipped"), std::string::npos) << r.err;
    got = ffmpeg_audio(out, 0);
    EXPECT_EQ(got[0], -16384);
    EXPECT_EQ(got[2], 32767);
}

// The output is complete or absent: a damaged frame in the middle, a
// truncated stream and SIGTERM all leave no output and no temporary file,
// and the input untouched; --skip-bad copies bad frames and goes on.
TEST(MuxCommand, OutputIsAtomicAndInputUntouched) {
    const std::string dir = work() + "/atomic";
    sh("mkdir -p '" + dir + "'");
    const std::string wav = work() + "/atomic.wav", out = dir + "/out.dv";
    write_wav(wav, 2, 48000, test_audio(2, 48000));
    std::vector<uint8_t> clip = read_file(fixture("iec25-625"));
    clip[3 * 144000 + 5 * 12000 + 1] ^= 0x30;  // frame 3, DIF sequence 5 renumbered
    const std::string bad = dir + "/bad.dv";
    write_file(bad, clip);
    result r = dvmux("mux " + q(bad) + " " + q(wav) + " -o " + q(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("frame 3 (byte offset 432000)"), std::string::npos) << r.err;
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"bad.dv"});
    EXPECT_TRUE(read_file(bad) == clip);

    // --skip-bad: the damaged frame is copied as it was, the others get audio.
    r = dvmux("mux " + q(bad) + " " + q(wav) + " --skip-bad -o " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 damaged or foreign frame copied unchanged (frame 3)"),
              std::string::npos)
        << r.err;
    const auto muxed = read_file(out);
    ASSERT_EQ(muxed.size(), clip.size());
    EXPECT_TRUE(std::equal(muxed.begin() + 3 * 144000, muxed.begin() + 4 * 144000,
                           clip.begin() + 3 * 144000));
    EXPECT_FALSE(std::equal(muxed.begin(), muxed.begin() + 144000, clip.begin()));
    std::remove(out.c_str());

    // A stream that ends inside a frame.
    clip = read_file(fixture("iec25-625"));
    clip.resize(5 * 144000 + 1000);
    write_file(bad, clip);
    r = dvmux("mux " + q(bad) + " " + q(wav) + " -o " + q(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ends inside frame 5 (byte offset 720000)"), std::string::npos) << r.err;
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"bad.dv"});

    // SIGTERM while the tool waits for audio on a pipe that never ends (it
    // has given 5000 of the 11520 sample frames the video takes): once the
    // temporary output exists, the signal removes it.
    const std::string fifo = dir + "/audio.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string pidfile = dir + "/pid", seen = dir + "/seen", status = dir + "/status";
    sh("'" + std::string(DVMUX_TOOL) + "' mux -q " + fx("iec25-625") +
       " - --raw s16le:48000:2 -o " + q(out) + " < " + q(fifo) + " & echo $! > " + q(pidfile) +
       "; exec 3>" + q(fifo) + "; head -c 20000 /dev/zero >&3; for i in $(seq 1200); do " +
       "ls -a " + q(dir) + " | grep -q dvmux- && break; sleep 0.05; done; ls -a " + q(dir) + " > " +
       q(seen) + "; kill -TERM $(cat " + q(pidfile) + "); wait $(cat " + q(pidfile) +
       "); echo $? > " + q(status) + "; exec 3>&-");
    const auto listing = read_file(seen);
    EXPECT_NE(std::string(listing.begin(), listing.end()).find(".out.dv.dvmux-"),
              std::string::npos);
    const auto st = read_file(status);
    EXPECT_EQ(std::string(st.begin(), st.end()), "143\n");  // ended by SIGTERM
    std::remove(seen.c_str());
    std::remove(status.c_str());
    auto names = list_dir(dir);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"audio.fifo", "bad.dv", "pid"}));
}

// --skip-bad keeps the audio in step with the video: a damaged frame's audio
// period is copied as it was, good partner frame included (a 720-line period
// is two frames), and the new audio that falls on it is passed over. The
// summary says which frames and how many samples are not in the output, and
// the frames after it carry the audio of their own time; it names the frames
// copied, in runs.
TEST(MuxCommand, SkippedFramesAndTheirAudioAreCounted) {
    struct Case {
        const char *profile;
        size_t frame_bytes;
        std::vector<unsigned> damaged;  // the frames given a wrong DIF sequence number
        const char *words;
        bool avi = false;  // the clip in a type-2 AVI file, with a PCM track
    };
    const Case cases[] = {
        {"iec25-625",
         144000,
         {3},
         "1 damaged or foreign frame copied unchanged (frame 3); the 1920 samples (0.040 s at "
         "48000 Hz, 1 frame) of the audio that fall on them are not in the output."},
        {"iec25-625",
         144000,
         {1, 2, 4},
         "3 damaged or foreign frames copied unchanged (frames 1-2,4); the 5760 samples"},
        {"smpte100-720-525",
         240000,
         {3},
         "1 damaged or foreign frame copied unchanged (frame 3), with 1 good frame of their "
         "audio periods (frame 2); the 1602 samples (0.033 s at 48000 Hz, 2.00 frames) of the "
         "audio that fall on them are not in the output."},
        {"smpte100-720-525",
         240000,
         {1, 4, 6},
         "3 damaged or foreign frames copied unchanged (frames 1,4,6), with 3 good frames of "
         "their audio periods (frames 0,5,7)"},
        // The PCM track gets the whole new audio, the copied frame keeps
        // its own.
        {"iec25-625",
         144000,
         {3},
         "1 damaged or foreign frame copied unchanged (frame 3); the 1920 samples (0.040 s at "
         "48000 Hz, 1 frame) of the audio that fall on them are not in their DV frames, which keep "
         "the "
         "audio they had, but are in the PCM track, so that it and the DV audio differ there.",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.profile) + (c.avi ? " in AVI" : ""));
        const std::string wav = work() + "/skip.wav", bad = work() + "/skip-bad.dv",
                          out = work() + "/skip-out.dv", avi = work() + "/skip-bad.avi",
                          avi_out = work() + "/skip-out.avi";
        const std::vector<int16_t> audio = test_audio(2, 12000);
        write_wav(wav, 2, 48000, audio);
        std::vector<uint8_t> clip = read_file(fixture(c.profile));
        for (unsigned d : c.damaged) clip[d * c.frame_bytes + 5 * 12000 + 1] ^= 0x30;
        write_file(bad, clip);
        if (c.avi) {
            const result m = sh("ffmpeg -nostdin -v error -y -i " + q(bad) + " -i " + q(wav) +
                                " -map 0:v -map 1:a -c:v copy -c:a pcm_s16le " + q(avi));
            ASSERT_EQ(m.status, 0) << m.err;
        }
        const result r = dvmux("mux " + q(c.avi ? avi : bad) + " " + q(wav) + " --skip-bad -o " +
                               q(c.avi ? avi_out : out));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        if (c.avi) {
            // The PCM track: the new audio, all of it, as the summary says.
            const std::vector<int16_t> track = ffmpeg_audio(avi_out, 0);
            ASSERT_GE(track.size(), size_t{6 * 1920 * 2});
            EXPECT_TRUE(std::equal(track.begin(), track.begin() + 6 * 1920 * 2, audio.begin()));
            continue;
        }
        if (std::string(c.profile) != "iec25-625" || c.damaged.size() > 1) continue;
        // The last two frames hold the samples of their own time, 4 and 5
        // periods into the audio, however a reader treats the damaged frame.
        const std::vector<int16_t> got = ffmpeg_audio(out, 0);
        const size_t tail = 2 * 1920 * 2;
        ASSERT_GE(got.size(), tail);
        EXPECT_TRUE(std::equal(got.end() - tail, got.end(), audio.begin() + 4 * 1920 * 2));
    }
}

TEST(MuxCommand, InPlaceEditsOnlyAfterEveryCheck) {
    const std::string dir = work() + "/inplace";
    sh("mkdir -p '" + dir + "'");
    const std::string wav = work() + "/inplace.wav", video = dir + "/video.dv",
                      copy = dir + "/copy.dv";
    const auto pcm = test_audio(2, 11520);
    write_wav(wav, 2, 48000, pcm);
    // A damaged last frame: nothing is written, not even the good frames.
    std::vector<uint8_t> clip = read_file(fixture("iec25-625"));
    clip[5 * 144000 + 7 * 12000 + 1] ^= 0x30;
    write_file(video, clip);
    result r = dvmux("mux --in-place " + q(video) + " " + q(wav));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(video) == clip);
    // A good file is edited to what a copy would hold.
    clip = read_file(fixture("iec25-625"));
    write_file(video, clip);
    r = dvmux("mux -q " + q(video) + " " + q(wav) + " -o " + q(copy));
    ASSERT_EQ(r.status, 0) << r.err;
    r = dvmux("mux -q --in-place " + q(video) + " " + q(wav));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(video) == read_file(copy));
    EXPECT_FALSE(read_file(video) == clip);
}

// Threads keep the output order: every thread count gives the same bytes.
TEST(MuxCommand, ThreadCountDoesNotChangeTheOutput) {
    const std::string clip = work() + "/threads.dv", wav = work() + "/threads.wav";
    make_long_clip("smpte50-625", 100, clip);
    write_wav(wav, 4, 48000, test_audio(4, 100 * 1920));
    std::vector<uint8_t> first;
    for (const char *j : {"1", "3", "16"}) {
        const std::string out = work() + "/threads-" + j + ".dv";
        const result r =
            dvmux(std::string("mux -q -j ") + j + " " + q(clip) + " " + q(wav) + " -o " + q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto bytes = read_file(out);
        if (first.empty())
            first = bytes;
        else
            EXPECT_TRUE(bytes == first) << "-j " << j;
        std::remove(out.c_str());
    }
}

}  // namespace

namespace {

// The camcorder case: 32 kHz four-channel 12-bit audio keeps both stereo
// pairs; FFmpeg expands the 12-bit codes back to within the nonlinear
// quantisation step of the input.
TEST(MuxCommand, TwelveBitFourChannelsKeepBothPairs) {
    const std::string wav = work() + "/twelve.wav", out = work() + "/twelve.dv";
    const auto pcm = test_audio(4, 6 * 1280);
    write_wav(wav, 4, 32000, pcm);
    const result r = dvmux("mux " + fx("iec25-625") + " " + q(wav) + " --12bit -o " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("12-bit nonlinear"), std::string::npos) << r.err;
    const auto streams = ffprobe_audio(out);
    ASSERT_EQ(streams, (std::vector<std::string>{"32000,2", "32000,2"}));
    for (unsigned k = 0; k < 2; ++k) {
        const auto got = ffmpeg_audio(out, k);
        ASSERT_EQ(got.size(), 2u * 6 * 1280);
        for (size_t t = 0; t < 6 * 1280; ++t)
            for (unsigned c = 0; c < 2; ++c) {
                const int x = pcm[t * 4 + 2 * k + c], y = got[t * 2 + c];
                ASSERT_LE(std::abs(x - y), std::abs(x) / 64 + 2)
                    << "stream " << k << " channel " << c << " sample " << t << ": " << x << " -> "
                    << y;
            }
    }
}

// A 720-line stream whose frames are already numbered as SMPTE 370M numbers
// them (DIF channels 0, 1 in one frame, 2, 3 in the next) is one audio
// period per frame pair as read; the output equals that of FFmpeg's
// numbering, which the tool renumbers itself.
TEST(MuxCommand, Numbered720LineStreamsNeedNoRenumbering) {
    const std::string ffmpeg_form = fixture("smpte100-720-525");
    std::vector<uint8_t> clip = read_file(ffmpeg_form);
    ASSERT_EQ(clip.size(), 8u * 240000);
    for (size_t f = 1; f < 8; f += 2)
        for (size_t at = f * 240000; at < (f + 1) * 240000; at += 80) {
            const unsigned d = ((clip[at + 1] >> 3) & 1u) + 2;  // 0 -> 2, 1 -> 3
            clip[at + 1] = static_cast<uint8_t>((clip[at + 1] & ~0x0Cu) | (d & 1u) << 3);
        }
    const std::string numbered = work() + "/numbered720.dv", wav = work() + "/n720.wav";
    write_file(numbered, clip);
    write_wav(wav, 8, 48000, test_audio(8, 4 * 1602));
    const std::string a = work() + "/n720-a.dv", b = work() + "/n720-b.dv";
    result r = dvmux("mux " + q(ffmpeg_form) + " " + q(wav) + " -o " + q(a));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("renumbered to DIF channels 2 and 3"), std::string::npos) << r.err;
    r = dvmux("mux " + q(numbered) + " " + q(wav) + " -o " + q(b));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("renumbered"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("Wrote " + b + ": 8 frames (0.133 s at 60000/1001 frames/s)", 0), 0u)
        << r.err;
    EXPECT_TRUE(read_file(a) == read_file(b));
}

}  // namespace

namespace {

// An existing device is written, not replaced by a file; a symbolic link
// keeps pointing at the (replaced) file it names.
TEST(MuxCommand, OutputToADeviceOrThroughALink) {
    const std::string dir = work() + "/targets";
    sh("mkdir -p '" + dir + "'");
    const std::string wav = work() + "/targets.wav";
    write_wav(wav, 2, 48000, test_audio(2, 11520));
    const std::string node = dir + "/null";
    // A private node with the numbers of /dev/null (1, 3), so that a fault
    // cannot replace the system's.
    if (sh("mknod '" + node + "' c 1 3").status == 0) {
        const result r = dvmux("mux -q " + fx("iec25-625") + " " + q(wav) + " -o " + q(node));
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat(node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        std::remove(node.c_str());
    }
    const std::string real = dir + "/real.dv", link = dir + "/link.dv";
    write_file(real, {1, 2, 3});
    ASSERT_EQ(symlink("real.dv", link.c_str()), 0);
    const result r = dvmux("mux -q " + fx("iec25-625") + " " + q(wav) + " -o " + q(link));
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat lst;
    ASSERT_EQ(lstat(link.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    EXPECT_EQ(read_file(real).size(), 6u * 144000);
    auto names = list_dir(dir);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link.dv", "real.dv"}));
}

}  // namespace

namespace {

// `kill -9` leaves the temporary output behind; the next run into that
// folder removes it and says so, and leaves alone the temporary file of a
// writer that is still running and anything else.
TEST(MuxCommand, StaleTemporaryFilesAreSwept) {
    const std::string dir = work() + "/sweep";
    sh("rm -rf " + q(dir) + " && mkdir -p " + q(dir));
    const std::string out = dir + "/out.dv", fifo = dir + "/audio.fifo",
                      wav = work() + "/sweep.wav";
    write_wav(wav, 2, 48000, test_audio(2, 6 * 1920));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    sh(q(DVMUX_TOOL) + " mux -q " + fx("iec25-625") + " - --raw s16le:48000:2 -o " + q(out) +
       " < " + q(fifo) + " & pid=$!; exec 3>" + q(fifo) +
       "; head -c 20000 /dev/zero >&3; for i in $(seq 1200); do ls -a " + q(dir) +
       " | grep -q dvmux- && break; sleep 0.05; done; kill -KILL $pid; wait $pid; exec 3>&-");
    std::remove(fifo.c_str());
    std::vector<std::string> left = list_dir(dir);
    ASSERT_EQ(left.size(), 1u);
    const std::string stale = left[0];
    EXPECT_EQ(stale.rfind(".out.dv.dvmux-", 0), 0u) << stale;
    // The temporary file of this (live) process, and a file of another kind.
    const std::string live = ".other.dv.dvmux-" + std::to_string(getpid()) + "-abcdef";
    write_file(dir + "/" + live, {1, 2, 3});
    write_file(dir + "/.notes.dvmux-txt", {1});
    const result r = dvmux("mux " + fx("iec25-625") + " " + q(wav) + " -o " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dvmux mux: note: removed " + dir + "/" + stale), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("a temporary file left by process"), std::string::npos) << r.err;
    left = list_dir(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".notes.dvmux-txt", live, "out.dv"}));
}

}  // namespace

namespace {

// Raw DV written under a container's name (demo, or mux of a raw DV
// stream): the same bytes as under a .dv name, one warning sentence that
// says so, and the summary names it a raw DV stream; -q silences both, as
// it does every note and warning. A .dv name gets neither.
TEST(MuxCommand, RawDvUnderAContainersNameIsSaid) {
    const std::string w = work(), wav = w + "/tone.wav", plain = w + "/plain.dv";
    ASSERT_TRUE(write_wav(wav, 2, 48000, test_audio(2, 3 * 1920)));
    ASSERT_EQ(dvmux("demo -q -n 3 -o " + q(plain)).status, 0);
    ASSERT_EQ(dvmux("mux -q " + q(plain) + " " + q(wav) + " -o " + q(w + "/muxed.dv")).status, 0);
    struct Case {
        std::string command, output, same_as, kind;  // kind: "" for none
    };
    const Case cases[] = {
        {"demo -n 3", "x.avi", plain, "an AVI"},
        {"demo -q -n 3", "x.MOV", plain, "a QuickTime"},
        {"mux " + q(plain) + " " + q(wav), "y.mkv", w + "/muxed.dv", "a Matroska"},
        {"mux -q " + q(plain) + " " + q(wav), "y.mp4", w + "/muxed.dv", "an MP4"},
        {"mux " + q(plain) + " " + q(wav), "y.dv", w + "/muxed.dv", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command + " -o " + c.output);
        const std::string out = w + "/" + c.output;
        const result r = dvmux(c.command + " -o " + q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(out), read_file(c.same_as));
        const std::string warning = ": warning: " + out + " is named as " + c.kind +
                                    " file, but what was written is a raw DV stream";
        const bool said = !c.kind.empty() && c.command.find(" -q ") == std::string::npos;
        EXPECT_EQ(r.err.find(warning) != std::string::npos, said) << r.err;
        EXPECT_EQ(r.err.find("raw DV") != std::string::npos, said) << r.err;
        if (c.command.find(" -q ") != std::string::npos) EXPECT_EQ(r.err, "");
        if (said)
            EXPECT_NE(r.err.find("\nWrote " + out + " (a raw DV stream): 3 frames"),
                      std::string::npos)
                << r.err;
    }
}

}  // namespace
