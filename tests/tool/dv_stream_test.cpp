// Frame walking and profile detection on real FFmpeg-made DV files (the test
// harness's short clips) and on damaged copies of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dv/dv_stream.h"
#include "dv_profiles.h"
#include "files.h"
#include "fixtures.h"

namespace {

using dvmux_test::read_file;
using dvmux_test::write_file;

// The clip of a profile, by the command's profile name.
std::string clip(const char *profile) {
    return dvmux_test::short_clip(dvmux_test::dv_profile_named(profile));
}
// A scratch file of these tests.
std::string scratch(const char *name) {
    // The same name gives the same path on each call, so a test that writes in a loop overwrites
    // its own file.
    return dvmux_test::suite_dir("tool") + "/dv_stream-" + name;
}

// One expected detection. dsf also sets the frame size the test demands: 144000 bytes per DIF
// channel for 1, 120000 for 0, so smpte50-525 with 2 channels must give 240000.
struct Case {
    const char *file;
    int format, dsf, channels, apt, stype, frames;
};

// What each FFmpeg-made file must be detected as. The 4:1:1 525/60 file
// carries APT 1 (FFmpeg marks all of them so) and so reads as SMPTE 314M;
// FFmpeg's 720-line frames carry DIF channels 0 and 1 only.
const Case kCases[] = {
    {"iec25-625", 1, 1, 1, 0, 0x00, 6},         {"smpte25-625", 2, 1, 1, 1, 0x00, 6},
    {"smpte25-525", 2, 0, 1, 1, 0x00, 6},       {"smpte50-525", 3, 0, 2, 1, 0x04, 6},
    {"smpte50-625", 3, 1, 2, 1, 0x04, 6},       {"smpte100-1080-525", 4, 0, 4, 1, 0x14, 4},
    {"smpte100-1080-625", 4, 1, 4, 1, 0x14, 4}, {"smpte100-720-525", 5, 0, 2, 1, 0x18, 8},
    {"smpte100-720-625", 5, 1, 2, 1, 0x18, 8},
};

TEST(DvStream, DetectsEveryFfmpegProfileAndWalksAllFrames) {
    // dvs_read is given no length, so the buffer must hold a whole frame of the largest profile,
    // here 4 * 144000 = 576000 bytes.
    std::vector<uint8_t> buf(dvtool::kMaxFrameBytes);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.file);
        dvs_reader r;
        ASSERT_EQ(dvs_open(&r, clip(c.file).c_str()), DVS_OK) << r.error;
        EXPECT_EQ(r.profile.video_format, c.format) << r.profile.why;
        EXPECT_EQ(r.profile.dsf, c.dsf);
        EXPECT_EQ(r.profile.dif_channels, c.channels);
        EXPECT_EQ(r.profile.apt, c.apt);
        EXPECT_EQ(r.profile.stype, c.stype);
        EXPECT_EQ(r.profile.frame_size,
                  static_cast<uint32_t>(c.channels * (c.dsf ? 144000 : 120000)));
        EXPECT_NE(std::string(r.profile.why).find("STYPE"), std::string::npos);
        EXPECT_EQ(dvs_frame_count_hint(&r), static_cast<uint64_t>(c.frames));
        int frames = 0, rc;
        // After a read, frame_index and offset describe the frame just returned, not the next one:
        // the sixth read of iec25-625 leaves index 5 and offset 720000.
        while ((rc = dvs_read(&r, buf.data())) == DVS_OK) {
            EXPECT_EQ(r.frame_index, static_cast<uint64_t>(frames));
            EXPECT_EQ(r.offset, static_cast<uint64_t>(frames) * r.profile.frame_size);
            ++frames;
        }
        // The loop stops on whatever is not DVS_OK, so this check tells a clean end from an error.
        EXPECT_EQ(rc, DVS_END) << r.error;
        EXPECT_EQ(frames, c.frames);
        dvs_close(&r);
    }
}

