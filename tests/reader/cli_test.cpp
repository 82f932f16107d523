// dvmux probe and dvmux extract, driven through the command: round trips
// through dvmux mux for every mode, probe on FFmpeg-made, demo and damaged
// files, and extract against FFmpeg's decoding.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "decoders.h"
#include "dv/dv_audio_reader.h"
#include "dv_profiles.h"
#include "dvmux.h"
#include "files.h"
#include "fixtures.h"
#include "process.h"

namespace {

using dvmux_test::exists;
using dvmux_test::read_file;
using dvmux_test::write_file;
using dvmux_test::write_wav;

const std::string kTool = DVMUX_TOOL;
// Scratch files of this test process, removed when its tests pass.
const std::string kWork = dvmux_test::process_dir("reader");

// The harness's short FFmpeg-made video-only clip of a profile.
std::string fixture(const std::string &profile) {
    return dvmux_test::short_clip(dvmux_test::dv_profile_named(profile));
}

// Runs a shell command; returns its exit status (-1 when a signal ended
// it), with stdout and stderr together in *out.
int run(const std::string &cmd, std::string *out = nullptr) {
    const dvmux_test::process_result r = dvmux_test::run_process({"/bin/sh", "-c", cmd + " 2>&1"});
    if (out) *out = r.out;
    return r.exit_code;
}

std::string path(const std::string &name) { return kWork + "/" + name; }

struct Audio {
    unsigned channels = 0;
    uint32_t rate = 0;
    std::vector<int16_t> pcm;
};
Audio read_audio(const std::string &p) {
    Audio a;
    SF_INFO info{};
    SNDFILE *f = sf_open(p.c_str(), SFM_READ, &info);
    if (!f) return a;
    a.channels = static_cast<unsigned>(info.channels);
    a.rate = static_cast<uint32_t>(info.samplerate);
    a.pcm.resize(static_cast<size_t>(info.frames) * a.channels);
    sf_readf_short(f, a.pcm.data(), info.frames);
    sf_close(f);
    return a;
}

// The value of the first "key":NUMBER in a JSON text (-1 when absent).
long long json_number(const std::string &text, const std::string &key, size_t from = 0) {
    const size_t at = text.find("\"" + key + "\":", from);
    if (at == std::string::npos) return -1;
    return std::stoll(text.substr(at + key.size() + 3));
}

// The finding object of a fault in probe's JSON ("" when absent).
std::string json_finding(const std::string &text, const char *fault) {
    const size_t at = text.find(std::string("\"fault\":\"") + fault + "\"");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('}', at) - at);
}

// A test signal of noise and the extremes.
std::vector<int16_t> signal(unsigned channels, uint32_t frames, uint32_t seed) {
    std::vector<int16_t> s(size_t{frames} * channels);
    uint32_t x = seed * 747796405u + 2891336453u;
    for (int16_t &v : s) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) - 32768);
    }
    for (unsigned c = 0; c < channels; ++c) {
        s[c] = -32768;
        s[channels + c] = 32767;
        s[2 * channels + c] = 0;
    }
    return s;
}

// What the frames carry for 16-bit input samples: -32768 is written as
// -32767; in the 12-bit mode the codes the library makes (found by letting
// it convert the samples in a scratch frame), read back as 16-bit values.
std::vector<int16_t> carried(std::vector<int16_t> s, bool twelve_bit) {
    if (!twelve_bit) {
        for (int16_t &v : s) v = v == -32768 ? -32767 : v;
        return s;
    }
    dv_mux_settings st{};
    st.channels = 4;
    st.sample_rate = 32000;
    st.bits_per_sample = 12;
    st.stride_floor = 8;
    st.sample_stride = 8;
    st.auto_slot_map = 1;
    dv_video_settings v{};
    v.video_format = DVMUX_VIDEO_IEC_25;
    std::vector<uint8_t> frame(120000, 0xFF);
    frame[0] = 0x1F;
    frame[1] = 0x07;
    frame[3] = 0x3F;
    for (size_t at = 0; at < s.size(); at += 4 * 1068) {
        std::vector<int16_t> chunk(4 * 1068, 0);
        std::copy(s.begin() + static_cast<long>(at),
                  s.begin() + static_cast<long>(std::min(s.size(), at + chunk.size())),
                  chunk.begin());
        EXPECT_EQ(dv_muxaudio(frame.data(), 120000, chunk.data(), 4 * 1068, &st, &v), DVMUX_OK);
        for (size_t i = 0; i < chunk.size() && at + i < s.size(); ++i) {
            s[at + i] = dvtool::expand_nonlinear12(static_cast<uint16_t>(chunk[i]) & 0xFFFu);
        }
    }
    return s;
}

