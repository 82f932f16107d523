// The DV audio reader against frames written by the library: every mode read
// back sample for sample, the packs decoded, and damaged frames reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "dv/dv_audio_reader.h"
#include "frame_builder.h"
#include "reader_fixture.h"

using namespace dvtool;
using dvmux_test::blank_frame;
using reader_test::Mode;

namespace {

std::string findings_text(const FrameAudio &a) {
    std::string s;
    for (const Finding &f : a.findings) {
        s += std::string(fault_name(f.fault)) + "(dc " + std::to_string(f.dif_channel) + " half " +
             std::to_string(f.half) + " seq " + std::to_string(f.sequence) + " blk " +
             std::to_string(f.block) + ") ";
    }
    return s;
}

std::string mode_text(const Mode &m) {
    return "format " + std::to_string(m.video_format) + " dsf " + std::to_string(m.dsf) + " " +
           std::to_string(m.rate) + " Hz " + std::to_string(m.bits) + "-bit " +
           std::to_string(m.channels) + " ch " + (m.unlocked ? "unlocked " : "locked ") +
           std::to_string(m.samples) + " samples slots " + std::to_string(m.slots);
}

// What the reader must give back for the samples handed to the library: a
// 16-bit -32768 is written as -32767; 12-bit samples are the 16-bit values of
// the codes that the library left in the buffer.
std::vector<int16_t> expected_pcm(const std::vector<int16_t> &after_call, int32_t bits) {
    std::vector<int16_t> e = after_call;
    for (int16_t &v : e) {
        if (bits == 12) {
            // The code sits in a 16-bit word and the mask keeps its low 12 bits: -513, stored as
            // 0xFDFF, reaches the expansion as 0xDFF.
            v = expand_nonlinear12(static_cast<uint16_t>(v) & 0xFFFu);
        } else if (v == -32768) {
            v = -32767;
        }
    }
    return e;
}

struct Written {
    std::vector<uint8_t> frame;
    std::vector<int16_t> expected;
};

// The order matters: mux overwrites pcm with codes in 12-bit modes, so expected_pcm has to run on
// the buffer after the call. The result is checked with EXPECT because gtest's ASSERT macros
// return without a value and do not compile in a function that returns Written.
Written write_mode(const Mode &m, uint32_t seed = 1) {
    Written w;
    // SMPTE 314M and 370M frames carry APT 1 in their header blocks.
    const uint8_t apt = m.video_format == DVMUX_VIDEO_IEC_25 ? 0 : 1;
    w.frame = blank_frame(m.dsf, reader_test::dif_channels_of(m.video_format), apt);
    std::vector<int16_t> pcm = reader_test::test_signal(m.channels, m.samples, seed);
    const int32_t rc = reader_test::mux(w.frame, pcm, m);
    EXPECT_EQ(rc, DVMUX_OK) << mode_text(m);
    w.expected = expected_pcm(pcm, m.bits);
    return w;
}

// Offset in a frame of audio block k of sequence q of DIF channel block d.
size_t audio_at(uint8_t dsf, unsigned d, unsigned q, unsigned k) {
    // q counts through the whole DIF channel block, so the second half starts at sequence 5 for
    // dsf 0 and at 6 for dsf 1. Within a block the ID takes bytes 0 to 2, the pack bytes 3 to 7
    // and the samples bytes 8 to 79.
    return d * dif_channel_bytes(dsf) + q * kDifSequenceBytes + audio_block_offset(k);
}

}  // namespace

// ---------------------------------------------------------------------------
// The placement rule and the 12-bit expansion.
// ---------------------------------------------------------------------------

TEST(SamplePosition, KnownPlacesOfBothSystems) {
    // n, then (sequence, block, byte16, byte12) at 525/60 and at 625/50.
    const std::tuple<uint32_t, SamplePosition, SamplePosition> cases[] = {
        {0, {0, 0, 8, 8}, {0, 0, 8, 8}},         {1, {2, 3, 8, 8}, {2, 3, 8, 8}},
        {2, {4, 6, 8, 8}, {4, 6, 8, 8}},         {5, {0, 6, 8, 8}, {5, 6, 8, 8}},
        {15, {0, 1, 8, 8}, {5, 0, 8, 8}},        {45, {0, 0, 10, 11}, {3, 2, 8, 8}},
        {54, {3, 0, 10, 11}, {0, 0, 10, 11}},    {1079, {3, 8, 54, 77}, {3, 8, 46, 65}},
        {1619, {3, 8, 78, 113}, {3, 8, 66, 95}}, {1943, {1, 6, 94, 137}, {3, 8, 78, 113}},
    };
    // One sample goes into each of the 45 blocks of a half (54 at 625/50) before the offset
    // advances by 2 bytes, or by 3 for a 12-bit pair: n 1079 at 525/60 is 1079 / 45 = 23 turns in,
    // giving 8 + 46 = 54 and 8 + 69 = 77. Offsets past 79, such as 137 for n 1943, check the
    // arithmetic only.
    for (const auto &[n, p525, p625] : cases) {
        for (uint8_t dsf = 0; dsf < 2; ++dsf) {
            const SamplePosition want = dsf ? p625 : p525;
            const SamplePosition got = sample_position(dsf, n);
            EXPECT_EQ(std::tie(got.sequence, got.block, got.byte16, got.byte12),
                      std::tie(want.sequence, want.block, want.byte16, want.byte12))
                << "n " << n << " dsf " << int{dsf};
        }
    }
}

