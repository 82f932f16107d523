// dvmux mux --keep: the listed channels of the file stay as they were, bit
// for bit, and the new audio goes into the others, in step with each frame's
// own sample count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_harness.h"

using namespace tooltest;

namespace {

std::string q(const std::string &s) { return "'" + s + "'"; }

std::vector<int16_t> channel(const std::vector<int16_t> &in, unsigned of, unsigned c) {
    std::vector<int16_t> out;
    for (size_t t = 0; t * of + c < in.size(); ++t) out.push_back(in[t * of + c]);
    return out;
}

bool near12(const std::vector<int16_t> &got, const std::vector<int16_t> &want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
        if (std::abs(got[i] - want[i]) > std::abs(want[i]) / 64 + 2) return false;
    return true;
}

// All channels of a file as `dvmux extract` gives them, with their count.
std::vector<int16_t> extracted(const std::string &dv, unsigned channels) {
    const std::string wav = dv + ".wav";
    const result r = dvmux("extract -q " + q(dv) + " -o " + q(wav));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto all = ffmpeg_audio(wav, 0);
    EXPECT_EQ(all.size() % channels, 0u);
    return all;
}

// The audio blocks of one half of DIF channel d of every frame.
std::vector<uint8_t> half_blocks(const std::vector<uint8_t> &dv, size_t frame_bytes,
                                 size_t channel_bytes, unsigned d, unsigned half) {
    const size_t sequences = channel_bytes / 12000, per_half = sequences / 2;
    std::vector<uint8_t> out;
    for (size_t f = 0; f + frame_bytes <= dv.size(); f += frame_bytes)
        for (size_t s = half * per_half; s < (half + 1) * per_half; ++s)
            for (unsigned b = 0; b < 9; ++b) {
                const size_t at = f + d * channel_bytes + s * 12000 + 480 + 1280 * size_t{b};
                out.insert(out.end(), dv.begin() + static_cast<long>(at),
                           dv.begin() + static_cast<long>(at + 80));
            }
    return out;
}

TEST(Keep, KeptChannelsStayAndTheNewAudioFillsTheRest) {
    struct Case {
        const char *name, *fixture, *make;  // options of the first mux
        unsigned channels, rate;            // of the file's audio
        const char *keep;
        std::vector<unsigned> kept;  // 0-based channels kept
        unsigned fresh, fresh_rate;  // channels and rate of the new audio
        std::vector<unsigned> into;  // where the new channels land
        bool twelve;
        size_t frame_bytes, channel_bytes;
        const char *words;
    };
    const Case cases[] = {
        // The camcorder audio dub: the camera's pair stays, the dub goes
        // onto the second pair of the 32 kHz four-channel tape.
        {"camcorder audio dub",
         "iec25-625",
         "--12bit",
         4,
         32000,
         "1,2",
         {0, 1},
         2,
         32000,
         {2, 3},
         true,
         144000,
         144000,
         "2 channels kept as they were (1,2: DIF channel 0: 2 (slots 0,1)), 2 channels written "
         "(DIF channel 0: 2 (slots 2,3))"},
        // Narration on channels 3 and 4 of a DVCPRO50 file.
        {"DVCPRO50 narration",
         "smpte50-625",
         "",
         4,
         48000,
         "1,2",
         {0, 1},
         2,
         48000,
         {2, 3},
         false,
         288000,
         144000,
         "2 channels written (DIF channel 1: 2 (slots 0,2))"},
        // Unlocked 44.1 kHz at 525/60: the new audio follows each frame's count.
        {"unlocked 44.1 kHz",
         "smpte25-525",
         "--format iec25 --set-apt --rate 44100",
         2,
         44100,
         "2",
         {1},
         1,
         44100,
         {0},
         false,
         120000,
         120000,
         "1 channel kept as it was"},
        // Keeping the second pair of an eight-channel file and dubbing the rest.
        {"100 Mb/s, keep 3-4",
         "smpte100-1080-625",
         "",
         8,
         48000,
         "3-4",
         {2, 3},
         2,
         48000,
         {0, 1},
         false,
         576000,
         144000,
         "4 silenced"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string orig = work() + "/orig.dv", dub = work() + "/dub.dv",
                          a = work() + "/a.wav", b = work() + "/b.wav";
        write_wav(a, c.channels, c.rate, test_audio(c.channels, c.rate));
        std::vector<int16_t> fresh = test_audio(c.fresh, c.fresh_rate);
        for (int16_t &v : fresh) v = static_cast<int16_t>(v / 3 - 11);
        write_wav(b, c.fresh, c.fresh_rate, fresh);
        ASSERT_EQ(dvmux(std::string("mux -q ") + c.make + " " + q(fixture(c.fixture)) + " " + q(a) +
                        " -o " + q(orig))
                      .status,
                  0);
        const result r = dvmux(std::string("mux --keep ") + c.keep + " " + q(orig) + " " + q(b) +
                               " -o " + q(dub));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;

        const unsigned width = c.twelve ? 4 : c.channels;
        const auto before = extracted(orig, width), after = extracted(dub, width);
        ASSERT_EQ(before.size(), after.size());
        for (unsigned k : c.kept) {
            SCOPED_TRACE("kept channel " + std::to_string(k + 1));
            EXPECT_TRUE(channel(after, width, k) == channel(before, width, k));
        }
        const size_t n = after.size() / width;
        for (size_t i = 0; i < c.into.size(); ++i) {
            SCOPED_TRACE("new channel in " + std::to_string(c.into[i] + 1));
            std::vector<int16_t> want = channel(fresh, c.fresh, static_cast<unsigned>(i));
            want.resize(n, 0);
            const auto got = channel(after, width, c.into[i]);
            EXPECT_TRUE(c.twelve ? near12(got, want) : got == want);
        }
        // The halves that hold only kept channels are the original bytes,
        // packs included.
        const auto ob = read_file(orig), db = read_file(dub);
        for (unsigned k : c.kept) {
            const unsigned d = c.twelve ? 0 : k / 2, half = c.twelve ? k / 2 : k % 2;
            bool alone = true;
            for (unsigned j : c.into)
                alone &= (c.twelve ? 0 : j / 2) != d || (c.twelve ? j / 2 : j % 2) != half;
            if (!alone) continue;
            EXPECT_TRUE(half_blocks(ob, c.frame_bytes, c.channel_bytes, d, half) ==
                        half_blocks(db, c.frame_bytes, c.channel_bytes, d, half))
                << "DIF channel " << d << " half " << half;
        }
        if (c.twelve) {
            // FFmpeg's second stream is the dub.
            const auto ff = ffmpeg_audio(dub, 1);
            std::vector<int16_t> want;
            for (size_t t = 0; t < ff.size() / 2; ++t)
                for (unsigned ch = 0; ch < 2; ++ch)
                    want.push_back(t < fresh.size() / 2 ? fresh[t * 2 + ch] : int16_t{0});
            EXPECT_TRUE(near12(ff, want));
        }
    }
}

// The error codes of kept samples (a dropout on the tape), which the library
// itself never writes, come back where they were.
TEST(Keep, ErrorCodesOfKeptSamplesStay) {
    struct Case {
        const char *fixture, *make;
        unsigned channels, rate;
        std::vector<uint8_t> code;  // bytes at the first sample of DIF sequence 0, audio block 0
    };
    const Case cases[] = {
        {"smpte50-625", "", 4, 48000, {0x80, 0x00}},
        {"iec25-625", "--12bit", 4, 32000, {0x80, 0x12, 0x04}},  // X = 0x800, Y kept as it is
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string orig = work() + "/err.dv", dub = work() + "/err-dub.dv",
                          a = work() + "/err-a.wav", b = work() + "/err-b.wav";
        write_wav(a, c.channels, c.rate, test_audio(c.channels, c.rate));
        write_wav(b, 2, c.rate, test_audio(2, c.rate));
        ASSERT_EQ(dvmux(std::string("mux -q ") + c.make + " " + q(fixture(c.fixture)) + " " + q(a) +
                        " -o " + q(orig))
                      .status,
                  0);
        auto bytes = read_file(orig);
        const size_t at = 480 + 8;  // frame 0, DIF sequence 0, audio block 0, sample 0
        for (size_t i = 0; i < c.code.size(); ++i) bytes[at + i] = c.code[i];
        write_file(orig, bytes);
        const result r = dvmux("mux -q --keep 1,2 " + q(orig) + " " + q(b) + " -o " + q(dub));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto out = read_file(dub);
        for (size_t i = 0; i < c.code.size(); ++i)
            EXPECT_EQ(out[at + i], c.code[i]) << "byte " << i;
    }
}

// FFmpeg's DV muxer marks the SMPTE audio it writes unlocked (LF 1), which
// SMPTE audio never is: the narration dub onto channels 3 and 4 of such a
// file keeps channels 1 and 2, writes them back locked, and says so.
TEST(Keep, FfmpegMadeSmpteFilesTakeADub) {
    for (const char *profile : {"smpte50-625", "smpte50-525"}) {
        SCOPED_TRACE(profile);
        const std::string a = work() + "/ff-a.wav", b = work() + "/ff-b.wav",
                          orig = work() + "/ff.dv", dub = work() + "/ff-dub.dv";
        const unsigned rate = 48000, frames_of_audio = 6 * 1920;
        write_wav(a, 2, rate, test_audio(2, frames_of_audio));
        std::vector<int16_t> narration = test_audio(2, frames_of_audio);
        for (int16_t &v : narration) v = static_cast<int16_t>(v / 3 - 5);
        write_wav(b, 2, rate, narration);
        const result made =
            sh("ffmpeg -nostdin -v error -y -i " + q(fixture(profile)) + " -i " + q(a) +
               " -map 0:v -map 1:a -c:v copy -c:a pcm_s16le -f dv " + q(orig));
        ASSERT_EQ(made.status, 0) << made.err;
        const auto before = extracted(orig, 2);  // FFmpeg wrote DIF channel 0 only
        const result r = dvmux("mux --keep 1,2 " + q(orig) + " " + q(b) + " -o " + q(dub));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("the packs of the kept channels say unlocked (LF 1)"),
                  std::string::npos)
            << r.err;
        const auto after = extracted(dub, 4);
        ASSERT_EQ(after.size(), 2 * before.size());
        const size_t n = after.size() / 4;
        for (unsigned c = 0; c < 2; ++c) {
            EXPECT_TRUE(channel(after, 4, c) == channel(before, 2, c)) << "kept channel " << c + 1;
            const auto fresh = channel(narration, 2, c);
            EXPECT_TRUE(channel(after, 4, 2 + c) ==
                        std::vector<int16_t>(fresh.begin(), fresh.begin() + static_cast<long>(n)))
                << "new channel " << c + 3;
        }
    }
}

// A kept half that lost its AAUX source packs in a frame, its samples in
// place, is kept as extract reads it: with the settings of the rest of the
// frame, or, the whole frame's packs lost, of the frames either side; the
// kept channels are those of the clip before the damage, the frames carry
// source packs again, and the summary says where and how they were read.
// Where nothing tells the settings, one sentence says the packs are lost,
// and nothing is written.
TEST(Keep, HalvesThatLostTheirSourcePacksAreKeptAsExtractReadsThem) {
    const std::string w = work(), clean = w + "/lp-clean.dv", dv = w + "/lp.dv",
                      b = w + "/lp-b.wav", out = w + "/lp-out.dv";
    write_wav(b, 2, 48000, test_audio(2, 48000));
    struct Case {
        std::string profile, fault, keep, said;  // said: "" when refused
        const char *refusal;
    };
    const std::string lost =
        "frame 5 (byte offset 1440000): channel 3 (kept with --keep) lost its "
        "AAUX source packs in this frame, and ";
    const Case cases[] = {
        {"smpte50-625", "frames=5:dif=1", "3,4",
         "Kept channels 3-4 read in frame 5 with the settings of DIF channel 0, their own "
         "source packs lost; the output's frames carry source packs for them again.",
         nullptr},
        {"smpte50-625", "frames=5", "3",
         "Kept channel 3 read in frame 5 with the settings of the same half in the frames "
         "either side, the frame's source packs all lost;",
         nullptr},
        {"smpte50-625", "frames=0:dif=1", "4,3",
         "Kept channels 3-4 read in frame 0 with the settings of DIF channel 0", nullptr},
        {"smpte50-625", "frames=4-6:dif=1", "3,4", "",
         "neither the rest of the frame nor the same half in the frames either side gives the "
         "settings to read its samples with."},
        {"iec25-625", "frames=0", "1", "",
         "frame 0 (byte offset 0): channel 1 (kept with --keep) carries no audio there: no half "
         "of frame 0 has AAUX source packs (never written, or lost), which give the mode the "
         "kept channels are written in; where they were lost, give that mode (--rate, and "
         "--12bit or --unlocked as the tape has it)."},
        // Given, the mode is checked against what the frames after it say.
        {"iec25-625", "frames=0", "1 --rate 48000 --channels 1",
         "Kept channel 1 read in frame 0 with the settings of the same half in the frames either "
         "side, the frame's source packs all lost;",
         nullptr},
        {"iec25-625", "frames=0", "1 --rate 32000 --channels 1 -q", "",
         "lp.dv: frame 0 (byte offset 0): channel 1 (kept with --keep) changes to 48000 Hz, "
         "16-bit, locked from 32000 Hz, 16-bit, locked."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile + " " + c.fault + " --keep " + c.keep);
        ASSERT_EQ(dvmux("demo -q -p " + c.profile + " -n 10 -o " + q(clean)).status, 0);
        ASSERT_EQ(dvmux("demo -q -p " + c.profile + " -n 10 --fault no-source-pack:" + c.fault +
                        " -o " + q(dv))
                      .status,
                  0);
        std::remove(out.c_str());
        const result r = dvmux("mux --keep " + c.keep + " " + q(dv) + " " + q(b) + " -o " + q(out));
        if (c.refusal) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
            if (c.fault == "frames=4-6:dif=1")
                EXPECT_NE(r.err.find("lp.dv: " + lost), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_FALSE(exists(out));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        const unsigned width = c.profile == "iec25-625" ? 2 : 4;
        const auto before = extracted(clean, width), after = extracted(out, width);
        ASSERT_EQ(before.size(), after.size());
        const std::string list = c.keep.substr(0, c.keep.find(' '));  // the channels
        for (unsigned k = 0; k < width; ++k)
            if (list.find(std::to_string(k + 1)) != std::string::npos)
                EXPECT_TRUE(channel(after, width, k) == channel(before, width, k))
                    << "channel " << k + 1;
        const result p = dvmux("probe --json " + q(out));
        EXPECT_EQ(p.out.find("missing_source_pack"), std::string::npos) << p.out;
        if (c.fault != "frames=5:dif=1") continue;
        // The edit in place keeps them alike.
        ASSERT_EQ(dvmux("mux -q --in-place --keep " + c.keep + " " + q(dv) + " " + q(b)).status, 0);
        EXPECT_TRUE(read_file(dv) == read_file(out));
    }
}

// The same in a 720-line stream of frame pairs that all say DIF channels 0
// and 1 (FFmpeg's): the second frame of a pair lost the source packs of
// DIF channel 1's first half, channel 7 of the period, which is kept as it
// was, the summary naming the frame and its donor in the period's numbers.
TEST(Keep, AHalfOfASecond720LineFrameThatLostItsPacksIsKept) {
    const std::string w = work(), a = w + "/p-a.wav", b = w + "/p-b.wav", muxed = w + "/p.dv",
                      pairs = w + "/pairs.dv", out = w + "/pairs-out.dv";
    write_wav(a, 8, 48000, test_audio(8, 48000));
    write_wav(b, 2, 48000, test_audio(2, 48000));
    ASSERT_EQ(
        dvmux("mux -q " + q(fixture("smpte100-720-525")) + " " + q(a) + " -o " + q(muxed)).status,
        0);
    // The mux numbered the second frames 2 and 3: back to 0 and 1 (FSP 1).
    std::vector<uint8_t> bytes = read_file(muxed);
    const size_t frame = 240000;
    for (size_t f = 1; f * frame < bytes.size(); f += 2)
        for (size_t at = f * frame; at < (f + 1) * frame; at += 80) bytes[at + 1] |= 0x04;
    for (size_t seq = 0; seq < 5; ++seq) {
        const size_t at = 3 * frame + 120000 + seq * 12000 + (6 + 16 * (seq % 2 ? 0 : 3)) * 80 + 3;
        ASSERT_EQ(bytes[at], 0x50);
        std::fill(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 5,
                  0xFF);
    }
    write_file(pairs, bytes);
    const result r = dvmux("mux --keep 7 " + q(pairs) + " " + q(b) + " -o " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Kept channel 7 read in frame 3 with the settings of the second half of "
                         "DIF channel 3, its own source packs lost;"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(channel(extracted(out, 8), 8, 6) == channel(extracted(muxed, 8), 8, 6));
}

TEST(Keep, RefusesWhatItCannotKeep) {
    const std::string tape = work() + "/tape.dv", mixed = work() + "/mixed.dv",
                      a = work() + "/r-a.wav", b = work() + "/r-b.wav", out = work() + "/r.dv";
    write_wav(a, 4, 32000, test_audio(4, 32000));
    write_wav(b, 2, 48000, test_audio(2, 48000));
    ASSERT_EQ(
        dvmux("mux -q --12bit " + q(fixture("iec25-625")) + " " + q(a) + " -o " + q(tape)).status,
        0);
    // Six 12-bit frames, then six 48 kHz 16-bit ones: a mode change.
    ASSERT_EQ(dvmux("mux -q " + q(fixture("iec25-625")) + " " + q(b) + " -o " + q(mixed)).status,
              0);
    auto bytes = read_file(tape);
    const auto second = read_file(mixed);
    bytes.insert(bytes.end(), second.begin(), second.end());
    write_file(mixed, bytes);
    struct Case {
        std::string args;
        int status;
        const char *words;
    };
    const Case cases[] = {
        {"--keep 1 " + q(fixture("iec25-625")) + " " + q(b), 1,
         "iec25-625.dv: frame 0 (byte offset 0): channel 1 (kept with --keep) carries no audio"},
        {"--keep 1,2 " + q(mixed) + " " + q(b), 1,
         "mixed.dv: frame 6 (byte offset 864000): channel 1 (kept with --keep) changes to 48000 "
         "Hz, 16-bit, locked from 32000 Hz, 12-bit nonlinear, locked"},
        {"--keep 5 " + q(tape) + " " + q(b), 1,
         "the frames carry 12-bit audio, 4 channels at most"},
        {"--keep 3 " + q(fixture("smpte25-625")) + " " + q(b), 1,
         "SMPTE 314M 25 Mb/s frames carry 2 channels at most"},
        {"--keep 1,2 --rate 48000 " + q(tape) + " " + q(b), 1, "contradicts"},
        {"--keep 1,1 " + q(tape) + " " + q(b), 2, "--keep names channel 1 twice"},
        {"--keep 0 " + q(tape) + " " + q(b), 2, "--keep takes a list of channels"},
        {"--keep 1 --slots d0s2 " + q(tape) + " " + q(b), 2, "either --keep or --slots"},
        {"--keep 1,2,3 " + q(tape) + " " + q(b), 1, "carries at most 1 beside the kept channels"},
        {"--keep 1-4 " + q(tape) + " " + q(b), 1,
         "--keep keeps all 4 channels that IEC 61834 25 Mb/s 625/50 (12-bit) carries, so no "
         "channel is left for the new audio"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const result r = dvmux("mux " + c.args + " -o " + q(out));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    }
}

}  // namespace