struct CliMode {
    const char *name;
    const char *fixture;  // the profile of the harness's FFmpeg-made clip
    const char *options;  // for dvmux mux
    uint32_t rate;
    unsigned channels;
    bool twelve_bit;
    const char *ext;    // of the extracted file
    bool ffmpeg_reads;  // FFmpeg decodes this mode to the same samples
};

std::ostream &operator<<(std::ostream &o, const CliMode &m) { return o << m.name; }

// Channels the frames carry after mux: the new audio, and silence in every
// half of every DIF channel it leaves empty (one channel on IEC 61834 16-bit
// frames stays mono).
unsigned carried_channels(const CliMode &m) {
    const std::string f = m.fixture;
    const bool iec = f.rfind("iec", 0) == 0 || std::strstr(m.options, "--format iec25");
    if (m.twelve_bit) return 4;
    if (iec && m.channels == 1) return 1;
    if (f.rfind("smpte100", 0) == 0) return 8;
    if (f.rfind("smpte50", 0) == 0) return 4;
    return 2;
}

class MuxExtract : public ::testing::TestWithParam<CliMode> {};

// mux, then extract: every sample back (12-bit: the 16-bit values of the
// codes), the count of every frame as its packs give it; and FFmpeg's
// decoding of the same file equal to extract's, stream by stream (stream k
// holds channels 2k+1 and 2k+2, a missing one as silence).
TEST_P(MuxExtract, GivesBackTheSamplesAndAgreesWithFFmpeg) {
    const CliMode m = GetParam();
    const std::string wav = path(std::string(m.name) + ".in.wav");
    const std::string dv = path(std::string(m.name) + ".dv");
    const std::string out = path(std::string(m.name) + ".out." + m.ext);
    const std::vector<int16_t> in =
        signal(m.channels, m.rate, static_cast<uint32_t>(m.channels * 7 + m.rate));
    ASSERT_TRUE(write_wav(wav, m.channels, m.rate, in)) << wav;
    std::string log;
    ASSERT_EQ(
        run(kTool + " mux -q " + m.options + " " + fixture(m.fixture) + " " + wav + " -o " + dv,
            &log),
        0)
        << log;
    ASSERT_EQ(run(kTool + " extract -q " + dv + " -o " + out, &log), 0) << log;

    const Audio got = read_audio(out);
    const unsigned width = carried_channels(m);
    ASSERT_EQ(got.channels, width);
    EXPECT_EQ(got.rate, m.rate);
    const size_t n = got.pcm.size() / width;
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, size_t{m.rate});
    // The input's channels first, silence after them.
    std::vector<int16_t> laid(n * width, 0);
    for (size_t i = 0; i < n; ++i)
        for (unsigned c = 0; c < m.channels; ++c) laid[i * width + c] = in[i * m.channels + c];
    const std::vector<int16_t> want = carried(laid, m.twelve_bit);
    EXPECT_TRUE(got.pcm == want) << m.name << ": extracted samples differ";

    // The per-frame counts that probe reads from AF_SIZE add up to the file.
    std::string json;
    const bool iec = std::strstr(m.options, "--format iec25") != nullptr;
    ASSERT_EQ(run(kTool + " probe --json --frames " + (iec ? "--format iec25 " : "") + dv, &json),
              0)
        << json;
    long long sum = 0;
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"type\":\"frame\"") != std::string::npos)
            sum += json_number(line, "samples");
    }
    EXPECT_EQ(sum, static_cast<long long>(n));
    // No error or warning; info (a writer's habit, e.g. unlocked counts that
    // follow the locked sequence) is fine.
    EXPECT_TRUE(json.find("\"worst\":null") != std::string::npos ||
                json.find("\"worst\":\"info\"") != std::string::npos)
        << json.substr(json.rfind("\"findings\""));

    if (!m.ffmpeg_reads) return;
    for (unsigned k = 0; 2 * k < m.channels; ++k) {
        const std::vector<int16_t> ff = dvmux_test::ffmpeg_audio(dv, k);
        ASSERT_EQ(ff.size(), 2 * n) << m.name << " stream " << k;
        size_t diffs = 0;
        for (size_t i = 0; i < n; ++i) {
            const int16_t l = got.pcm[i * width + 2 * k];
            const int16_t r = 2 * k + 1 < width ? got.pcm[i * width + 2 * k + 1] : 0;
            diffs += ff[2 * i] != l || ff[2 * i + 1] != r;
        }
        EXPECT_EQ(diffs, 0u) << m.name << " stream " << k;
    }
}