// Numbers each data byte by sequence, block and offset and inserts it in a set, so an overlap
// shows as a failed insert and a gap as a set that is too small. At 525/60 both widths fill the
// same space: 1620 x 2 = 1080 x 3 = 5 x 9 x 72 = 3240 bytes.
TEST(SamplePosition, EverySampleOfTheLargestSpanHasItsOwnPlace) {
    // 16-bit: up to 1620 / 1944 samples, two bytes each; 12-bit: up to 1080 /
    // 1296 pairs, three bytes each; all inside the 72 data bytes of a block.
    for (uint8_t dsf = 0; dsf < 2; ++dsf) {
        for (int width : {16, 12}) {
            const uint32_t span = width == 16 ? max_samples(dsf, 48000) : max_samples(dsf, 32000);
            std::set<unsigned> used;
            for (uint32_t n = 0; n < span; ++n) {
                const SamplePosition p = sample_position(dsf, n);
                const unsigned first = width == 16 ? p.byte16 : p.byte12;
                const unsigned len = width == 16 ? 2 : 3;
                ASSERT_LT(p.sequence, sequences_per_half(dsf));
                ASSERT_LT(p.block, 9);
                ASSERT_LE(first + len, 80u) << "n " << n;
                for (unsigned i = 0; i < len; ++i) {
                    EXPECT_TRUE(used.insert((p.sequence * 9u + p.block) * 80u + first + i).second)
                        << "dsf " << int{dsf} << " width " << width << " n " << n;
                }
            }
            EXPECT_EQ(used.size(), sequences_per_half(dsf) * 9u * 72u) << "every data byte used";
        }
    }
}

// The library converts 16-bit samples to 12-bit codes in place; the
// expansion of every code it writes must compress back to that code, never
// decrease, and keep the small values.
TEST(Nonlinear12, ExpansionIsAnInverseOfTheLibrarysCodeOverAllInputs) {
    // Indexed by the input's 16-bit pattern, so the code of -1 is at 65535. The test makes three
    // passes: collect the library's code for each input, expand and mux again to get the same
    // code, then walk the inputs in signed order to see that the expansion never decreases.
    std::vector<int16_t> codes(65536);
    const Mode m{DVMUX_VIDEO_IEC_25, 0, 32000, 12, 4, false, 1068};
    // A call takes 4 x 1068 = 4272 samples, so 16 calls cover the 65536 inputs. The last one
    // starts at 64080 with 1456 inputs left; the rest of its buffer wraps to inputs already seen,
    // and the second bound on i below keeps those out of codes.
    for (uint32_t start = 0; start < 65536; start += 4 * 1068) {
        std::vector<uint8_t> frame = blank_frame(0, 1);
        std::vector<int16_t> pcm(4 * 1068);
        for (size_t i = 0; i < pcm.size(); ++i) {
            pcm[i] = static_cast<int16_t>((start + i) & 0xFFFF);
        }
        // The codes are taken from pcm, which mux converts in place; the frame itself is not
        // looked at.
        ASSERT_EQ(reader_test::mux(frame, pcm, m), DVMUX_OK);
        for (size_t i = 0; i < pcm.size() && start + i < 65536; ++i) {
            codes[(start + i) & 0xFFFF] = pcm[i];
        }
    }
    // Compress every expansion through the library once more.
    std::vector<int16_t> expansions(65536);
    for (uint32_t u = 0; u < 65536; ++u) {
        expansions[u] = expand_nonlinear12(static_cast<uint16_t>(codes[u]) & 0xFFFu);
    }
    for (uint32_t start = 0; start < 65536; start += 4 * 1068) {
        std::vector<uint8_t> frame = blank_frame(0, 1);
        std::vector<int16_t> pcm(4 * 1068, 0);
        for (size_t i = 0; i < pcm.size() && start + i < 65536; ++i) {
            pcm[i] = expansions[start + i];
        }
        ASSERT_EQ(reader_test::mux(frame, pcm, m), DVMUX_OK);
        for (size_t i = 0; i < pcm.size() && start + i < 65536; ++i) {
            const uint32_t u = start + static_cast<uint32_t>(i);
            ASSERT_EQ(pcm[i], codes[u]) << "input " << static_cast<int16_t>(u) << " code "
                                        << codes[u] << " expanded " << expansions[u];
        }
    }
    // The bound stops at 32766 so that x + 1 still fits in 16 bits. Walking x and not the index
    // compares neighbours in value, since indexes 32767 and 32768 belong to 32767 and -32768.
    for (int x = -32768; x < 32767; ++x) {
        const int16_t a =
            expand_nonlinear12(static_cast<uint16_t>(codes[static_cast<uint16_t>(x)]) & 0xFFFu);
        const int16_t b =
            expand_nonlinear12(static_cast<uint16_t>(codes[static_cast<uint16_t>(x + 1)]) & 0xFFFu);
        ASSERT_LE(a, b) << "x " << x;
        if (x >= -512 && x <= 511) {
            ASSERT_EQ(a, x);
        }
    }
    // Segment ends, and the code the library never writes (0x800).
    const std::pair<int, int> known[] = {
        {768, 1024},   {767, 1022},   {2047, 32704},   {-513, -513},    {-514, -515},
        {-768, -1023}, {-769, -1025}, {-1793, -16385}, {-2047, -32641}, {-2048, -32705}};
    // The pairs lie around points where the step changes: 767 gives 1022 and 768 gives 1024, while
    // -513 stays -513 and -514 gives -515. -2048 masks to 0x800, which the passes above cannot
    // reach because they use codes the library produced.
    for (const auto &[code, value] : known) {
        EXPECT_EQ(expand_nonlinear12(static_cast<uint16_t>(code) & 0xFFFu), value)
            << "code " << code;
    }
}

