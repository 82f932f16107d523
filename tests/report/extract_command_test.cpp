// dvmux extract through the command: error codes concealed, kept or muted;
// checksums that agree with FFmpeg's; pipes; one continuous file across a
// change of rate; several inputs into a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "command_clips.h"
#include "tool_harness.h"

namespace {

using reporttest::errors_525;
using reporttest::ffmpeg_525;
using reporttest::libdv_625;
using reporttest::q;
using tooltest::dvmux;
using tooltest::result;
using tooltest::sh;
using tooltest::work;

// The samples of a WAV file, read back by FFmpeg as s16le.
std::vector<int16_t> samples_of(const std::string &path) {
    const std::string raw = path + ".raw";
    const result r =
        sh("ffmpeg -nostdin -v error -y -i " + q(path) + " -f s16le -c:a pcm_s16le " + q(raw));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> b = tooltest::read_file(raw);
    std::vector<int16_t> s(b.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    }
    return s;
}

size_t count(const std::vector<int16_t> &s, int16_t v) {
    size_t n = 0;
    for (int16_t x : s) n += x == v;
    return n;
}

// The lines of a framemd5 text that are not comments.
std::string packets(const std::string &text) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') out += line + "\n";
    }
    return out;
}

std::string ffmpeg_framemd5(const std::string &dv) {
    const result r =
        sh("ffmpeg -nostdin -v error -i " + q(dv) + " -map 0:a:0 -c:a pcm_s16le -f framemd5 -");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// By default no error code reaches the output; --errors keep writes every
// one the stream holds (945), mute writes zeros; nothing else changes.
TEST(Extract, ErrorCodesConcealedKeptOrMuted) {
    const std::string dv = errors_525(), w = work();
    result r = dvmux("extract " + q(dv) + " -o " + q(w + "/conceal.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("945 error-code samples concealed by interpolation in frames 10-11,40"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("errors-525.dv: 3 frames had damaged audio: error_code_samples (frames "
                         "10-11,40); dvmux probe places each."),
              std::string::npos)
        << r.err;
    ASSERT_EQ(dvmux("extract -q --errors keep " + q(dv) + " -o " + q(w + "/keep.wav")).status, 0);
    ASSERT_EQ(dvmux("extract -q --errors mute " + q(dv) + " -o " + q(w + "/mute.wav")).status, 0);
    ASSERT_EQ(dvmux("extract -q " + q(ffmpeg_525()) + " -o " + q(w + "/clean.wav")).status, 0);
    const auto conceal = samples_of(w + "/conceal.wav"), keep = samples_of(w + "/keep.wav"),
               mute = samples_of(w + "/mute.wav"), clean = samples_of(w + "/clean.wav");
    ASSERT_EQ(conceal.size(), clean.size());
    ASSERT_EQ(keep.size(), clean.size());
    EXPECT_EQ(count(conceal, -32768), 0u);
    EXPECT_EQ(count(keep, -32768), 945u);
    EXPECT_EQ(count(mute, -32768), 0u);
    size_t changed = 0, off = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        if (keep[i] == -32768) {
            EXPECT_EQ(mute[i], 0) << i;
            // A sine at -21 dBFS: interpolation stays close to the original.
            off += std::abs(conceal[i] - clean[i]) > 3000;
            ++changed;
        } else {
            ASSERT_EQ(conceal[i], clean[i]) << i;
            ASSERT_EQ(mute[i], clean[i]) << i;
        }
    }
    EXPECT_EQ(changed, 945u);
    EXPECT_EQ(off, 0u);
}

// The summary counts the frames whose audio probe finds damaged, by
// probe's names for the findings; what a writer chose (FFmpeg's SMPTE
// packs marked unlocked) is not damage, and a clean file has no such line.
TEST(Extract, DamagedFramesAreCountedAsProbeNamesThem) {
    const std::string w = work(), dv = w + "/faults.dv";
    ASSERT_EQ(dvmux("demo -q -n 60 --fault error-code:frames=10-11 --fault "
                    "no-source-pack:frames=20:seq=even --fault repeated-value:frames=30:value=1000 "
                    "--fault af-size:frames=40:samples=1900 -o " +
                    q(dv))
                  .status,
              0);
    result r = dvmux("extract " + q(dv) + " -o " + q(w + "/faults.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("faults.dv: 5 frames had damaged audio: missing_source_pack (frame 20), "
                         "af_size_out_of_range (frame 40), error_code_samples (frames 10-11), "
                         "repeated_value_block (frame 30); dvmux probe places each.\n"),
              std::string::npos)
        << r.err;
    const result p = dvmux("probe --json " + q(dv));
    for (const char *name : {"missing_source_pack", "af_size_out_of_range", "error_code_samples",
                             "repeated_value_block"})
        EXPECT_NE(p.out.find(std::string("\"fault\":\"") + name + "\""), std::string::npos) << name;
    for (const std::string &clean : {ffmpeg_525(), libdv_625()}) {
        r = dvmux("extract " + q(clean) + " -o " + q(w + "/clean.wav"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
    }
}

// --framemd5 agrees with FFmpeg's framemd5 muxer line for line: on a clean
// file, and on a damaged one with --errors mute (FFmpeg's DV demuxer reads
// the error code as 0); concealed, only the damaged frames differ.
TEST(Extract, FrameMd5AgreesWithFFmpeg) {
    const std::string w = work();
    for (const std::string &dv : {ffmpeg_525(), errors_525()}) {
        const result r =
            dvmux("extract -q --errors mute --framemd5 - " + q(dv) + " -o " + q(w + "/f.wav"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("#format: frame checksums\n#version: 2\n#hash: MD5\n", 0), 0u);
        EXPECT_EQ(packets(r.out), packets(ffmpeg_framemd5(dv))) << dv;
        // The checksums alone, as FFmpeg gives them with -f framemd5 -: the
        // audio to /dev/null, which has no extension to pick a format by.
        const result alone =
            dvmux("extract -q --errors mute --framemd5 - " + q(dv) + " -o /dev/null");
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_EQ(alone.out, r.out);
    }
    EXPECT_EQ(dvmux("extract --split " + q(ffmpeg_525()) + " -o /dev/null").status, 2);
    const result r = dvmux("extract -q --framemd5 - " + q(errors_525()) + " -o " + q(w + "/c.wav"));
    std::istringstream ours(packets(r.out)), theirs(packets(ffmpeg_framemd5(errors_525())));
    std::vector<int> differ;
    int k = 0;
    for (std::string a, b; std::getline(ours, a) && std::getline(theirs, b); ++k) {
        if (a != b) differ.push_back(k);
    }
    EXPECT_EQ(differ, (std::vector<int>{10, 11, 40}));

    // --md5: one line per output, the digest of its PCM as FFmpeg's md5
    // muxer computes it.
    const result m = dvmux("extract -q --md5 - " + q(ffmpeg_525()) + " -o " + q(w + "/m.wav"));
    ASSERT_EQ(m.status, 0) << m.err;
    const result f = sh("ffmpeg -nostdin -v error -i " + q(w + "/m.wav") + " -f md5 -");
    ASSERT_EQ(f.out.rfind("MD5=", 0), 0u) << f.out;
    EXPECT_EQ(m.out.substr(0, 32), f.out.substr(4, 32));
    EXPECT_NE(m.out.find("  " + w + "/m.wav  frames 0-58, "), std::string::npos) << m.out;
}

// -o - writes a stream a pipe can carry; standard input works as input.
TEST(Extract, PipesInAndOut) {
    const std::string w = work();
    ASSERT_EQ(dvmux("extract -q " + q(ffmpeg_525()) + " -o " + q(w + "/file.wav")).status, 0);
    const result a = sh(std::string(DVMUX_TOOL) + " extract -q " + q(ffmpeg_525()) +
                        " -o - | ffmpeg -nostdin -v error -f au -i - -f md5 -");
    const result b = sh("cat " + q(ffmpeg_525()) + " | " + DVMUX_TOOL +
                        " extract -q - -o - | ffmpeg -nostdin -v error -i - -f md5 -");
    const result c = sh("ffmpeg -nostdin -v error -i " + q(w + "/file.wav") + " -f md5 -");
    // -o /dev/stdout is standard output, as for mux (it was refused: no extension).
    const result o = sh(std::string(DVMUX_TOOL) + " extract -q " + q(ffmpeg_525()) +
                        " -o /dev/stdout | ffmpeg -nostdin -v error -f au -i - -f md5 -");
    EXPECT_EQ(a.out, c.out) << a.err;
    EXPECT_EQ(b.out, c.out) << b.err;
    EXPECT_EQ(o.out, c.out) << o.err;
    EXPECT_EQ(dvmux("extract --split " + q(ffmpeg_525()) + " -o -").status, 2);
    // The summaries name standard output as such (they said "wrote -").
    const std::string tool = DVMUX_TOOL;
    const result e = sh(tool + " extract " + q(ffmpeg_525()) + " -o - > /dev/null");
    EXPECT_NE(e.err.find("dvmux extract: wrote standard output: frames 0-58"), std::string::npos)
        << e.err;
    const result d = sh(tool + " demo -n 2 -o - > /dev/null");
    EXPECT_EQ(d.err.rfind("Wrote standard output: 2 frames", 0), 0u) << d.err;
    // A full disk is said to be one, in the other writers' words (an .au
    // header that could not be written was "a format that a pipe cannot
    // carry (.au can be)").
    ASSERT_EQ(
        sh("ln -sf /dev/full " + q(w + "/full.au") + " && ln -sf /dev/full " + q(w + "/full.flac"))
            .status,
        0);
    for (const std::string &to :
         {std::string("- > /dev/full"), q(w + "/full.au"), q(w + "/full.flac")}) {
        SCOPED_TRACE(to);
        const result f = sh(tool + " extract -q " + q(ffmpeg_525()) + " -o " + to);
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.err.find(": No space left on device (the disk is full).\n"), std::string::npos)
            << f.err;
        EXPECT_EQ(f.err.find("format"), std::string::npos) << f.err;
        EXPECT_EQ(f.err.find(" -: "), std::string::npos) << f.err;
    }
}

// A 48 kHz / 32 kHz / 48 kHz file: without --split or --rate extract stops
// at the change; --rate 48000 makes one file, each part resampled only if
// it is not at 48 kHz, with every sample counted.
TEST(Extract, RateMakesOneFileAcrossChanges) {
    const std::string w = work(), joined = w + "/joined.dv";
    ASSERT_EQ(
        sh("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=300:r=32000:d=4 -ac 2 " +
           q(w + "/a32.wav") + " && ffmpeg -nostdin -v error -y -f lavfi -i " +
           "testsrc=s=720x576:r=25:d=4 -c:v dvvideo -pix_fmt yuv420p -f dv " + q(w + "/v625.dv"))
            .status,
        0);
    result r = dvmux("mux -q " + q(w + "/v625.dv") + " " + q(w + "/a32.wav") + " --rate 32000 -o " +
                     q(w + "/m32.dv"));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(sh("cat " + q(libdv_625()) + " " + q(w + "/m32.dv") + " > " + q(joined)).status, 0);
    // Stopped at the change, extract leaves no output (no file, no
    // temporary one), and a file already at the path as it was.
    r = dvmux("extract " + q(joined) + " -o " + q(w + "/stop.wav"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("changes at frame 250 (byte offset 36000000) from "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; " + w + "/stop.wav was not written; use --split"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("wrote"), std::string::npos) << r.err;
    std::vector<std::string> left = tooltest::list_dir(w);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a32.wav", "joined.dv", "m32.dv", "v625.dv"}));
    tooltest::write_file(w + "/stop.wav", {1, 2, 3});
    EXPECT_EQ(dvmux("extract -q " + q(joined) + " -o " + q(w + "/stop.wav")).status, 1);
    EXPECT_EQ(tooltest::read_file(w + "/stop.wav"), (std::vector<uint8_t>{1, 2, 3}));

    r = dvmux("extract --rate 48000 " + q(joined) + " -o " + q(w + "/one.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int16_t> one = samples_of(w + "/one.wav");
    // 250 libdv frames (250 x 1920 - 10, unlocked), the 10 samples the
    // video's clock has beyond them as silence, and 100 frames of 1280 at
    // 1.5x.
    EXPECT_EQ(one.size(), 2u * (250 * 1920 + 100 * 1920));
    EXPECT_NE(r.err.find("joined.dv: 10 samples of silence per channel added before frame 250 "
                         "(byte offset 36000000) to keep the file on the video's clock: the "
                         "first 250 frames (10.000 s at 25 frames/s) last 480000 samples at "
                         "48000 Hz, their audio 479990."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("frames 0-349, 672000 samples (14.000 s at 48000 Hz"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(", resampled (libsoxr) from 32000 Hz in frames 250-349."),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::all_of(one.begin() + 2 * 479990, one.begin() + 2 * 480000,
                            [](int16_t v) { return v == 0; }));
    // The 48 kHz part passes unchanged.
    ASSERT_EQ(dvmux("extract -q " + q(libdv_625()) + " -o " + q(w + "/libdv.wav")).status, 0);
    const std::vector<int16_t> libdv = samples_of(w + "/libdv.wav");
    EXPECT_TRUE(std::equal(libdv.begin(), libdv.end(), one.begin()));
    sh("rm -f " + q(joined) + " " + q(w + "/m32.dv") + " " + q(w + "/v625.dv"));
}

// --rate keeps the file on the video's clock: each recording's locked
// 525/60 sequence starts again at a change, so a part may hold a sample or
// two fewer than its frames last; the file gets silence there, said where
// and how much, and holds exactly the video's duration at the output rate.
TEST(Extract, RateHoldsTheVideosDuration) {
    struct Case {
        unsigned frames, first, second;  // length; frames where 32 kHz and 48 kHz start
        unsigned rate;
        std::vector<std::string> padded;  // "where: samples"
    };
    const Case cases[] = {
        {45, 15, 30, 48000, {}},  // whole sequences: nothing to add
        {30, 10, 20, 48000, {"before frame 20 (byte offset 2400000): 2"}},
        {30,
         7,
         19,
         48000,
         {"before frame 7 (byte offset 840000): 1", "before frame 19 (byte offset 2280000): 1",
          "at the end: 2"}},
        {30,
         1,
         2,
         48000,
         {"before frame 1 (byte offset 120000): 1", "before frame 2 (byte offset 240000): 3",
          "at the end: 1"}},
        {30, 10, 20, 44100, {"before frame 20 (byte offset 2400000): 1"}},
    };
    const std::string w = work(), dv = w + "/parts.dv", out = w + "/parts.wav";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second) + " at " +
                     std::to_string(c.rate));
        ASSERT_EQ(dvmux("demo -q -p iec25-525 -n " + std::to_string(c.frames) + " --segment " +
                        std::to_string(c.first) + ":rate=32000 --segment " +
                        std::to_string(c.second) + ":rate=48000 -o " + q(dv))
                      .status,
                  0);
        const result r =
            dvmux("extract --rate " + std::to_string(c.rate) + " " + q(dv) + " -o " + q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        const uint64_t due = uint64_t{c.frames} * c.rate * 1001 / 30000;
        EXPECT_EQ(samples_of(out).size(), 2 * due);
        EXPECT_NE(r.err.find(" " + std::to_string(due) + " samples ("), std::string::npos) << r.err;
        std::vector<std::string> padded;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find(" of silence per channel added ");
            const size_t to = line.find(" to keep the file on the video's clock");
            if (at == std::string::npos || to == std::string::npos) continue;
            const size_t n = line.rfind(": ", line.find(" sample"));
            const std::string count = line.substr(n + 2, line.find(' ', n + 2) - n - 2);
            padded.push_back(line.substr(at + 30, to - at - 30) + ": " + count);
        }
        EXPECT_EQ(padded, c.padded) << r.err;
    }
}

// With --rate, a chosen channel that a narrower part lacks is silence
// there, and the summary says where, with the frames it resampled; one
// that no part carries is refused (exit 1, no file), also on a pipe, where
// the audio has gone out before the end shows it.
TEST(Extract, RateRefusesAChannelNoPartCarries) {
    const std::string w = work(), dv = w + "/widen.dv", out = w + "/widen.wav";
    ASSERT_EQ(
        dvmux("demo -q -p iec25-525 -n 20 --segment 10:rate=32000:12bit:channels=4 -o " + q(dv))
            .status,
        0);
    result r = dvmux("extract --rate 48000 --channels 4,1,3 " + q(dv) + " -o " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("widen.wav: frames 0-19, 32032 samples (0.667 s at 48000 Hz, 20 frames) "
                         "per channel, 3 channels, resampled (libsoxr) from 32000 Hz in frames "
                         "10-19, channels 3-4 silent in frames 0-9 (the stream carries fewer "
                         "there)."),
              std::string::npos)
        << r.err;
    r = dvmux("extract -q --rate 48000 --channels 3,4 " + q(dv) + " -o " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int16_t> s = samples_of(out);
    const size_t first = 8008 * 2 * 2;  // ten 48 kHz frames, two channels
    ASSERT_GT(s.size(), first);
    EXPECT_TRUE(std::all_of(s.begin(), s.begin() + first, [](int16_t v) { return v == 0; }));
    EXPECT_FALSE(std::all_of(s.begin() + first, s.end(), [](int16_t v) { return v == 0; }));
    sh("rm -f " + q(out) + " " + q(out + ".raw"));

    r = dvmux("extract --rate 48000 --channels 1,5 " + q(dv) + " -o " + q(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dv +
                         ": --channels asks for channel 5, but no frame carries more than 4 "
                         "channels; " +
                         out + " was not written."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("wrote"), std::string::npos) << r.err;
    EXPECT_EQ(tooltest::list_dir(w), std::vector<std::string>{"widen.dv"});
    r = dvmux("extract --rate 48000 --channels 5 " + q(dv) + " -o - > /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("but no frame carries more than 4 channels; standard output got it as "
                         "silence."),
              std::string::npos)
        << r.err;
}

// Frames without audio before the first that has some are silence of
// their duration: the file keeps the video's length to the sample (five
// 525/60 frames at 48 kHz took 1602 each, two samples over; fifteen at
// 32 kHz four over), and so the audio after them is not late.
TEST(Extract, LeadingFramesWithoutAudioLastTheirDuration) {
    struct Case {
        const char *profile;
        unsigned frames, silent, rate;
        uint64_t samples;  // per channel
    };
    const Case cases[] = {
        {"iec25-525", 20, 5, 48000, 32032},
        {"iec25-525", 30, 15, 32000, 32032},
        {"iec25-525", 6, 1, 48000, 1601 + 8008},
        {"iec25-625", 10, 3, 32000, 12800},
    };
    const std::string w = work(), dv = w + "/late.dv", out = w + "/late.wav";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(c.silent) + " of " +
                     std::to_string(c.frames) + " at " + std::to_string(c.rate));
        ASSERT_EQ(
            dvmux("demo -q -p " + std::string(c.profile) + " -n " + std::to_string(c.frames) +
                  " --rate " + std::to_string(c.rate) + " --segment 0:video-only --segment " +
                  std::to_string(c.silent) + ":rate=" + std::to_string(c.rate) + " -o " + q(dv))
                .status,
            0);
        const result r = dvmux("extract " + q(dv) + " -o " + q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(samples_of(out).size(), 2 * c.samples);
        EXPECT_NE(r.err.find(", " + std::to_string(c.samples) + " samples ("), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(std::to_string(c.silent) + (c.silent == 1 ? " frame" : " frames") +
                             " without audio written as silence"),
                  std::string::npos)
            << r.err;
    }
}

// A half that lost its AAUX source packs in a frame, its audio blocks in
// place, is read with the settings of the rest of the frame (sampling
// frequency, quantisation, lock mode and count are the frame's): the output
// equals the clip before the damage and FFmpeg's decoding, sample for
// sample, and the summary says which channels were read so and where. A
// frame that lost every source pack is read with the settings of the frames
// either side (FFmpeg drops its audio). It wrote silence there.
TEST(Extract, HalvesWithoutSourcePacksAreReadWithTheFramesSettings) {
    struct Case {
        std::string name, profile, damage;  // demo's --fault, or "half1": edited below
        std::string channels, said;         // --channels; what the summary says
        bool ffmpeg_reads;                  // FFmpeg decodes the damaged frame
    };
    const std::string frame = " with the settings of ";
    const Case cases[] = {
        {"a DIF channel", "smpte50-625", "no-source-pack:frames=5:dif=1", "",
         ", channels 3-4 read in frame 5" + frame + "DIF channel 0, their own source packs lost",
         true},
        {"a DIF channel, two channels chosen", "smpte50-625", "no-source-pack:frames=5:dif=1",
         "--channels 4,1",
         ", channel 4 read in frame 5" + frame + "DIF channel 0, its own source packs lost", true},
        {"the second half at 25 Mb/s", "iec25-625", "half1", "",
         ", channel 2 read in frame 5" + frame +
             "the first half of DIF channel 0, its own source packs lost",
         true},
        {"the whole frame", "smpte50-625", "no-source-pack:frames=5", "",
         ", channels 1-4 read in frame 5" + frame +
             "the same half in the frames either side, the frame's source packs all lost",
         false},
    };
    const std::string w = work(), clean = w + "/clean.dv", dv = w + "/lost.dv";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(dvmux("demo -q -p " + c.profile + " -n 10 -o " + q(clean)).status, 0);
        if (c.damage == "half1") {
            // The source packs of DIF sequences 6-11 of frame 5 (625/50: 144000 bytes a
            // frame): in audio block 0 of odd sequences, 3 of even ones.
            std::vector<uint8_t> b = tooltest::read_file(clean);
            for (size_t seq = 6; seq < 12; ++seq) {
                const size_t at = 5 * 144000 + seq * 12000 + (6 + 16 * (seq % 2 ? 0 : 3)) * 80 + 3;
                ASSERT_EQ(b[at], 0x50);
                std::fill(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 5,
                          0xFF);
            }
            ASSERT_TRUE(tooltest::write_file(dv, b));
        } else {
            ASSERT_EQ(
                dvmux("demo -q -p " + c.profile + " -n 10 --fault " + c.damage + " -o " + q(dv))
                    .status,
                0);
        }
        ASSERT_EQ(
            dvmux("extract -q " + c.channels + " " + q(clean) + " -o " + q(w + "/a.wav")).status,
            0);
        const result r = dvmux("extract " + c.channels + " " + q(dv) + " -o " + q(w + "/b.wav"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.said + ".\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("written as silence"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("had damaged audio: missing_source_pack (frame 5)"), std::string::npos)
            << r.err;
        const std::vector<int16_t> ours = samples_of(w + "/b.wav");
        EXPECT_EQ(ours, samples_of(w + "/a.wav"));
        if (!c.channels.empty()) continue;
        // FFmpeg: one stereo stream per DIF channel at 50 Mb/s.
        const unsigned width = c.profile == "iec25-625" ? 2 : 4;
        for (unsigned k = 0; k < width / 2; ++k) {
            const std::vector<int16_t> theirs = tooltest::ffmpeg_audio(dv, k);
            if (!c.ffmpeg_reads) {
                EXPECT_EQ(theirs.size(), 9 * 1920 * 2u) << "FFmpeg drops frame 5";
                continue;
            }
            ASSERT_EQ(theirs.size() * width / 2, ours.size());
            for (size_t i = 0; i < theirs.size() / 2; ++i)
                for (unsigned ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(ours[i * width + 2 * k + ch], theirs[2 * i + ch])
                        << "stream " << k << " sample " << i;
        }
        if (width == 2) {
            // libdv reads the second half's channel too, from the first half's pack.
            const dvmux_test::libdv_file l = dvmux_test::libdv_file_audio(dv);
            ASSERT_TRUE(l.decoded);
            EXPECT_EQ(l.stereo, ours);
        }
    }
}

// Where nothing tells the settings, the channels are silence there, said
// so: a DIF channel whose packs are lost in frames 4-6 is read in frames 4
// and 6 (the frame either side keeps them) but not in frame 5 (neither
// does); a frame that lost every pack between frames that disagree (48 kHz
// before, 32 kHz after) is silence of its count.
TEST(Extract, ChannelsWithoutKnownSettingsAreSilenceSaidSo) {
    const std::string w = work(), dv = w + "/lost.dv", out = w + "/lost.wav";
    ASSERT_EQ(
        dvmux("demo -q -p smpte50-625 -n 10 --fault no-source-pack:frames=4-6:dif=1 -o " + q(dv))
            .status,
        0);
    const std::string why =
        " (unreadable there: no source pack and no settings to read them with, or fewer samples "
        "than the frame's)";
    struct Case {
        std::string channels, said;  // --channels; what the summary says ("": nothing)
    };
    const Case cases[] = {
        {"",
         ", channels 3-4 read in frames 4,6 with the settings of DIF channel 0, their own source "
         "packs lost, channels 3-4 written as silence in frame 5" +
             why},
        {"--channels 4,1",
         ", channel 4 read in frames 4,6 with the settings of DIF channel 0, its own source packs "
         "lost, channel 4 written as silence in frame 5" +
             why},
        {"--channels 1,2", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels);
        const result r = dvmux("extract " + c.channels + " " + q(dv) + " -o " + q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("written as silence") != std::string::npos, !c.said.empty()) << r.err;
        if (!c.said.empty()) EXPECT_NE(r.err.find(c.said + ".\n"), std::string::npos) << r.err;
        const std::vector<int16_t> s = samples_of(out);
        const size_t width = c.channels.empty() ? 4 : 2;
        ASSERT_EQ(s.size(), 10 * 1920 * width);
        // Channel 1 plays on through frame 5, channel 4 in frames 4 and 6 only.
        const size_t first = c.channels == "--channels 4,1" ? 1 : 0;
        const size_t fourth = c.channels == "--channels 4,1" ? 0 : 3;
        bool plays = false, silent = true, around = false;
        for (size_t i = 4 * 1920; i < 7 * 1920; ++i) {
            const bool in5 = i >= 5 * 1920 && i < 6 * 1920;
            plays = plays || s[i * width + first] != 0;
            if (c.channels != "--channels 1,2") {
                if (in5) silent = silent && s[i * width + fourth] == 0;
                if (!in5) around = around || s[i * width + fourth] != 0;
            }
        }
        EXPECT_TRUE(plays);
        EXPECT_TRUE(silent);
        EXPECT_EQ(around, c.channels != "--channels 1,2");
    }

    const std::string changes = w + "/changes.dv";
    ASSERT_EQ(dvmux("demo -q -p iec25-625 -n 10 --segment 6:rate=32000 --fault "
                    "no-source-pack:frames=5 -o " +
                    q(changes))
                  .status,
              0);
    const result r = dvmux("extract --split " + q(changes) + " -o " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(": frames 0-5, 11520 samples"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 frame without audio written as silence"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" read in frame"), std::string::npos) << r.err;
    const std::vector<int16_t> first = samples_of(w + "/lost-1.wav");
    ASSERT_EQ(first.size(), 6 * 1920 * 2u);
    EXPECT_EQ(std::count(first.begin() + 5 * 1920 * 2, first.end(), 0), 1920 * 2);
}

// A recording of fewer channels from frame 4 on is no damage: the half
// whose source packs say it carries nothing (AUDIO MODE 0xF: mono on a
// 25 Mb/s tape, the second half of a three-channel 50 Mb/s frame), or the
// DIF channel whose TF1 says it has no audio and which has no AAUX pack
// (a stereo stretch of a four-channel tape), is silence said as such, not
// as channels the stream lost.
TEST(Extract, ChannelsARecordingOfFewerLacksAreSilenceSaidSo) {
    const std::string w = work(), dv = w + "/fewer.dv", out = w + "/fewer.wav";
    struct Case {
        std::string clip, channels, said;  // demo options; --channels; the summary's words
        unsigned width;
        std::vector<unsigned> silent;  // the output's channels (from 0) silent from frame 4
    };
    const Case cases[] = {
        {"-p iec25-625 --segment 4:channels=1", "", "channel 2", 2, {1}},
        {"-p smpte50-625 --segment 4:channels=3", "", "channel 4", 4, {3}},
        {"-p smpte50-625 --segment 4:channels=2", "", "channels 3-4", 4, {2, 3}},
        {"-p smpte50-625 --segment 4:channels=2", "--channels 4,1", "channel 4", 2, {0}},
        {"-p smpte50-625 --segment 4:channels=2", "--channels 1,2", "", 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clip + " " + c.channels);
        ASSERT_EQ(dvmux("demo -q -n 10 " + c.clip + " -o " + q(dv)).status, 0);
        const result r = dvmux("extract " + c.channels + " " + q(dv) + " -o " + q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.said.empty()) {
            EXPECT_EQ(r.err.find(" silent in "), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find(", " + c.said +
                                 " silent in frames 4-9 (the stream carries fewer there).\n"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_EQ(r.err.find("written as silence"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
        const std::vector<int16_t> s = samples_of(out);
        ASSERT_EQ(s.size(), 10 * 1920 * c.width);
        for (unsigned ch = 0; ch < c.width; ++ch) {
            bool before = false, after = false;
            for (size_t i = 0; i < 10 * 1920; ++i)
                (i < 4 * 1920 ? before : after) |= s[i * c.width + ch] != 0;
            EXPECT_TRUE(before) << "channel " << ch;
            const bool silent = std::count(c.silent.begin(), c.silent.end(), ch) > 0;
            EXPECT_EQ(after, !silent) << "channel " << ch;
        }
    }
}

// probe still reports the lost packs of a half that extract reads, and
// reads its levels: the channel is active over the whole file, with no
// change of settings at the damaged frame.
TEST(Extract, ProbeNamesTheLostPacksOfHalvesItReads) {
    const std::string w = work(), dv = w + "/lost.dv";
    ASSERT_EQ(
        dvmux("demo -q -p smpte50-625 -n 10 --fault no-source-pack:frames=5:dif=1 -o " + q(dv))
            .status,
        0);
    const result p = dvmux("probe --json " + q(dv));
    ASSERT_EQ(p.status, 0) << p.err;
    for (const char *finding :
         {"{\"fault\":\"missing_source_pack\",\"severity\":\"warning\",\"meaning\":\"a DIF "
          "sequence lost its AAUX source pack; players take the settings from the other "
          "sequences, and where a whole half lost them its samples are still there: extract "
          "reads them with the settings of the rest of the frame or of the frames either "
          "side\",\"dif_channel\":1,\"half\":0,",
          "{\"fault\":\"tf1_audio_without_packs\",\"severity\":\"warning\",",
          "{\"channel\":3,\"dif_channel\":1,\"half\":0,\"state\":\"active\",\"peak_dbfs\":"})
        EXPECT_NE(p.out.find(finding), std::string::npos) << finding << "\n" << p.out;
    EXPECT_EQ(p.out.find("settings_change"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("\"samples\":17280"), std::string::npos) << "frame 5 counted" << p.out;
}

// Several inputs into a folder, named after them; one that cannot be read
// is named and the others are still written.
TEST(Extract, SeveralInputsIntoAFolder) {
    const std::string w = work(), dir = w + "/out", bad = w + "/bad.dv";
    ASSERT_EQ(sh("mkdir -p " + q(dir) + " && head -c 5000 /dev/zero > " + q(bad)).status, 0);
    const result r = dvmux("extract -q --type flac --output-dir " + q(dir) + " " + q(ffmpeg_525()) +
                           " " + q(bad) + " " + q(libdv_625()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.dv"), std::string::npos) << r.err;
    EXPECT_EQ(tooltest::list_dir(dir),
              (std::vector<std::string>{"ffmpeg-525.flac", "libdv-625.flac"}));
    EXPECT_EQ(dvmux("extract " + q(ffmpeg_525()) + " " + q(libdv_625()) + " -o x.wav").status, 2);
}

// A 720-line stream of paired pictures that ends after the first picture of
// a pair: that picture's audio (DIF channels 0 and 1) is extracted, and the
// channels of the missing picture are silence for its period, said so; the
// probe counts the same samples, and finds DIF channels 2 and 3 cut off.
TEST(Extract, HalfOfALast720LinePairIsKept) {
    struct Case {
        const char *profile;
        size_t frame_bytes;
        uint32_t periods[4];
    };
    const Case cases[] = {{"smpte100-720-625", 288000, {1920, 1920, 1920, 1920}},
                          {"smpte100-720-525", 240000, {1600, 1602, 1602, 1602}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        std::vector<uint8_t> clip = tooltest::read_file(tooltest::fixture(c.profile));
        ASSERT_GE(clip.size(), 8 * c.frame_bytes);
        clip.resize(7 * c.frame_bytes);
        const std::string odd = work() + "/odd.dv", muxed = work() + "/odd-muxed.dv",
                          eight = work() + "/eight.wav", out = work() + "/odd.wav";
        tooltest::write_file(odd, clip);
        const uint32_t total = c.periods[0] + c.periods[1] + c.periods[2] + c.periods[3];
        const std::vector<int16_t> in = tooltest::test_audio(8, total);
        tooltest::write_wav(eight, 8, 48000, in);
        ASSERT_EQ(dvmux("mux -q " + q(odd) + " " + q(eight) + " -o " + q(muxed)).status, 0);
        const result r = dvmux("extract " + q(muxed) + " -o " + q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("the first of its two pictures whole: its audio is written, and "
                             "channels 5-8 (DIF channels 2 and 3, in the picture that is "
                             "missing) are " +
                             std::to_string(c.periods[3]) + " samples of silence there."),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("frames 0-3, " + std::to_string(total) + " samples"),
                  std::string::npos)
            << r.err;
        const result p = dvmux("probe --json " + q(muxed));
        EXPECT_NE(p.out.find("\"timing\":{\"samples\":" + std::to_string(total) + ","),
                  std::string::npos)
            << p.out.substr(0, 2000);
        for (const char *d : {"2", "3"})
            EXPECT_NE(p.out.find(std::string("\"fault\":\"truncated\",\"severity\":\"warning\","
                                             "\"meaning\":\"the file ends inside this frame; its "
                                             "audio is left out\",\"dif_channel\":") +
                                 d + ",\"half\":-1,\"frames\":1,\"count\":1,\"first_frame\":3,"),
                      std::string::npos)
                << "DIF channel " << d;
        const std::vector<int16_t> got = samples_of(out);
        ASSERT_EQ(got.size(), in.size());
        const size_t paired = size_t{8} * (total - c.periods[3]);
        for (size_t i = 0; i < got.size(); ++i) {
            const bool silent = i >= paired && i % 8 >= 4;
            ASSERT_EQ(got[i], silent ? 0 : in[i]) << "sample " << i / 8 << " channel " << i % 8;
        }
    }
}

}  // namespace

// AIFF gives its sizes in 32 bits: audio of 4 GiB and more is refused before
// anything is written (libsndfile would write a file whose sizes wrap, read
// back as a few seconds), and .wav goes over to RF64. The clip: two frames
// of 100 Mb/s 1080-line audio, then a hole to 90 GB (a sparse file), 8
// channels at 48 kHz in 167,772 frames.
TEST(Extract, AiffRefusesFourGibibytesOfAudio) {
    const std::string dv = work() + "/huge.dv", aiff = work() + "/huge.aiff";
    ASSERT_EQ(dvmux("demo -q -p smpte100-1080-625 -n 2 -o " + q(dv)).status, 0);
    ASSERT_EQ(sh("truncate -s 90G " + q(dv)).status, 0);
    const result r = dvmux("extract -q " + q(dv) + " -o " + q(aiff));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dvmux extract: " + aiff +
                         ": AIFF holds at most 4 GiB of samples, and the 167772 frames of " + dv +
                         " carry at least 4.7 GiB of them; write .wav (RF64 from 4 GiB), .w64, "
                         ".caf or .flac.\n");
    for (const std::string &name : tooltest::list_dir(work()))
        EXPECT_EQ(name.find("huge.aiff"), std::string::npos) << "left behind: " << name;
    std::remove(dv.c_str());
}

// No file extract writes may be one of its inputs, nor two of them one file:
// the one renamed into place last replaced the other, and --md5 naming the
// tape (a slip for tape.md5) replaced the tape with a line of text.
TEST(Extract, NeverWritesOverAnInputOrAnotherOutput) {
    const std::string tape = work() + "/own.dv", named_wav = work() + "/own-dv.wav",
                      wav = work() + "/own.wav", sums = work() + "/own.txt";
    tooltest::write_file(tape, tooltest::read_file(ffmpeg_525()));
    tooltest::write_file(named_wav, tooltest::read_file(ffmpeg_525()));  // DV named .wav
    const std::vector<uint8_t> original = tooltest::read_file(tape);
    struct Case {
        std::string args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {q(tape) + " -o " + q(wav) + " --md5 " + q(tape), 1,
         tape + ": is the input; give the --md5 file another name.\n"},
        {q(tape) + " -o " + q(wav) + " --framemd5 " + q(tape), 1,
         tape + ": is the input; give the --framemd5 file another name.\n"},
        {q(named_wav) + " -o " + q(named_wav), 1,
         named_wav + ": is the input; give the audio file another name.\n"},
        {q(tape) + " -o " + q(wav) + " --md5 " + q(wav), 2,
         "the --md5 file and the audio file cannot both be '" + wav +
             "'.\nTry 'dvmux extract --help'.\n"},
        {q(tape) + " -o " + q(wav) + " --md5 " + q(sums) + " --framemd5 " + q(sums), 2,
         "the --framemd5 file and the --md5 file cannot both be '" + sums +
             "'.\nTry 'dvmux extract --help'.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const result r = dvmux("extract -q " + c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "dvmux extract: " + c.err);
        EXPECT_TRUE(tooltest::read_file(tape) == original);
        EXPECT_TRUE(tooltest::read_file(named_wav) == original);
        EXPECT_FALSE(tooltest::exists(wav));
        EXPECT_FALSE(tooltest::exists(sums));
    }
}