// FFmpeg's 4:1:1 525/60 clip carries APT 1; --format iec25 makes it IEC
// 61834, which probe must then be told as well (the tests read samples, and
// the samples lie where they lie in both layouts).
INSTANTIATE_TEST_SUITE_P(
    Modes, MuxExtract,
    ::testing::Values(
        CliMode{"iec625_48k_2ch", "iec25-625", "", 48000, 2, false, "wav", true},
        CliMode{"iec625_32k_2ch", "iec25-625", "--rate 32000", 32000, 2, false, "flac", true},
        CliMode{"iec625_44k_2ch", "iec25-625", "--rate 44100", 44100, 2, false, "wav", true},
        CliMode{"iec625_48k_unlocked_1ch", "iec25-625", "--unlocked", 48000, 1, false, "w64", true},
        CliMode{"iec625_12bit_4ch", "iec25-625", "--rate 32000 --12bit", 32000, 4, true, "wav",
                true},
        CliMode{"iec625_12bit_2ch_unlocked", "iec25-625", "--rate 32000 --12bit --unlocked", 32000,
                2, true, "aiff", true},
        CliMode{"iec525_48k_2ch", "smpte25-525", "--format iec25", 48000, 2, false, "wav", true},
        CliMode{"iec525_32k_1ch", "smpte25-525", "--format iec25 --rate 32000", 32000, 1, false,
                "wav", true},
        CliMode{"iec525_32k_unlocked_2ch", "smpte25-525", "--format iec25 --rate 32000 --unlocked",
                32000, 2, false, "wav", true},
        CliMode{"iec525_44k_2ch", "smpte25-525", "--format iec25 --rate 44100", 44100, 2, false,
                "wav", true},
        CliMode{"iec525_12bit_3ch", "smpte25-525", "--format iec25 --rate 32000 --12bit", 32000, 3,
                true, "wav", true},
        CliMode{"smpte25_525_2ch", "smpte25-525", "", 48000, 2, false, "wav", true},
        CliMode{"smpte25_625_1ch", "smpte25-625", "", 48000, 1, false, "wav", true},
        CliMode{"smpte50_525_4ch", "smpte50-525", "", 48000, 4, false, "wav", true},
        CliMode{"smpte50_625_3ch", "smpte50-625", "", 48000, 3, false, "wav", true},
        CliMode{"smpte100_1080_525_8ch", "smpte100-1080-525", "", 48000, 8, false, "wav", true},
        CliMode{"smpte100_1080_625_5ch", "smpte100-1080-625", "", 48000, 5, false, "wav", true},
        CliMode{"smpte100_720_525_8ch", "smpte100-720-525", "", 48000, 8, false, "wav", true},
        // FFmpeg reads 50 Hz 720-line audio in another sample order.
        CliMode{"smpte100_720_625_8ch", "smpte100-720-625", "", 48000, 8, false, "wav", false}),
    [](const ::testing::TestParamInfo<CliMode> &i) { return std::string(i.param.name); });