// ---------------------------------------------------------------------------
// Pack decoding.
// ---------------------------------------------------------------------------

TEST(Packs, DecodeEveryFieldOfBothLayouts) {
    // 0xCE is 1100 1110: LF 1 at the top and AF_SIZE 14 in the low six bits. 0x12 gives PA 1 and
    // audio mode 2, 0xC0 gives ML 1 and system 0, and 0x51 is 0101 0001, so TC 1, SMP 2 and QU 1.
    const uint8_t iec_source[5] = {0x50, 0xCE, 0x12, 0xC0, 0x51};
    const SourcePack s = decode_source_pack(iec_source, PackLayout::iec61834);
    EXPECT_EQ(
        std::tie(s.lf, s.af_size, s.sm, s.chn, s.pa, s.audio_mode),
        std::make_tuple(uint8_t{1}, uint8_t{14}, uint8_t{0}, uint8_t{0}, uint8_t{1}, uint8_t{2}));
    EXPECT_EQ(std::tie(s.ml, s.system, s.stype, s.ef, s.tc, s.smp, s.qu),
              std::make_tuple(uint8_t{1}, uint8_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{1},
                              uint8_t{2}, uint8_t{1}));

    // The top bit of the third byte is SM in the other layout and smpte_pc2_bit8 in this one. 0xE3
    // gives system 1 and STYPE 3.
    const uint8_t smpte_source[5] = {0x50, 0x54, 0x31, 0xE3, 0xC0};
    const SourcePack t = decode_source_pack(smpte_source, PackLayout::smpte);
    EXPECT_EQ(std::tie(t.lf, t.af_size, t.smpte_pc2_bit8, t.chn, t.audio_mode, t.system, t.stype,
                       t.smp, t.qu),
              std::make_tuple(uint8_t{0}, uint8_t{20}, uint8_t{0}, uint8_t{1}, uint8_t{1},
                              uint8_t{1}, uint8_t{3}, uint8_t{0}, uint8_t{0}));

    // 0x33 splits into four 2-bit fields: 0, 3, 0 and 3. 0xA0 is DRF 1 over speed 0x20 = 32, and
    // genre is the low seven bits of 0xFF.
    const uint8_t iec_control[5] = {0x51, 0x33, 0xCF, 0xA0, 0xFF};
    const ControlPack c = decode_control_pack(iec_control, PackLayout::iec61834);
    EXPECT_EQ(std::tie(c.cgms, c.isr, c.cmp, c.ss, c.rec_st, c.rec_end, c.rec_mode, c.insert_ch),
              std::make_tuple(uint8_t{0}, uint8_t{3}, uint8_t{0}, uint8_t{3}, uint8_t{1},
                              uint8_t{1}, uint8_t{1}, uint8_t{7}));
    EXPECT_EQ(std::tie(c.drf, c.speed, c.genre),
              std::make_tuple(uint8_t{1}, uint8_t{32}, uint8_t{127}));

    // The field names count bits from 1, so in 0xAF (1010 1111) smpte_pc2_bit6 is the 0x20 bit,
    // which is set, and smpte_pc2_bit5 the 0x10 bit, which is clear.
    const uint8_t smpte_control[5] = {0x51, 0x7E, 0xAF, 0x64, 0xFF};
    const ControlPack d = decode_control_pack(smpte_control, PackLayout::smpte);
    EXPECT_EQ(std::tie(d.cgms, d.smpte_pc1_bits2_1, d.rec_st, d.rec_end, d.smpte_pc2_bit6,
                       d.smpte_pc2_bit5, d.drf, d.speed),
              std::make_tuple(uint8_t{1}, uint8_t{2}, uint8_t{1}, uint8_t{0}, uint8_t{1},
                              uint8_t{0}, uint8_t{0}, uint8_t{100}));
}