// Damaged streams: the error names the frame and its byte offset.
TEST(DvStream, RefusesDamagedStreamsNamingFrameAndOffset) {
    const std::vector<uint8_t> good = read_file(clip("iec25-625"));
    // The offsets below count on 144000-byte frames and on a frame 2 being there to damage.
    ASSERT_EQ(good.size(), 6u * 144000u);
    std::vector<uint8_t> buf(dvtool::kMaxFrameBytes);
    struct Damage {
        const char *name;
        void (*apply)(std::vector<uint8_t> &);
        int rc_at_frame2;
        const char *words;
    };
    // Frames count from 0, so 2 * 144000 is the start of frame 2, and each DIF sequence takes
    // 12000 bytes. The edits hit a sequence's header block: byte 1 has the sequence number in its
    // high four bits, so sequence 4 claims to be 7; the top bit of byte 3 is DSF, cleared in
    // sequence 3 alone; the low bits of byte 4 are APT, going from 0 to 1.
    const Damage damages[] = {
        {"truncated", [](std::vector<uint8_t> &d) { d.resize(2 * 144000 + 5000); }, DVS_TRUNCATED,
         "ends inside frame 2 (byte offset 288000)"},
        {"system change", [](std::vector<uint8_t> &d) { d[2 * 144000 + 3 * 12000 + 3] &= 0x7F; },
         DVS_BAD, "frame 2 (byte offset 288000): the system changes"},
        {"sequence out of order",
         [](std::vector<uint8_t> &d) { d[2 * 144000 + 4 * 12000 + 1] = 0x07 | (7 << 4); }, DVS_BAD,
         "DIF sequence 4 of DIF channel 0 is missing"},
        {"profile change", [](std::vector<uint8_t> &d) { d[2 * 144000 + 4] |= 1; }, DVS_BAD,
         "profile changes from IEC 61834 25 Mb/s to SMPTE 314M 25 Mb/s"},
    };
    for (const Damage &dmg : damages) {
        SCOPED_TRACE(dmg.name);
        // Each case starts from a fresh copy, so damage does not add up.
        std::vector<uint8_t> data = good;
        dmg.apply(data);
        const std::string path = scratch("damaged.dv");
        write_file(path, data);
        dvs_reader r;
        // Opening and the first two reads must succeed because frames 0 and 1 are intact; the
        // third read meets the damage.
        ASSERT_EQ(dvs_open(&r, path.c_str()), DVS_OK) << r.error;
        EXPECT_EQ(dvs_read(&r, buf.data()), DVS_OK);
        EXPECT_EQ(dvs_read(&r, buf.data()), DVS_OK);
        EXPECT_EQ(dvs_read(&r, buf.data()), dmg.rc_at_frame2);
        EXPECT_NE(std::string(r.error).find(dmg.words), std::string::npos) << r.error;
        EXPECT_NE(std::string(r.error).find("damaged.dv"), std::string::npos) << r.error;
        dvs_close(&r);
    }
}

TEST(DvStream, RefusesWhatIsNotDv) {
    const std::string path = scratch("notdv.dv");
    // The text is longer than two 80-byte DIF blocks but has the wrong content; the short input
    // repeats the byte a DV header block starts with, yet is only half a block.
    const std::pair<const char *, std::vector<uint8_t>> inputs[] = {
        {"empty", {}},
        {"text", std::vector<uint8_t>(200, 'a')},
        {"short", std::vector<uint8_t>(40, 0x1f)},
    };
    for (const auto &[name, data] : inputs) {
        SCOPED_TRACE(name);
        write_file(path, data);
        dvs_reader r;
        EXPECT_EQ(dvs_open(&r, path.c_str()), DVS_NOT_DV);
        EXPECT_NE(std::string(r.error).find("notdv.dv"), std::string::npos) << r.error;
    }
    dvs_reader r;
    // A missing file is an I/O error, unlike the empty file above, which opens but is not DV.
    EXPECT_EQ(dvs_open(&r, scratch("does-not-exist.dv").c_str()), DVS_IO);
    EXPECT_NE(std::string(r.error).find("does-not-exist.dv: cannot open"), std::string::npos);
}

TEST(DvStream, FormatNames) {
    // Each format number must survive the trip through its short name, and its digit is accepted
    // as a name too.
    for (int f = 1; f <= 5; ++f) {
        EXPECT_EQ(dvs_format_from_name(dvs_format_short_name(f)), f);
        EXPECT_EQ(dvs_format_from_name(std::to_string(f).c_str()), f);
    }
    // 0 means an unknown name, so it can't be a format number; "6" is just past the last one.
    EXPECT_EQ(dvs_format_from_name("dvcam"), 0);
    EXPECT_EQ(dvs_format_from_name("6"), 0);
}

}  // namespace