// probe on FFmpeg's video-only clips: the profile, the frame count, and that
// no frame carries audio, reported once as info.
TEST(Probe, FFmpegMadeClipsOfEveryProfile) {
    const struct {
        const char *fixture;
        int video_format;
        int dsf;
        int frames;
    } clips[] = {{"iec25-625", 1, 1, 6},         {"smpte25-525", 2, 0, 6},
                 {"smpte25-625", 2, 1, 6},       {"smpte50-525", 3, 0, 6},
                 {"smpte50-625", 3, 1, 6},       {"smpte100-1080-525", 4, 0, 4},
                 {"smpte100-1080-625", 4, 1, 4}, {"smpte100-720-525", 5, 0, 8},
                 {"smpte100-720-625", 5, 1, 8}};
    for (const auto &c : clips) {
        std::string json;
        ASSERT_EQ(run(kTool + " probe --json " + fixture(c.fixture), &json), 0) << json;
        EXPECT_EQ(json_number(json, "video_format"), c.video_format) << c.fixture;
        EXPECT_EQ(json_number(json, "dsf"), c.dsf) << c.fixture;
        EXPECT_EQ(json_number(json, "frames"), c.frames) << c.fixture;
        EXPECT_EQ(json_number(json, "channels"), 0) << c.fixture;
        const std::string f = json_finding(json, "video_only");
        ASSERT_FALSE(f.empty()) << c.fixture << ": " << json;
        EXPECT_EQ(json_number(f, "frames"), c.frames) << c.fixture;
        EXPECT_NE(json.find("\"worst\":\"info\""), std::string::npos) << c.fixture << ": " << json;
    }
}

// probe on the demo file of every profile: profile, channels, 48 kHz locked
// audio, the per-frame counts (1920 at 625/50; 1600, 1602, 1602, 1602, 1602
// from the first frame on at 525/60), and no finding.
TEST(Probe, DemoFileOfEveryProfile) {
    const struct {
        const char *profile;
        int video_format;
        int dsf;
        int channels;
    } demos[] = {{"iec25-625", 1, 1, 2},         {"iec25-525", 1, 0, 2},
                 {"smpte25-625", 2, 1, 2},       {"smpte25-525", 2, 0, 2},
                 {"smpte50-625", 3, 1, 4},       {"smpte50-525", 3, 0, 4},
                 {"smpte100-1080-625", 4, 1, 8}, {"smpte100-1080-525", 4, 0, 8},
                 {"smpte100-720-625", 5, 1, 8},  {"smpte100-720-525", 5, 0, 8}};
    for (const auto &d : demos) {
        const std::string dv = path(std::string("demo-") + d.profile + ".dv");
        std::string text;
        ASSERT_EQ(run(kTool + " demo -q -s 1 -p " + d.profile + " -o " + dv, &text), 0) << text;
        ASSERT_EQ(run(kTool + " probe --json --frames " + dv, &text), 0) << text;
        const size_t file_at = text.find("\"type\":\"file\"");
        ASSERT_NE(file_at, std::string::npos);
        const std::string file = text.substr(file_at);
        EXPECT_EQ(json_number(file, "video_format"), d.video_format) << d.profile;
        EXPECT_EQ(json_number(file, "channels"), d.channels) << d.profile;
        EXPECT_EQ(file.find("\"fault\""), std::string::npos) << d.profile << ": " << file;
        EXPECT_EQ(file.find("\"locked\":[false"), std::string::npos) << d.profile;
        EXPECT_EQ(file.find("\"rates\":[32000"), std::string::npos) << d.profile;
        std::istringstream lines(text);
        int k = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\"type\":\"frame\"") == std::string::npos) continue;
            const long long want = d.dsf ? 1920 : (k % 5 == 0 ? 1600 : 1602);
            EXPECT_EQ(json_number(line, "samples"), want) << d.profile << " frame " << k;
            EXPECT_EQ(json_number(line, "channels"), d.channels) << d.profile << " frame " << k;
            ++k;
        }
        EXPECT_GT(k, 0) << d.profile;
    }
}