// ---------------------------------------------------------------------------
// Every mode the library writes, read back exactly.
// ---------------------------------------------------------------------------

class RoundTrip : public ::testing::TestWithParam<Mode> {};

// Compares the samples first and then what each half in use reports about itself. The empty list
// of findings also shows that an intact frame raises no false alarm.
TEST_P(RoundTrip, SamplesAndPacksComeBackExactly) {
    const Mode m = GetParam();
    const Written w = write_mode(m, m.samples + m.channels);
    const FrameAudio a = read_frame(w.frame);
    EXPECT_TRUE(a.findings.empty()) << mode_text(m) << ": " << findings_text(a);
    ASSERT_EQ(a.channel_count(), m.channels) << mode_text(m);
    EXPECT_EQ(a.samples_per_channel(), m.samples) << mode_text(m);
    EXPECT_EQ(a.interleaved(), w.expected) << mode_text(m);
    EXPECT_EQ(a.bytes_read, w.frame.size());

    const bool smpte = m.video_format != DVMUX_VIDEO_IEC_25;
    for (const DifChannelAudio &dc : a.dif_channels) {
        for (const HalfAudio &h : dc.half) {
            // A slot map or a low channel count can leave a half without channels; the mode's
            // values are expected only from halves in use.
            if (!h.channels) {
                continue;
            }
            EXPECT_EQ(h.rate, m.rate);
            EXPECT_EQ(h.bits, m.bits);
            EXPECT_EQ(h.locked, !m.unlocked);
            EXPECT_FALSE(h.emphasis);
            EXPECT_EQ(dc.layout, smpte ? PackLayout::smpte : PackLayout::iec61834);
            EXPECT_EQ(h.source.chn, m.bits == 12 ? 1 : 0);
            EXPECT_EQ(h.source.system, m.dsf);
            // One source and one control pack per sequence: 5 of each in a half at 525/60, 6 at
            // 625/50.
            EXPECT_EQ(h.source_packs, sequences_per_half(m.dsf));
            EXPECT_EQ(h.control_packs, sequences_per_half(m.dsf));
            EXPECT_FALSE(dc.tf1_no_audio);
        }
    }
}

// Sample counts at both ends of each unlocked range and the locked counts.
using reader_test::mode_of;
// gtest needs a unique name per instance. The slot suffix provides it where the rest is equal:
// iec25_525_32k_12bit with 2 channels and 1068 samples occurs twice in Iec12, once plain and once
// ending in _map000C.
const auto kName = [](const ::testing::TestParamInfo<Mode> &p) {
    return reader_test::mode_name(p.param);
};

INSTANTIATE_TEST_SUITE_P(
    Iec16, RoundTrip,
    ::testing::Values(
        mode_of("iec25_525_48k", 2, 1600), mode_of("iec25_525_48k", 2, 1602),
        mode_of("iec25_625_48k", 2, 1920), mode_of("iec25_525_48k_unlocked", 1, 1580),
        mode_of("iec25_525_48k_unlocked", 2, 1620), mode_of("iec25_625_48k_unlocked", 2, 1944),
        mode_of("iec25_625_48k_unlocked", 1, 1896), mode_of("iec25_525_44k_unlocked", 2, 1452),
        mode_of("iec25_525_44k_unlocked", 2, 1489), mode_of("iec25_625_44k_unlocked", 2, 1764),
        mode_of("iec25_625_44k_unlocked", 1, 1786), mode_of("iec25_525_32k", 2, 1066),
        mode_of("iec25_525_32k", 2, 1068), mode_of("iec25_625_32k", 1, 1280),
        mode_of("iec25_525_32k_unlocked", 2, 1053), mode_of("iec25_625_32k_unlocked", 2, 1296),
        // One channel in the second half only.
        mode_of("iec25_525_48k", 1, 1602, 0x0004)),
    kName);

// A half holds two 12-bit channels, so with 1 or 3 channels one half has a channel in use beside
// an unused one; the reader must return 1 or 3 and not round up to the pair.
INSTANTIATE_TEST_SUITE_P(
    Iec12, RoundTrip,
    ::testing::Values(
        mode_of("iec25_525_32k_12bit", 1, 1066), mode_of("iec25_525_32k_12bit", 2, 1068),
        mode_of("iec25_525_32k_12bit", 3, 1066), mode_of("iec25_525_32k_12bit", 4, 1068),
        mode_of("iec25_625_32k_12bit", 4, 1280), mode_of("iec25_625_32k_12bit_unlocked", 3, 1296),
        mode_of("iec25_525_32k_12bit_unlocked", 4, 1080),
        mode_of("iec25_525_32k_12bit_unlocked", 2, 1053),
        // Pairs in the two halves (slots 0, 2) and in the second half alone.
        mode_of("iec25_625_32k_12bit", 2, 1280, 0x0005),
        mode_of("iec25_525_32k_12bit", 2, 1068, 0x000C)),
    kName);

