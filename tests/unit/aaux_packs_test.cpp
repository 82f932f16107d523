// The AAUX source and source control packs in the frame: their bytes for
// each stream type, the half they describe, the blocks that carry them, and
// the sample counts each system, rate and lock mode accepts (AF_SIZE).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_builder.h"
#include "mux_call.h"
#include "reference_decode.h"

namespace dvmux_test {
namespace {

struct channel_packs {
    unsigned d;
    aaux_pack source[2];  // first half, second half
    aaux_pack control;
};

struct map_entry {
    int d;
    int s;
    int32_t value = 1;
};

struct pack_case {
    std::string name;
    uint8_t video_format;
    uint32_t rate;
    int32_t bits;
    uint8_t channels;
    uint32_t n;
    uint8_t dsf;
    int32_t unlocked;
    std::vector<map_entry> caller_map;  // empty: automatic
    std::vector<channel_packs> expected;
};

void PrintTo(const pack_case &c, std::ostream *os) { *os << c.name; }

constexpr aaux_pack IEC_CONTROL = {0x51, 0x33, 0xCF, 0xA0, 0xFF};
constexpr aaux_pack SMPTE_CONTROL_525 = {0x51, 0x3C, 0xCF, 0xF8, 0xFF};
constexpr aaux_pack SMPTE_CONTROL_625 = {0x51, 0x3C, 0xCF, 0xE4, 0xFF};
constexpr aaux_pack NO_PACK = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

std::string hex(const aaux_pack &p) {
    std::string s;
    for (const uint8_t b : p) {
        static const char digits[] = "0123456789ABCDEF";
        s += digits[b >> 4];
        s += digits[b & 15];
        s += ' ';
    }
    return s;
}

class AauxPacks : public ::testing::TestWithParam<pack_case> {};

// Odd DIF sequences carry the source pack in audio block 0 and the source
// control pack in block 1, even ones in blocks 3 and 4; every other block
// has FF in bytes 3 to 7. The first half's blocks describe the first half.
TEST_P(AauxPacks, BytesAndPlacement) {
    const pack_case &p = GetParam();
    call_setup c = make_call(p.video_format, p.channels, p.rate, p.bits);
    c.settings.unlocked_audio = p.unlocked;
    if (!p.caller_map.empty()) {
        set_caller_map(c, {});
        for (const map_entry &m : p.caller_map) {
            c.settings.slot_map[m.d][m.s] = m.value;
        }
    }
    auto frame = build_frame(p.dsf, 4u);
    std::vector<uint8_t> samples(2u * p.n * p.channels, 0x33);
    ASSERT_EQ(mux(frame, samples, p.n * p.channels, c), DVMUX_OK);

    for (const channel_packs &e : p.expected) {
        const std::size_t sequences = sequences_per_channel(p.dsf);
        unsigned sources = 0;
        unsigned controls = 0;
        for (std::size_t q = 0; q < sequences; ++q) {
            const unsigned half = q >= sequences / 2 ? 1 : 0;
            const std::size_t source_block = q % 2 != 0 ? 0 : 3;
            for (std::size_t k = 0; k < 9; ++k) {
                const aaux_pack got = read_pack(&frame[audio_block_offset(p.dsf, e.d, q, k)]);
                aaux_pack want = NO_PACK;
                if (k == source_block) {
                    want = e.source[half];
                    ++sources;
                } else if (k == source_block + 1) {
                    want = e.control;
                    ++controls;
                }
                EXPECT_EQ(hex(got), hex(want))
                    << "DIF channel " << e.d << " sequence " << q << " block " << k;
            }
        }
        EXPECT_EQ(sources, sequences);
        EXPECT_EQ(controls, sequences);
    }
}

// Columns: name, video_format, rate, bits, channels, n, DSF, unlocked_audio,
// caller's map (empty: automatic), then per DIF channel the source pack of
// each half and the source control pack.
// clang-format off
const pack_case PACK_CASES[] = {
    {"Iec625Stereo48kLocked", 1, 48000, 16, 2, 1920, 1, 0, {},
     {{0, {{0x50, 0x58, 0x00, 0xE0, 0xC0}, {0x50, 0x58, 0x01, 0xE0, 0xC0}}, IEC_CONTROL}}},
    {"Iec525MonoSlot0", 1, 48000, 16, 1, 1602, 0, 0, {},
     {{0, {{0x50, 0x56, 0x12, 0xC0, 0xC0}, {0x50, 0x56, 0x1F, 0xC0, 0xC0}}, IEC_CONTROL}}},
    {"Iec525MonoSlot2", 1, 48000, 16, 1, 1600, 0, 0, {{0, 2}},
     {{0, {{0x50, 0x54, 0x1F, 0xC0, 0xC0}, {0x50, 0x54, 0x12, 0xC0, 0xC0}}, IEC_CONTROL}}},
    {"Iec525Stereo32kUnlocked", 1, 32000, 16, 2, 1067, 0, 1, {},
     {{0, {{0x50, 0xCE, 0x00, 0xC0, 0xD0}, {0x50, 0xCE, 0x01, 0xC0, 0xD0}}, IEC_CONTROL}}},
    {"Iec625Stereo44kUnlocked", 1, 44100, 16, 2, 1764, 1, 1, {},
     {{0, {{0x50, 0xD6, 0x00, 0xE0, 0xC8}, {0x50, 0xD6, 0x01, 0xE0, 0xC8}}, IEC_CONTROL}}},
    {"FourCh525FourChannels", 1, 32000, 12, 4, 1068, 0, 0, {},
     {{0, {{0x50, 0x4F, 0x30, 0xC0, 0xD1}, {0x50, 0x4F, 0x30, 0xC0, 0xD1}}, IEC_CONTROL}}},
    {"FourCh625TwoInSlots0And2", 1, 32000, 12, 2, 1280, 1, 0, {{0, 0}, {0, 2}},
     {{0, {{0x50, 0x50, 0x31, 0xE0, 0xD1}, {0x50, 0x50, 0x31, 0xE0, 0xD1}}, IEC_CONTROL}}},
    {"FourChOneInSlot2", 1, 32000, 12, 1, 1066, 0, 0, {{0, 2}},
     {{0, {{0x50, 0x4D, 0x3F, 0xC0, 0xD1}, {0x50, 0x4D, 0x31, 0xC0, 0xD1}}, IEC_CONTROL}}},
    {"FourChPairFirstHalf", 1, 32000, 12, 2, 1066, 0, 0, {},
     {{0, {{0x50, 0x4D, 0x30, 0xC0, 0xD1}, {0x50, 0x4D, 0x3F, 0xC0, 0xD1}}, IEC_CONTROL}}},
    {"FourChPairSecondHalf", 1, 32000, 12, 2, 1066, 0, 0, {{0, 2}, {0, 3}},
     {{0, {{0x50, 0x4D, 0x3F, 0xC0, 0xD1}, {0x50, 0x4D, 0x30, 0xC0, 0xD1}}, IEC_CONTROL}}},
    {"FourChThreeChannels", 1, 32000, 12, 3, 1080, 0, 1, {},
     {{0, {{0x50, 0xDB, 0x30, 0xC0, 0xD1}, {0x50, 0xDB, 0x31, 0xC0, 0xD1}}, IEC_CONTROL}}},
    // Slot 1 alone (its partner holds 2, which is not set): a slot pattern
    // the AUDIO MODE table does not list, 15 in both halves.
    {"FourChSlot1Alone", 1, 32000, 12, 1, 1066, 0, 0, {{0, 1}, {0, 0, 2}},
     {{0, {{0x50, 0x4D, 0x3F, 0xC0, 0xD1}, {0x50, 0x4D, 0x3F, 0xC0, 0xD1}}, IEC_CONTROL}}},
    {"Smpte25_525", 2, 48000, 16, 2, 1600, 0, 0, {},
     {{0, {{0x50, 0x54, 0x10, 0xC0, 0xC0}, {0x50, 0x54, 0x11, 0xC0, 0xC0}}, SMPTE_CONTROL_525}}},
    {"Smpte50_625OneChannel", 3, 48000, 16, 1, 1920, 1, 0, {},
     {{0, {{0x50, 0x58, 0x10, 0xE2, 0xC0}, {0x50, 0x58, 0x1F, 0xE2, 0xC0}}, SMPTE_CONTROL_625}}},
    {"Smpte50_525ThreeChannels", 3, 48000, 16, 3, 1602, 0, 0, {},
     {{0, {{0x50, 0x56, 0x10, 0xC2, 0xC0}, {0x50, 0x56, 0x11, 0xC2, 0xC0}}, SMPTE_CONTROL_525},
      {1, {{0x50, 0x56, 0x10, 0xC2, 0xC0}, {0x50, 0x56, 0x1F, 0xC2, 0xC0}}, SMPTE_CONTROL_525}}},
    {"Smpte100_625Eight", 4, 48000, 16, 8, 1920, 1, 0, {},
     {{0, {{0x50, 0x58, 0x10, 0xE3, 0xC0}, {0x50, 0x58, 0x11, 0xE3, 0xC0}}, SMPTE_CONTROL_625},
      {3, {{0x50, 0x58, 0x10, 0xE3, 0xC0}, {0x50, 0x58, 0x11, 0xE3, 0xC0}}, SMPTE_CONTROL_625}}},
    {"Smpte100_625EmptyFirstHalf", 5, 48000, 16, 2, 1920, 1, 0, {{0, 0}, {1, 2}},
     {{0, {{0x50, 0x58, 0x10, 0xE3, 0xC0}, {0x50, 0x58, 0x1F, 0xE3, 0xC0}}, SMPTE_CONTROL_625},
      {1, {{0x50, 0x58, 0x1F, 0xE3, 0xC0}, {0x50, 0x58, 0x11, 0xE3, 0xC0}}, SMPTE_CONTROL_625}}},
    // unlocked_audio other than 1 is locked: LF 0.
    {"Smpte100_525Unlocked2", 4, 48000, 16, 2, 1602, 0, 2, {},
     {{0, {{0x50, 0x56, 0x10, 0xC3, 0xC0}, {0x50, 0x56, 0x11, 0xC3, 0xC0}}, SMPTE_CONTROL_525}}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, AauxPacks, ::testing::ValuesIn(PACK_CASES),
                         [](const auto &p) { return p.param.name; });

// The sample counts each system, rate and lock mode accepts, and the
// AF_SIZE and LF that the source pack carries for them.
TEST(AauxSampleCount, AcceptedCountsAndAfSize) {
    struct count_case {
        uint8_t video_format;
        uint8_t dsf;
        uint32_t rate;
        int32_t unlocked;
        uint32_t n;
        int32_t code;
        unsigned af_size;
    };
    const count_case cases[] = {
        // IEC 61834, locked.
        {1, 0, 48000, 0, 1600, 0, 20},
        {1, 0, 48000, 0, 1602, 0, 22},
        {1, 0, 48000, 0, 1601, 8, 0},
        {1, 0, 48000, 0, 1620, 8, 0},
        {1, 0, 32000, 0, 1066, 0, 13},
        {1, 0, 32000, 0, 1068, 0, 15},
        {1, 0, 32000, 0, 1067, 8, 0},
        {1, 1, 32000, 0, 1280, 0, 16},
        {1, 1, 32000, 0, 1296, 8, 0},
        {1, 1, 48000, 0, 1920, 0, 24},
        {1, 1, 48000, 0, 1944, 8, 0},
        {1, 0, 44100, 0, 1452, 16, 0},
        {1, 1, 44100, 0, 1764, 16, 0},
        {1, 1, 44100, 0, 0, 16, 0},
        // IEC 61834, unlocked: any count from the minimum to the maximum.
        {1, 1, 32000, 1, 1264, 0, 0},
        {1, 1, 32000, 1, 1296, 0, 32},
        {1, 1, 32000, 1, 1263, 8, 0},
        {1, 1, 32000, 1, 1297, 8, 0},
        {1, 0, 32000, 1, 1053, 0, 0},
        {1, 0, 32000, 1, 1080, 0, 27},
        {1, 0, 32000, 1, 1081, 8, 0},
        {1, 0, 48000, 1, 1580, 0, 0},
        {1, 0, 48000, 1, 1620, 0, 40},
        {1, 0, 48000, 1, 1579, 8, 0},
        {1, 0, 48000, 1, 1621, 8, 0},
        {1, 1, 48000, 1, 1896, 0, 0},
        {1, 1, 48000, 1, 1944, 0, 48},
        {1, 1, 48000, 1, 1895, 8, 0},
        {1, 0, 44100, 1, 1452, 0, 0},
        {1, 0, 44100, 1, 1489, 0, 37},
        {1, 0, 44100, 1, 1490, 8, 0},
        {1, 1, 44100, 1, 1742, 0, 0},
        {1, 1, 44100, 1, 1786, 0, 44},
        {1, 1, 44100, 1, 1741, 8, 0},
        {1, 1, 44100, 1, 1787, 8, 0},
        {1, 0, 48000, 1, 0, 8, 0},
        // Only unlocked_audio 1 is unlocked.
        {1, 1, 44100, 2, 1764, 16, 0},
        {1, 0, 48000, -1, 1621, 8, 0},
        {1, 0, 48000, 2, 1602, 0, 22},
        // SMPTE: 1600 or 1602 at 525/60, 1920 at 625/50, nothing else.
        {2, 0, 48000, 0, 1600, 0, 20},
        {3, 0, 48000, 0, 1602, 0, 22},
        {5, 1, 48000, 0, 1920, 0, 24},
        {2, 0, 48000, 0, 1601, 8, 0},
        {4, 0, 48000, 0, 1580, 8, 0},
        {3, 0, 48000, 0, 1920, 8, 0},
        {2, 1, 48000, 0, 1896, 8, 0},
        {4, 1, 48000, 0, 1600, 8, 0},
    };
    for (const count_case &k : cases) {
        call_setup c = make_call(k.video_format, 1, k.rate);
        c.settings.unlocked_audio = k.unlocked;
        auto frame = build_frame(k.dsf, 1u);
        std::vector<uint8_t> samples(2u * k.n + 2, 0);
        ASSERT_EQ(mux(frame, samples, k.n, c), k.code)
            << "video_format " << int{k.video_format} << " dsf " << int{k.dsf} << " rate " << k.rate
            << " unlocked " << k.unlocked << " n " << k.n;
        if (k.code == DVMUX_OK) {
            const aaux_pack src = read_pack(&frame[audio_block_offset(k.dsf, 0, 0, 3)]);
            EXPECT_EQ(src[1] & 0x3F, k.af_size) << "n " << k.n;
            EXPECT_EQ(src[1] >> 7, k.unlocked == 1 ? 1 : 0) << "n " << k.n;
        }
    }
}

}  // namespace
}  // namespace dvmux_test