// Damaged copies of a demo file: each fault named with its frame.
class Damaged : public ::testing::Test {
  protected:
    static constexpr size_t kFrame = 120000;  // IEC 61834 525/60
    // A demo file of one second of IEC 61834 525/60, 48 kHz locked stereo,
    // made for each test (tests may run at the same time).
    void SetUp() override {
        base_ = path(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                     ".base.dv");
        std::string log;
        ASSERT_EQ(run(kTool + " demo -q -s 1 -p iec25-525 -o " + base_, &log), 0) << log;
    }
    std::string base_;
    static std::string probe(const std::vector<uint8_t> &file, const char *name) {
        write_file(path(name), file);
        std::string json;
        EXPECT_EQ(run(kTool + " probe --json " + path(name), &json), 0) << json;
        return json;
    }
    // Byte offset in the file of audio block k of sequence q of frame f.
    static size_t audio_block(size_t f, unsigned q, unsigned k) {
        return f * kFrame + q * dvtool::kDifSequenceBytes + dvtool::audio_block_offset(k);
    }
};

TEST_F(Damaged, FlippedPackBitIsNamedWithItsFrame) {
    std::vector<uint8_t> b = read_file(base_);
    b[audio_block(3, 3, 0) + 4] ^= 0x04;  // AF_SIZE of sequence 3's source pack, frame 3
    const std::string f = json_finding(probe(b, "flipped.dv"), "source_pack_differs");
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(json_number(f, "first_frame"), 3);
    EXPECT_EQ(json_number(f, "frames"), 1);

    // The table for people: severity, frames, DIF channel.half, finding;
    // JSON's frame lines place it at its DIF sequence and audio block.
    std::string text;
    ASSERT_EQ(run(kTool + " probe " + path("flipped.dv"), &text), 0) << text;
    EXPECT_NE(text.find("\nwarning  3                        0.0   source_pack_differs"),
              std::string::npos)
        << text;
    ASSERT_EQ(run(kTool + " probe --json --frames " + path("flipped.dv"), &text), 0) << text;
    EXPECT_NE(text.find("{\"fault\":\"source_pack_differs\",\"dif_channel\":0,\"half\":0,"
                        "\"sequence\":3,\"block\":0,"),
              std::string::npos)
        << text;
}

TEST_F(Damaged, TruncatedLastFrameIsNamedAndLeftOutOfTheExtract) {
    std::vector<uint8_t> b = read_file(base_);
    const size_t frames = b.size() / kFrame;
    b.resize(b.size() - 50000);
    const std::string json = probe(b, "cut.dv");
    EXPECT_EQ(json_number(json, "truncated_frames"), 1);
    const std::string f = json_finding(json, "truncated");
    ASSERT_FALSE(f.empty()) << json;
    EXPECT_EQ(json_number(f, "first_frame"), static_cast<long long>(frames - 1));
    // Left out, it is not also a frame without audio among frames with it.
    EXPECT_TRUE(json_finding(json, "no_audio").empty()) << json;
    EXPECT_EQ(json_number(json, "warnings"), 1) << json;

    std::string log;
    ASSERT_EQ(run(kTool + " extract " + path("cut.dv") + " -o " + path("cut.wav"), &log), 0) << log;
    EXPECT_NE(log.find("frame " + std::to_string(frames - 1)), std::string::npos) << log;
    const Audio a = read_audio(path("cut.wav"));
    const size_t whole = frames - 1;  // 1600 + 4 x 1602 per five frames
    EXPECT_EQ(a.pcm.size() / 2, whole / 5 * 8008 + (whole % 5 ? 1600 + (whole % 5 - 1) * 1602 : 0));
}

TEST_F(Damaged, DroppedFrameBreaksTheFiveFrameSequence) {
    std::vector<uint8_t> b = read_file(base_);
    b.erase(b.begin() + 2 * kFrame, b.begin() + 3 * kFrame);  // 1600 1602 [1602] 1602 1602 1600 ...
    const std::string f = json_finding(probe(b, "dropped.dv"), "locked_sequence_broken");
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(json_number(f, "first_frame"), 4);  // the 1600 one frame early
}