// 0x0041 sets bits 0 and 6, slot_map[0][0] and slot_map[1][2]: the first half of DIF channel 0 and
// the second half of DIF channel 1.
INSTANTIATE_TEST_SUITE_P(
    Smpte, RoundTrip,
    ::testing::Values(mode_of("smpte25_525_48k", 1, 1600), mode_of("smpte25_525_48k", 2, 1602),
                      mode_of("smpte25_625_48k", 2, 1920), mode_of("smpte50_525_48k", 3, 1602),
                      mode_of("smpte50_625_48k", 4, 1920), mode_of("smpte50_625_48k", 1, 1920),
                      mode_of("smpte100_1080_525_48k", 8, 1600),
                      mode_of("smpte100_1080_625_48k", 5, 1920),
                      mode_of("smpte100_720_525_48k", 8, 1602),
                      mode_of("smpte100_720_625_48k", 2, 1920),
                      // Sparse maps: DIF channel 0 second half and DIF channel 3 first half.
                      mode_of("smpte100_1080_625_48k", 2, 1920, 0x1004),
                      mode_of("smpte50_525_48k", 2, 1600, 0x0041)),
    kName);

// ---------------------------------------------------------------------------
// Damaged frames.
// ---------------------------------------------------------------------------

class Damage : public ::testing::Test {
  protected:
    // IEC 61834 525/60 48 kHz stereo, locked, 1602 samples.
    const Mode stereo{1, 0, 48000, 16, 2, false, 1602};
    // IEC 61834 625/50 32 kHz 12-bit, four channels, locked, 1280 samples.
    const Mode twelve{1, 1, 32000, 12, 4, false, 1280};

    // Returns the first finding of that fault, or null. The pointer goes into a.findings, so it is
    // valid only until a is changed or destroyed.
    static const Finding *find(const FrameAudio &a, Fault f) {
        for (const Finding &x : a.findings) {
            if (x.fault == f) {
                return &x;
            }
        }
        return nullptr;
    }
};

// With 5 sequences per half, one altered pack stands against four equal ones: the reader follows
// the majority and reports the odd one. AF_SIZE goes from 22 (1602 samples) to 18, yet the full
// sample count comes back. Findings number sequences through both halves, hence 6 and not 1.
TEST_F(Damage, OneFlippedPackBitIsReportedAtItsSequenceAndOutvoted) {
    Written w = write_mode(stereo);
    // Sequence 3 is odd: its source pack is in audio block 0. Flip an AF_SIZE bit.
    w.frame[audio_at(0, 0, 3, 0) + 4] ^= 0x04;
    // Sequence 6 (even, second half): its control pack is in audio block 4.
    w.frame[audio_at(0, 0, 6, 4) + 6] ^= 0x01;
    const FrameAudio a = read_frame(w.frame);
    const Finding *s = find(a, Fault::source_pack_differs);
    ASSERT_NE(s, nullptr) << findings_text(a);
    EXPECT_EQ(std::tie(s->dif_channel, s->half, s->sequence, s->block),
              std::make_tuple(int8_t{0}, int8_t{0}, int8_t{3}, int8_t{0}));
    const Finding *c = find(a, Fault::control_pack_differs);
    ASSERT_NE(c, nullptr) << findings_text(a);
    EXPECT_EQ(std::tie(c->half, c->sequence, c->block),
              std::make_tuple(int8_t{1}, int8_t{6}, int8_t{4}));
    EXPECT_EQ(a.findings.size(), 2u) << findings_text(a);
    EXPECT_EQ(a.interleaved(), w.expected);
}