TEST_F(Damaged, ErrorCodeSamplesAndTF1AreNamedWithTheirFrames) {
    std::vector<uint8_t> b = read_file(base_);
    const dvtool::SamplePosition p = dvtool::sample_position(0, 100);
    b[audio_block(7, p.sequence, p.block) + p.byte16] = 0x80;
    b[audio_block(7, p.sequence, p.block) + p.byte16 + 1] = 0x00;
    b[11 * kFrame + 5] |= 0x80;  // TF1 of frame 11: "no audio"
    const std::string json = probe(b, "errors.dv");
    const std::string e = json_finding(json, "error_code_samples");
    ASSERT_FALSE(e.empty()) << json;
    EXPECT_EQ(json_number(e, "first_frame"), 7);
    EXPECT_EQ(json_number(e, "count"), 1);
    const std::string t = json_finding(json, "tf1_no_audio_with_packs");
    ASSERT_FALSE(t.empty()) << json;
    EXPECT_EQ(json_number(t, "first_frame"), 11);
}

// A frame that lost every AAUX pack, its audio blocks in place, is read
// with the settings of the frames either side, its count (1600 at frame 5)
// from the locked five-frame sequence; where the frames either side lost
// theirs too, nothing tells them, and the frames are silence of the counts
// the sequence calls for. Probe names the lost packs and the frames without
// audio by their own packs in both.
TEST_F(Damaged, FrameWithoutPacksIsReadWithItsNeighboursSettingsOrSilence) {
    struct Case {
        std::vector<size_t> lost;       // frames without packs
        std::string said;               // in the summary
        size_t silent_from, silent_to;  // samples per channel written as silence
    };
    // Frames 0-4 hold 8008 samples, frame 5 1600, frame 6 1602.
    const Case cases[] = {
        {{5},
         ", channels 1-2 read in frame 5 with the settings of the same half in the frames either "
         "side, the frame's source packs all lost.",
         0,
         0},
        {{4, 5, 6}, ", 3 frames without audio written as silence", 8008 - 1602, 8008 + 1600 + 1602},
    };
    std::string log;
    ASSERT_EQ(run(kTool + " extract -q " + base_ + " -o " + path("clean.wav"), &log), 0) << log;
    const Audio clean = read_audio(path("clean.wav"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<uint8_t> b = read_file(base_);
        for (size_t f : c.lost) {
            for (unsigned q = 0; q < 10; ++q) {  // every pack of the frame gone
                b[audio_block(f, q, q & 1 ? 0 : 3) + 3] = 0xFF;
                b[audio_block(f, q, q & 1 ? 1 : 4) + 3] = 0xFF;
            }
        }
        const std::string json = probe(b, "nopacks.dv");
        EXPECT_EQ(json_number(json_finding(json, "no_audio"), "first_frame"),
                  static_cast<long long>(c.lost.front()))
            << json;
        EXPECT_EQ(json_number(json_finding(json, "tf1_audio_without_packs"), "frames"),
                  static_cast<long long>(c.lost.size()))
            << json;
        EXPECT_EQ(json.find("\"settings_change\""), std::string::npos) << "one mode run: " << json;

        ASSERT_EQ(
            run(kTool + " extract " + path("nopacks.dv") + " -o " + path("nopacks.wav"), &log), 0)
            << log;
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        const Audio holed = read_audio(path("nopacks.wav"));
        ASSERT_EQ(holed.pcm.size(), clean.pcm.size()) << "the frames keep their counts";
        for (size_t i = 0; i < clean.pcm.size(); ++i) {
            const bool silent = i >= 2 * c.silent_from && i < 2 * c.silent_to;
            ASSERT_EQ(holed.pcm[i], silent ? 0 : clean.pcm[i]) << "sample value " << i;
        }
    }
}

// A file whose second part has another audio mode: extract stops at the
// change (the output holds the first part) or splits it.
TEST(Extract, ModeChangeStopsOrSplits) {
    const std::string a = path("part48.dv"), b = path("part12.dv");
    const std::vector<int16_t> s48 = signal(2, 48000, 1), s12 = signal(4, 32000, 2);
    ASSERT_TRUE(write_wav(path("part48.wav"), 2, 48000, s48));
    ASSERT_TRUE(write_wav(path("part12.wav"), 4, 32000, s12));
    std::string log;
    ASSERT_EQ(run(kTool + " mux -q " + fixture("iec25-625") + " " + path("part48.wav") + " -o " + a,
                  &log),
              0)
        << log;
    ASSERT_EQ(run(kTool + " mux -q --rate 32000 --12bit " + fixture("iec25-625") + " " +
                      path("part12.wav") + " -o " + b,
                  &log),
              0)
        << log;
    std::vector<uint8_t> joined = read_file(a);
    const std::vector<uint8_t> second = read_file(b);
    joined.insert(joined.end(), second.begin(), second.end());
    write_file(path("joined.dv"), joined);

    EXPECT_EQ(run(kTool + " extract " + path("joined.dv") + " -o " + path("joined.wav"), &log), 1);
    EXPECT_NE(log.find("changes at frame 6"), std::string::npos) << log;
    EXPECT_FALSE(exists(path("joined.wav")));

    ASSERT_EQ(
        run(kTool + " extract --split " + path("joined.dv") + " -o " + path("split.wav"), &log), 0)
        << log;
    const Audio first = read_audio(path("split-1.wav"));
    const Audio next = read_audio(path("split-2.wav"));
    EXPECT_EQ(first.pcm,
              carried(std::vector<int16_t>(s48.begin(), s48.begin() + 6 * 1920 * 2), false));
    EXPECT_EQ(next.channels, 4u);
    EXPECT_EQ(next.rate, 32000u);
    EXPECT_EQ(next.pcm,
              carried(std::vector<int16_t>(s12.begin(), s12.begin() + 6 * 1280 * 4), true));
}

TEST(Extract, ChannelChoiceAndRefusals) {
    const std::string dv = path("choice-smpte50-625.dv");
    std::string log;
    ASSERT_EQ(run(kTool + " demo -q -s 1 -p smpte50-625 -o " + dv, &log), 0) << log;
    ASSERT_EQ(run(kTool + " extract -q " + dv + " -o " + path("all4.wav"), &log), 0) << log;
    ASSERT_EQ(run(kTool + " extract -q --channels 4,2-3 " + dv + " -o " + path("pick.wav"), &log),
              0)
        << log;
    const Audio all = read_audio(path("all4.wav")), pick = read_audio(path("pick.wav"));
    ASSERT_EQ(pick.channels, 3u);
    ASSERT_EQ(pick.pcm.size() / 3, all.pcm.size() / 4);
    for (size_t i = 0; i < pick.pcm.size() / 3; ++i) {
        ASSERT_EQ(pick.pcm[3 * i], all.pcm[4 * i + 3]);
        ASSERT_EQ(pick.pcm[3 * i + 1], all.pcm[4 * i + 1]);
        ASSERT_EQ(pick.pcm[3 * i + 2], all.pcm[4 * i + 2]);
    }

    // Usage errors (2) and failures (1) leave no output behind.
    const struct {
        std::string args;
        int status;
        const char *says;
    } bad[] = {
        {dv + " -o " + path("x.mp9"), 2, "extension"},
        {"--channels 0 " + dv + " -o " + path("x.wav"), 2, "--channels"},
        {dv, 2, "no output"},
        {"--channels 5 " + dv + " -o " + path("x.wav"), 1, "channel 5"},
        {fixture("iec25-625") + " -o " + path("x.wav"), 1, "carries audio"},
    };
    for (const auto &c : bad) {
        EXPECT_EQ(run(kTool + " extract " + c.args, &log), c.status) << c.args << ": " << log;
        EXPECT_NE(log.find(c.says), std::string::npos) << c.args << ": " << log;
        EXPECT_FALSE(exists(path("x.wav"))) << c.args;
    }
}

}  // namespace