TEST_F(Damage, PackFaultsAcrossTheHalvesAndAgainstTheHeader) {
    struct Case {
        const char *what;
        void (*damage)(std::vector<uint8_t> &);
        Fault fault;
    };
    // In the lambdas, q & 1 ? 0 : 3 picks the audio block with the source pack: 0 in odd
    // sequences, 3 in even ones. The loops change the packs of a whole half or frame alike, since
    // a single one would be outvoted.
    const Case cases[] = {
        {"pack header of sequence 2 gone",
         [](std::vector<uint8_t> &f) { f[audio_at(0, 0, 2, 3) + 3] = 0xFF; },
         Fault::missing_source_pack},
        {"second half's packs say 44.1 kHz",
         [](std::vector<uint8_t> &f) {
             for (unsigned q = 5; q < 10; ++q) f[audio_at(0, 0, q, q & 1 ? 0 : 3) + 7] ^= 0x10;
         },
         Fault::halves_disagree},
        {"locked count 1601",
         [](std::vector<uint8_t> &f) {
             // 0x15 is LF 0, locked, with AF_SIZE 21. Sizes count from 1580 here, so this is 1601,
             // between the two locked counts 1600 and 1602.
             for (unsigned q = 0; q < 10; ++q) f[audio_at(0, 0, q, q & 1 ? 0 : 3) + 4] = 0x15;
         },
         Fault::af_size_out_of_range},
        {"unlocked count above the maximum",
         [](std::vector<uint8_t> &f) {
             // 0xFF is LF 1, unlocked, with AF_SIZE 63: 1580 + 63 = 1643, above the limit of 1620.
             for (unsigned q = 0; q < 10; ++q) f[audio_at(0, 0, q, q & 1 ? 0 : 3) + 4] = 0xFF;
         },
         Fault::af_size_out_of_range},
        {"reserved SMP",
         [](std::vector<uint8_t> &f) {
             for (unsigned q = 0; q < 10; ++q) f[audio_at(0, 0, q, q & 1 ? 0 : 3) + 7] |= 0x38;
         },
         Fault::reserved_sample_rate},
        {"packs claim 625/50",
         [](std::vector<uint8_t> &f) {
             // 0x20 is the system bit of this byte; the header block still says 525/60.
             for (unsigned q = 0; q < 10; ++q) f[audio_at(0, 0, q, q & 1 ? 0 : 3) + 6] |= 0x20;
         },
         Fault::system_mismatch},
        {"TF1 says no audio", [](std::vector<uint8_t> &f) { f[5] |= 0x80; },
         Fault::tf1_no_audio_with_packs},
        {"audio block carries another DBN",
         [](std::vector<uint8_t> &f) { f[audio_at(0, 0, 7, 5) + 2] = 4; },
         Fault::block_id_mismatch},
    };
    for (const Case &c : cases) {
        // A fresh frame per case keeps the damages apart. Other findings may accompany the
        // expected one, so the check uses has() and not the length of the list.
        Written w = write_mode(stereo);
        c.damage(w.frame);
        const FrameAudio a = read_frame(w.frame);
        EXPECT_TRUE(a.has(c.fault)) << c.what << ": " << findings_text(a);
    }
}

// 0x8000 can mark an error because the library writes -32768 as -32767, so its 16-bit audio does
// not contain that word. Samples are stored high byte first, hence 0x80 and then 0x00.
TEST_F(Damage, ErrorCodeSamplesAreCountedWhereTheyLie) {
    Written w = write_mode(stereo);
    // Samples 10 and 11 of the first half, 16-bit: 0x8000.
    for (uint32_t n : {10u, 11u}) {
        const SamplePosition p = sample_position(0, n);
        w.frame[audio_at(0, 0, p.sequence, p.block) + p.byte16] = 0x80;
        w.frame[audio_at(0, 0, p.sequence, p.block) + p.byte16 + 1] = 0x00;
    }
    const FrameAudio a = read_frame(w.frame);
    EXPECT_EQ(a.dif_channels[0].half[0].error_samples, 2u);
    // The two samples lie in different sequences, so their findings are added up: the set gathers
    // the sequences and total the samples.
    std::set<int> seqs;
    uint32_t total = 0;
    for (const Finding &f : a.findings) {
        ASSERT_EQ(f.fault, Fault::error_code_samples) << findings_text(a);
        seqs.insert(f.sequence);
        total += f.count;
    }
    EXPECT_EQ(seqs,
              (std::set<int>{sample_position(0, 10).sequence, sample_position(0, 11).sequence}));
    EXPECT_EQ(total, 2u);

    // 12-bit: the Y member of pair 7 in the second half becomes 0x800.
    Written t = write_mode(twelve);
    // sample_position counts sequences within a half, so 6 is added to reach the second half at
    // 625/50; the finding carries the sum.
    const SamplePosition p = sample_position(1, 7);
    uint8_t *b = &t.frame[audio_at(1, 0, p.sequence + 6u, p.block) + p.byte12];
    b[1] = 0x80;
    // Y is b[1] followed by the low four bits of b[2]. The high four bits belong to the other
    // member of the pair, and the mask keeps them so that just one sample is marked.
    b[2] = static_cast<uint8_t>(b[2] & 0xF0);
    const FrameAudio a12 = read_frame(t.frame);
    const Finding *f = find(a12, Fault::error_code_samples);
    ASSERT_NE(f, nullptr) << findings_text(a12);
    EXPECT_EQ(std::tie(f->half, f->sequence, f->count),
              std::make_tuple(int8_t{1}, int8_t(p.sequence + 6), 1u));
}

TEST_F(Damage, BlockOfOneRepeatedValueIsConcealmentButSilenceIsNot) {
    Written w = write_mode(stereo);
    // Audio block 5 of sequence 8: every sample 0x1234.
    uint8_t *b = &w.frame[audio_at(0, 0, 8, 5)];
    for (unsigned i = 8; i < 80; i += 2) {
        b[i] = 0x12;
        b[i + 1] = 0x34;
    }
    FrameAudio a = read_frame(w.frame);
    const Finding *f = find(a, Fault::repeated_value_block);
    ASSERT_NE(f, nullptr) << findings_text(a);
    EXPECT_EQ(std::tie(f->half, f->sequence, f->block, f->count),
              std::make_tuple(int8_t{1}, int8_t{8}, int8_t{5}, 1u));

    // Digital silence is not concealment.
    std::vector<uint8_t> frame = blank_frame(0, 1);
    // Here too the blocks repeat one value, but it is 0, which real silence also produces.
    std::vector<int16_t> zeros(2 * 1602, 0);
    ASSERT_EQ(reader_test::mux(frame, zeros, stereo), DVMUX_OK);
    a = read_frame(frame);
    EXPECT_TRUE(a.findings.empty()) << findings_text(a);
}

TEST_F(Damage, FramesWithoutAudioAndCutFrames) {
    // A video-only frame: no audio, and TF1 agrees.
    FrameAudio a = read_frame(blank_frame(1, 1));
    EXPECT_EQ(a.findings.size(), 1u) << findings_text(a);
    EXPECT_TRUE(a.has(Fault::no_audio));

    // TF1 says audio where there are no packs.
    std::vector<uint8_t> f = blank_frame(1, 1);
    f[5] &= 0x7F;
    a = read_frame(f);
    EXPECT_TRUE(a.has(Fault::tf1_audio_without_packs)) << findings_text(a);

    // The second DIF channel block of a 50 Mb/s frame cut short: the first is read.
    Written w = write_mode(Mode{3, 0, 48000, 16, 4, false, 1600});
    // Each DIF channel block carries two of the four 16-bit channels. With 1000 bytes gone the
    // second block is incomplete and is left out as a whole, so 2 channels remain.
    w.frame.resize(w.frame.size() - 1000);
    a = read_frame(w.frame);
    EXPECT_TRUE(a.has(Fault::truncated)) << findings_text(a);
    EXPECT_EQ(a.dif_channels.size(), 1u);
    EXPECT_EQ(a.channel_count(), 2u);

    // Not a DV frame at all.
    std::vector<uint8_t> junk(1000, 0x77);
    a = read_frame(junk);
    EXPECT_TRUE(a.has(Fault::not_header_block)) << findings_text(a);
}

// ---------------------------------------------------------------------------
// Checks across frames.
// ---------------------------------------------------------------------------

namespace {

// Builds a read result by hand, with one 16-bit channel in the first half. It holds no samples or
// packs, so it suits StreamChecker but not code that reads the PCM.
FrameAudio frame_with_count(uint32_t count, uint32_t rate = 48000, bool locked = true) {
    FrameAudio f;
    DifChannelAudio dc;
    dc.half[0].channels = 1;
    dc.half[0].rate = rate;
    dc.half[0].bits = 16;
    dc.half[0].locked = locked;
    dc.half[0].samples = count;
    f.dif_channels.push_back(dc);
    return f;
}

// Frame indexes at which the checker reports a broken sequence.
std::vector<size_t> breaks(const std::vector<uint32_t> &counts, uint32_t rate = 48000,
                           bool locked = true) {
    // One checker serves the whole list, as it judges a frame by those before it. add records its
    // findings in the frame it is given, so f is queried after the call.
    StreamChecker checker;
    std::vector<size_t> at;
    for (size_t i = 0; i < counts.size(); ++i) {
        FrameAudio f = frame_with_count(counts[i], rate, locked);
        checker.add(f);
        if (f.has(Fault::locked_sequence_broken)) {
            at.push_back(i);
        }
    }
    return at;
}

}  // namespace

TEST(LockedSequence, FiveFrame48kPatternInAnyPhase) {
    const std::vector<uint32_t> pattern = {1600, 1602, 1602, 1602, 1602};
    for (size_t phase = 0; phase < 5; ++phase) {
        std::vector<uint32_t> c;
        // 23 frames are four periods and three frames more, from each of the five starting points:
        // a stream may begin anywhere in the pattern without a break.
        for (size_t i = 0; i < 23; ++i) c.push_back(pattern[(i + phase) % 5]);
        EXPECT_TRUE(breaks(c).empty()) << "phase " << phase;
    }
    using V = std::vector<uint32_t>;
    using I = std::vector<size_t>;
    // The 1600 at index 3 comes after two 1602 where four are due, and the pattern then runs on in
    // the new phase, with the next 1600 at 8. The later list with 1600 at 3 and 5 is the same up
    // to index 4 but keeps the old phase, so a break alone does not tell which phase holds; the
    // frames after it do.
    EXPECT_EQ(breaks(V{1600, 1602, 1602, 1600, 1602, 1602, 1602, 1602, 1600}), (I{3}));
    // Any five frames in a row must contain a 1600, so the fifth 1602, at index 4, is the break.
    EXPECT_EQ(breaks(V{1602, 1602, 1602, 1602, 1602, 1600}), (I{4}));
    // A frame dropped in an edit: the 1600 comes one frame early.
    EXPECT_EQ(breaks(V{1600, 1602, 1602, 1602, 1600, 1602, 1602, 1602, 1602, 1600}), (I{4}));
    // One frame of the wrong count in a sequence that goes on as before is
    // one break: a 1602 as 1600, a 1600 as 1602.
    EXPECT_EQ(breaks(V{1600, 1602, 1602, 1600, 1602, 1600, 1602, 1602, 1602, 1602, 1600}), (I{3}));
    // The 1600 due at index 5 is missing, but those at 10 and 15 come on time, so the old phase
    // must survive the break.
    EXPECT_EQ(breaks(V{1600, 1602, 1602, 1602, 1602, 1602, 1602, 1602, 1602, 1602, 1600, 1602, 1602,
                       1602, 1602, 1600}),
              (I{5}));
    // Unlocked audio follows no sequence.
    EXPECT_TRUE(breaks(V{1600, 1600, 1601, 1620}, 48000, false).empty());
}

TEST(LockedSequence, FifteenFrame32kPatternSums16016) {
    std::vector<uint32_t> period(15, 1068);
    period[4] = period[11] = 1066;  // 13 x 1068 + 2 x 1066 = 16016
    std::vector<uint32_t> c;
    // Starts at period[9], so the 1066 frames fall at 2, 10, 17, 25 and 32.
    for (size_t i = 0; i < 40; ++i) c.push_back(period[(i + 9) % 15]);
    EXPECT_TRUE(breaks(c, 32000).empty());
    // Index 20 holds period[14], a 1068, and becomes an extra 1066 between those at 17 and 25.
    c[20] = c[20] == 1066 ? 1068 : 1066;
    EXPECT_EQ(breaks(c, 32000).size(), 1u);
    // A period has two 1066 frames, so the third one is reported; the second is accepted although
    // it comes only two frames after the first.
    EXPECT_EQ(breaks(std::vector<uint32_t>{1066, 1068, 1066, 1066}, 32000),
              (std::vector<size_t>{3}));
}

TEST(Mode, ChangesWhenTheChannelLayoutOrRateChanges) {
    const Written a = write_mode(Mode{1, 0, 48000, 16, 2, false, 1600});
    const Written b = write_mode(Mode{1, 0, 48000, 16, 2, false, 1602});
    const Written c = write_mode(Mode{1, 0, 32000, 12, 4, false, 1066});
    const Written d = write_mode(Mode{1, 0, 48000, 16, 1, false, 1600});
    const AudioMode ma = audio_mode_of(read_frame(a.frame));
    EXPECT_EQ(ma, audio_mode_of(read_frame(b.frame))) << "the sample count is no mode change";
    EXPECT_NE(ma, audio_mode_of(read_frame(c.frame)));
    EXPECT_NE(ma, audio_mode_of(read_frame(d.frame)));
    EXPECT_NE(ma.describe().find("1 ch 16-bit 48000 Hz locked"), std::string::npos)
        << ma.describe();
}

// Frames whose audio blocks hold random bytes, with pack headers in their
// places so that every field takes random values: the reader must stay
// inside the buffer (the sanitizer builds check) and read every DIF channel.
TEST(Robustness, RandomPacksAndSamplesStayInsideTheFrame) {
    // The fixed start value gives the same bytes in each run, so a failure can be repeated.
    uint32_t x = 12345;
    auto next = [&x]() {
        x = x * 1664525u + 1013904223u;
        return static_cast<uint8_t>(x >> 24);
    };
    for (int round = 0; round < 60; ++round) {
        // dsf and the channel count both follow round: dsf 0 goes with 1 or 3 DIF channel blocks
        // and dsf 1 with 2 or 4, 15 rounds for each pairing.
        const uint8_t dsf = round & 1;
        const unsigned channels = 1u + static_cast<unsigned>(round % 4);
        std::vector<uint8_t> f = blank_frame(dsf, channels);
        for (unsigned d = 0; d < channels; ++d) {
            for (unsigned q = 0; q < (dsf ? 12u : 10u); ++q) {
                for (unsigned k = 0; k < 9; ++k) {
                    uint8_t *b = &f[audio_at(dsf, d, q, k)];
                    // Starts at 3 to leave the block ID as blank_frame made it; the damage is
                    // meant for the packs and samples.
                    for (unsigned i = 3; i < 80; ++i) b[i] = next();
                    // Random bytes would seldom form a pack header, so it is set: 0x50 for the
                    // source pack in block 0 or 3, 0x51 for the control pack in block 1 or 4.
                    if (k == (q & 1 ? 0u : 3u)) b[3] = 0x50;
                    if (k == (q & 1 ? 1u : 4u)) b[3] = 0x51;
                }
            }
        }
        const FrameAudio a = read_frame(f);
        ASSERT_EQ(a.dif_channels.size(), channels);
        EXPECT_EQ(a.bytes_read, f.size());
        for (const DifChannelAudio &dc : a.dif_channels) {
            for (const HalfAudio &h : dc.half) {
                EXPECT_EQ(h.pcm.size(), size_t{h.samples} * h.channels);
                // Random packs can leave the rate at 0; the bound is then the one for 48000, the
                // rate with the largest span here.
                EXPECT_LE(h.samples, max_samples(dsf, h.rate ? h.rate : 48000));
            }
        }
    }
}
