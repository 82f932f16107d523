// The audio kernels checked in the manner of a SIMD test harness: every
// kernel the CPU runs against the portable kernel and against the reference
// reader, on random inputs (every system, rate and width, sample counts up
// to the span, strides 2 to 16, unset slots, overlapping sample frames), on
// every one of the 65536 sample values, with canary bytes around and between
// every buffer; kernels the CPU lacks are skipped and said so. The last test
// times the kernels side by side in the same run (printed, never asserted).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "api/mux_call.h"
#include "audio/audio_kernels.h"
#include "audio/block_order.h"
#include "audio/nonlinear12.h"
#include "config/dv_system.h"
#include "dvmux.h"
#include "frame_builder.h"
#include "reference_decode.h"

namespace dvmux {
namespace {

struct kernel_entry {
    kernel_id id;
    const char *name;
};
constexpr kernel_entry KERNELS[] = {
    {kernel_id::portable, "portable"}, {kernel_id::avx2, "avx2"}, {kernel_id::avx512, "avx512"}};

constexpr std::size_t CANARY = 64;  // bytes of canary before and after each buffer
constexpr uint8_t CANARY_BYTE = 0xA5;

// One DIF channel block between canaries, every byte random: the kernel
// must change only the 72 data bytes of each audio block.
struct frame_buffer {
    std::vector<uint8_t> bytes;
    std::size_t size;
    frame_buffer(uint8_t dsf, std::mt19937 &rng)
        : bytes(channel_block_bytes_of(dsf) + 2 * CANARY, CANARY_BYTE),
          size(channel_block_bytes_of(dsf)) {
        for (std::size_t i = 0; i < size; ++i) {
            bytes[CANARY + i] = static_cast<uint8_t>(rng());
        }
    }
    static std::size_t channel_block_bytes_of(uint8_t dsf) {
        return system_of(dsf).channel_block_size;
    }
    uint8_t *block() { return bytes.data() + CANARY; }
};

// Bytes 8 to 79 of an audio block, or 0 to 79 with its head.
bool is_audio_data(std::size_t offset, bool with_head) {
    const std::size_t in_sequence = offset % DIF_SEQUENCE_SIZE;
    if (in_sequence < AUDIO_BLOCK_OFFSET) {
        return false;
    }
    const std::size_t from_first = in_sequence - AUDIO_BLOCK_OFFSET;
    const std::size_t first_byte = with_head ? 0 : AUDIO_DATA_OFFSET;
    return from_first / AUDIO_BLOCK_SPACING < AUDIO_BLOCKS_PER_SEQUENCE &&
           from_first % AUDIO_BLOCK_SPACING >= first_byte &&
           from_first % AUDIO_BLOCK_SPACING < AUDIO_DATA_OFFSET + AUDIO_DATA_SIZE;
}

struct job_case {
    uint8_t dsf;
    uint32_t rate;
    bool twelve;
    uint32_t count;
    uint32_t stride;
    uint32_t channels;    // interleaved input channels
    int slot_channel[4];  // input channel of slot s, -1 for unset
};

std::string describe(const job_case &c) {
    char s[160];
    std::snprintf(s, sizeof s, "dsf %u rate %u %s count %u stride %u channels %u slots %d %d %d %d",
                  unsigned{c.dsf}, c.rate, c.twelve ? "12-bit" : "16-bit", c.count, c.stride,
                  c.channels, c.slot_channel[0], c.slot_channel[1], c.slot_channel[2],
                  c.slot_channel[3]);
    return s;
}

// The samples, exactly their extent between canaries.
struct sample_buffer {
    std::vector<uint8_t> bytes;
    std::size_t extent;
    sample_buffer(const job_case &c, std::mt19937 &rng, const std::vector<uint16_t> *values) {
        extent =
            c.count == 0 ? 2 * c.channels : std::size_t{c.count - 1} * c.stride + 2u * c.channels;
        bytes.assign(extent + 2 * CANARY, CANARY_BYTE);
        for (std::size_t i = 0; i < extent; ++i) {
            // Full-scale negative peaks and zeros often, else anything.
            const uint32_t r = rng() % 16;
            bytes[CANARY + i] = r == 0 ? 0x80 : r == 1 ? 0x00 : static_cast<uint8_t>(rng());
        }
        if (values != nullptr) {
            for (uint32_t f = 0; f < c.count && f < values->size(); ++f) {
                const std::size_t at = CANARY + std::size_t{f} * c.stride;
                bytes[at] = static_cast<uint8_t>((*values)[f]);
                bytes[at + 1] = static_cast<uint8_t>((*values)[f] >> 8);
            }
        }
    }
    const uint8_t *data() const { return bytes.data() + CANARY; }
};

audio_job make_job(const job_case &c, uint8_t *block, const sample_buffer &in) {
    audio_job job{};
    job.channel_block = block;
    job.stride = c.stride;
    job.count = c.count;
    job.dsf = c.dsf;
    job.nonlinear12 = c.twelve;
    const uint8_t **slots[4] = {&job.half[0].first, &job.half[0].second, &job.half[1].first,
                                &job.half[1].second};
    for (int s = 0; s < 4; ++s) {
        *slots[s] = c.slot_channel[s] < 0 ? nullptr : in.data() + 2 * c.slot_channel[s];
    }
    return job;
}

int16_t sample_at(const sample_buffer &in, int channel, uint32_t n, uint32_t stride) {
    const uint8_t *p = in.data() + std::size_t{n} * stride + 2u * static_cast<unsigned>(channel);
    const auto v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return static_cast<int16_t>(v == 0x8000 ? 0x8001 : v);
}

int16_t code12(int16_t v) {
    const int c = v & 0xFFF;
    return static_cast<int16_t>(c >= 0x800 ? c - 0x1000 : c);
}

// The reference reader's view of the written block against the input.
void check_against_reference(const job_case &c, const uint8_t *block, const sample_buffer &in) {
    for (unsigned half = 0; half < 2; ++half) {
        const auto got = dvmux_test::decode_half(block, c.dsf, half, c.rate, c.twelve ? 12 : 16);
        const int first = c.slot_channel[2 * half];
        const int second = c.slot_channel[2 * half + 1];
        for (uint32_t n = 0; n < got.first.size(); ++n) {
            int16_t want_first = 0;
            int16_t want_second = 0;
            if (n < c.count && first >= 0) {
                want_first = sample_at(in, first, n, c.stride);
            }
            if (n < c.count && second >= 0) {
                want_second = sample_at(in, second, n, c.stride);
            }
            if (c.twelve) {
                ASSERT_EQ(got.first[n], code12(want_first))
                    << describe(c) << " half " << half << " n " << n;
                ASSERT_EQ(got.second[n], code12(want_second))
                    << describe(c) << " half " << half << " n " << n;
            } else {
                ASSERT_EQ(got.first[n], want_first)
                    << describe(c) << " half " << half << " n " << n;
            }
        }
    }
}

// Runs the kernel and the portable one on copies of one frame; checks the
// bytes against each other, the canaries and untouched bytes, and the audio
// against the reference reader.
void check_case(const kernel_entry &k, const job_case &c, std::mt19937 &rng,
                const std::vector<uint16_t> *values = nullptr) {
    const sample_buffer in(c, rng, values);
    const sample_buffer in_before = in;
    frame_buffer expected(c.dsf, rng);
    frame_buffer got = expected;
    const frame_buffer before = expected;

    // A kernel that writes the block heads gets random head words (Dseq and
    // DBN bits clear, as the call makes them), except one call in four
    // without them; the others must leave the heads alone.
    const bool heads = kernels_of(k.id).writes_heads && rng() % 4 != 0;
    head_words words{};
    for (auto &half : words) {
        for (uint64_t &w : half) {
            w = ((uint64_t{rng()} << 32) | rng()) & ~block_head_bits(15, 255);
        }
    }
    audio_data_portable(make_job(c, expected.block(), in));
    audio_job job = make_job(c, got.block(), in);
    if (heads) {
        store_block_heads(expected.block(), c.dsf, words);
        job.heads = &words;
    }
    kernel_of(k.id)(job);

    ASSERT_EQ(in.bytes, in_before.bytes) << k.name << ": the samples changed, " << describe(c);
    for (std::size_t i = 0; i < got.bytes.size(); ++i) {
        const bool inside = i >= CANARY && i < CANARY + got.size;
        if (!inside || !is_audio_data(i - CANARY, heads)) {
            ASSERT_EQ(got.bytes[i], before.bytes[i])
                << k.name << " wrote byte " << static_cast<long>(i) - static_cast<long>(CANARY)
                << " outside the audio data, " << describe(c);
        }
    }
    for (std::size_t i = 0; i < got.size; ++i) {
        ASSERT_EQ(got.block()[i], expected.block()[i])
            << k.name << " differs from portable at byte " << i << " of the DIF channel block "
            << "(sequence " << i / DIF_SEQUENCE_SIZE << "), " << describe(c);
    }
    check_against_reference(c, got.block(), in);
}

job_case random_case(std::mt19937 &rng) {
    job_case c{};
    c.dsf = static_cast<uint8_t>(rng() % 2);
    c.twelve = rng() % 4 == 0;
    const uint32_t rates[3] = {32000, 44100, 48000};
    c.rate = c.twelve ? 32000 : rates[rng() % 3];
    const rate_facts &r = *rate_of(system_of(c.dsf), c.rate);
    // Mostly counts a call allows, sometimes anything up to the span.
    c.count = static_cast<uint32_t>(rng() % 2 == 0 ? r.minimum + rng() % (r.maximum - r.minimum + 1)
                                                   : rng() % (r.maximum + 1));
    c.channels = static_cast<uint32_t>(1 + rng() % 8);
    c.stride =
        static_cast<uint32_t>(2 + rng() % 15);  // 2 to 16: frames overlap when below 2 x channels
    for (int &s : c.slot_channel) {
        s = rng() % 4 == 0 ? -1 : static_cast<int>(rng() % c.channels);
    }
    if (!c.twelve) {
        c.slot_channel[1] = -1;
        c.slot_channel[3] = -1;
    }
    return c;
}

// The block-order tables against the reference reader: row k of the column
// of block b in sequence q is the sample the reader finds at that block's
// k-th position, for every block of both systems.
TEST(BlockOrder, ColumnsAreTheReferencePositions) {
    for (const uint8_t dsf : {uint8_t{0}, uint8_t{1}}) {
        const system_facts &s = system_of(dsf);
        for (uint32_t q = 0; q < s.half_sequences; ++q) {
            for (uint32_t b = 0; b < AUDIO_BLOCKS_PER_SEQUENCE; ++b) {
                const uint32_t column = block_columns_of(dsf)[q * AUDIO_BLOCKS_PER_SEQUENCE + b];
                EXPECT_EQ(blocks_of_columns(dsf)[column], q * AUDIO_BLOCKS_PER_SEQUENCE + b);
                for (uint32_t k = 0; k < ROWS_16; ++k) {
                    const auto p16 =
                        dvmux_test::reference_position(dsf, column + s.positions * k, 16);
                    ASSERT_EQ(p16.sequence, q) << int{dsf} << " block " << b << " row " << k;
                    ASSERT_EQ(p16.block, b) << int{dsf} << " sequence " << q << " row " << k;
                    ASSERT_EQ(p16.byte, AUDIO_DATA_OFFSET + 2 * k);
                }
            }
        }
    }
}

class KernelCheck : public ::testing::TestWithParam<kernel_entry> {
  protected:
    void SetUp() override {
        if (!kernel_supported(GetParam().id)) {
            GTEST_SKIP() << "kernel " << GetParam().name << " skipped: this CPU lacks it";
        }
    }
};

TEST_P(KernelCheck, RandomJobsMatchPortableAndReference) {
    std::mt19937 rng(12345);
    for (int i = 0; i < 400; ++i) {
        check_case(GetParam(), random_case(rng), rng);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// The edges: no samples, one, the span, the largest stride, strides of every
// row shape the SIMD kernels load (windows of four, two or one sample frames
// per 16 bytes, whole 32-byte loads at strides 4, 8 and 16, mono back to
// back), counts that end inside the first rows, every stream shape (one
// channel in either half, from the first or the second channel of a frame,
// and stereo 16-bit, pairs in one half or both, X alone in one half or
// beside a pair).
TEST_P(KernelCheck, EdgeJobs) {
    std::mt19937 rng(99);
    for (const uint8_t dsf : {uint8_t{0}, uint8_t{1}}) {
        for (const uint32_t rate : {32000u, 44100u, 48000u}) {
            const uint32_t span = rate_of(system_of(dsf), rate)->maximum;
            for (const uint32_t count : {0u, 1u, 2u, 17u, 33u, 61u, span - 1, span}) {
                for (const uint32_t stride : {2u, 3u, 4u, 6u, 8u, 13u, 16u}) {
                    check_case(GetParam(), {dsf, rate, false, count, stride, 1, {0, -1, -1, -1}},
                               rng);
                    check_case(GetParam(), {dsf, rate, false, count, stride, 1, {-1, -1, 0, -1}},
                               rng);
                    check_case(GetParam(), {dsf, rate, false, count, stride, 2, {0, -1, 1, -1}},
                               rng);
                    // One slot taken from the second channel of a frame.
                    check_case(GetParam(), {dsf, rate, false, count, stride, 2, {1, -1, -1, -1}},
                               rng);
                    check_case(GetParam(), {dsf, rate, false, count, stride, 2, {-1, -1, 1, -1}},
                               rng);
                    if (rate == 32000) {
                        check_case(GetParam(), {dsf, rate, true, count, stride, 4, {0, 1, 2, 3}},
                                   rng);
                        check_case(GetParam(), {dsf, rate, true, count, stride, 2, {-1, -1, 0, 1}},
                                   rng);
                        check_case(GetParam(), {dsf, rate, true, count, stride, 1, {0, -1, -1, -1}},
                                   rng);
                        check_case(GetParam(), {dsf, rate, true, count, stride, 3, {0, 1, 2, -1}},
                                   rng);
                    }
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

// Every 16-bit value passes through every kernel: -32768 as -32767, every
// other value as itself, in both widths. Runs of 1296 values, the most a
// 12-bit job carries, so that the 12-bit jobs see every value too.
TEST_P(KernelCheck, All65536Values) {
    std::mt19937 rng(7);
    std::vector<uint16_t> values(1944);
    for (uint32_t start = 0; start < 65536; start += 1296) {
        for (uint32_t i = 0; i < 1944; ++i) {
            values[i] = static_cast<uint16_t>(start + i);
        }
        check_case(GetParam(), {1, 48000, false, 1944, 2, 1, {0, -1, 0, -1}}, rng, &values);
        check_case(GetParam(), {1, 32000, true, 1296, 4, 2, {0, 1, 1, 0}}, rng, &values);
        check_case(GetParam(), {1, 32000, true, 1296, 2, 1, {0, -1, -1, -1}}, rng, &values);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// The 12-bit conversion of packed sample frames: every 16-bit value, runs of
// every length up to 40 words and at odd byte addresses, against the scalar
// conversion, with canaries on both sides.
TEST_P(KernelCheck, Conversion12AllValuesAndRuns) {
    const convert12_fn convert = kernels_of(GetParam().id).convert12;
    if (convert == nullptr) {
        GTEST_SKIP() << GetParam().name << " converts with the portable loop";
    }
    auto expect_run = [&](uint32_t words, std::size_t misalign, uint32_t first_value) {
        std::vector<uint8_t> buf(2 * std::size_t{words} + 2 * CANARY + misalign, CANARY_BYTE);
        uint8_t *p = buf.data() + CANARY + misalign;
        for (uint32_t i = 0; i < words; ++i) {
            const auto v = static_cast<uint16_t>(first_value + i);
            p[2 * i] = static_cast<uint8_t>(v);
            p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        std::vector<uint8_t> want = buf;
        convert12_portable(want.data() + CANARY + misalign, 1, 0, words);
        convert(p, 1, 0, words);
        for (std::size_t i = 0; i < buf.size(); ++i) {
            ASSERT_EQ(buf[i], want[i]) << GetParam().name << ": " << words << " words from value "
                                       << first_value << ", byte " << i;
        }
    };
    expect_run(65536, 0, 0);
    expect_run(65536, 1, 0);
    for (uint32_t words = 0; words <= 40; ++words) {
        expect_run(words, words % 2, 0x7FF0 + 37 * words);
    }
}

// The 12-bit conversion of a call's sample buffer as the call makes it (the
// kernel's own conversion of whole sample frames where it has one, else the
// kernel's conversion of groups of words) against the scalar conversion:
// every channel count and stride (gaps between frames, overlapping frames
// of even and odd strides), sample counts around the step sizes, at odd
// addresses, the buffer exactly its extent between canaries and random
// bytes between the frames; and every 16-bit value in one run and through
// frames with gaps.
TEST_P(KernelCheck, Conversion12EveryLayout) {
    const kernel_set kernels = kernels_of(GetParam().id);
    if (kernels.convert12_frames == nullptr && kernels.convert12 == nullptr) {
        GTEST_SKIP() << GetParam().name << " converts with the portable loop";
    }
    std::mt19937 rng(17);
    auto expect_layout = [&](uint8_t channels, uint32_t stride, uint32_t n, std::size_t misalign,
                             const uint16_t *values) {
        const std::size_t extent = n == 0 ? 0 : std::size_t{n - 1} * stride + 2u * channels;
        std::vector<uint8_t> buf(extent + 2 * CANARY + misalign, CANARY_BYTE);
        uint8_t *p = buf.data() + CANARY + misalign;
        for (std::size_t i = 0; i < extent; ++i) {
            p[i] = static_cast<uint8_t>(rng());
        }
        if (values != nullptr) {
            for (uint32_t f = 0; f < n; ++f) {
                for (uint32_t j = 0; j < channels; ++j) {
                    const uint16_t v = values[f * channels + j];
                    p[f * stride + 2 * j] = static_cast<uint8_t>(v);
                    p[f * stride + 2 * j + 1] = static_cast<uint8_t>(v >> 8);
                }
            }
        }
        std::vector<uint8_t> want = buf;
        convert_nonlinear12(want.data() + CANARY + misalign, n, channels,
                            static_cast<int32_t>(stride));
        if (kernels.convert12_frames != nullptr) {
            kernels.convert12_frames(p, n, channels, stride);
        } else {
            convert_nonlinear12(p, n, channels, static_cast<int32_t>(stride), kernels.convert12);
        }
        for (std::size_t i = 0; i < buf.size(); ++i) {
            ASSERT_EQ(buf[i], want[i])
                << GetParam().name << ": " << unsigned{channels} << " channels, stride " << stride
                << ", " << n << " frames, byte "
                << static_cast<long>(i) - static_cast<long>(CANARY + misalign) << " of extent "
                << extent;
        }
    };
    for (uint8_t channels = 1; channels <= 8; ++channels) {
        for (uint32_t stride = 2; stride <= 16; ++stride) {
            for (const uint32_t n : {0u, 1u, 2u, 3u, 5u, 7u, 8u, 9u, 16u, 17u, 33u, 1080u, 1296u}) {
                expect_layout(channels, stride, n, n % 2, nullptr);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
    std::vector<uint16_t> values(65536);
    for (uint32_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<uint16_t>(i);
    }
    expect_layout(1, 2, 65536, 0, values.data());
    for (uint8_t channels = 1; channels <= 4; ++channels) {
        expect_layout(channels, 16, 65536u / channels, 0, values.data());
        expect_layout(channels, 2u * channels + 1, 65536u / channels, 1, values.data());
    }
}

// ---------------------------------------------------------------------------
// The frame writers: the four DIF channels of a frame written together.
// ---------------------------------------------------------------------------

// Four DIF channel blocks of one system one after the other between
// canaries, every byte random.
struct dif_frame {
    std::vector<uint8_t> bytes;
    std::size_t channel_size;
    dif_frame(uint8_t dsf, std::mt19937 &rng)
        : bytes(MAX_DIF_CHANNELS * frame_buffer::channel_block_bytes_of(dsf) + 2 * CANARY,
                CANARY_BYTE),
          channel_size(frame_buffer::channel_block_bytes_of(dsf)) {
        for (std::size_t i = CANARY; i + CANARY < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(rng());
        }
    }
    uint8_t *block(uint32_t d) { return bytes.data() + CANARY + channel_size * d; }
};

// Eight channels packed, 16 bytes per sample frame: DIF channel d carries
// channels 2d (slot 0) and 2d + 1 (slot 2).
job_case packed_channel(uint8_t dsf, uint32_t rate, uint32_t count, uint32_t d) {
    const int first = static_cast<int>(2 * d);
    return {dsf, rate, false, count, 16, 8, {first, -1, first + 1, -1}};
}

// Random head words, Dseq and DBN bits clear, as the call makes them.
void random_heads(head_words &words, std::mt19937 &rng) {
    for (auto &half : words) {
        for (uint64_t &w : half) {
            w = ((uint64_t{rng()} << 32) | rng()) & ~block_head_bits(15, 255);
        }
    }
}

// The frame writer on one frame against the portable kernel run on each
// DIF channel in turn: every byte between and around the blocks, the
// samples untouched, and each DIF channel's audio against the reference
// reader.
void check_frame_case(const kernel_entry &k, uint8_t dsf, uint32_t rate, uint32_t count,
                      std::mt19937 &rng) {
    const job_case all = packed_channel(dsf, rate, count, 0);
    const sample_buffer in(all, rng, nullptr);
    const sample_buffer in_before = in;
    dif_frame expected(dsf, rng);
    dif_frame got = expected;
    head_words words[MAX_DIF_CHANNELS];
    audio_job jobs[MAX_DIF_CHANNELS];
    for (uint32_t d = 0; d < MAX_DIF_CHANNELS; ++d) {
        random_heads(words[d], rng);
        const job_case c = packed_channel(dsf, rate, count, d);
        store_block_heads(expected.block(d), dsf, words[d]);
        audio_data_portable(make_job(c, expected.block(d), in));
        jobs[d] = make_job(c, got.block(d), in);
        jobs[d].heads = &words[d];
    }
    ASSERT_TRUE(kernels_of(k.id).frame(jobs, MAX_DIF_CHANNELS))
        << k.name << " declined the frame, " << describe(all);
    ASSERT_EQ(in.bytes, in_before.bytes) << k.name << ": the samples changed, " << describe(all);
    for (std::size_t i = 0; i < got.bytes.size(); ++i) {
        ASSERT_EQ(got.bytes[i], expected.bytes[i])
            << k.name << " differs from portable at byte "
            << static_cast<long>(i) - static_cast<long>(CANARY) << " of the frame, "
            << describe(all);
    }
    for (uint32_t d = 0; d < MAX_DIF_CHANNELS; ++d) {
        check_against_reference(packed_channel(dsf, rate, count, d), got.block(d), in);
    }
}

// Counts around the row length P (one row, a partial row, the first rows),
// around the last whole 64-byte load, the span, and random ones, in both
// systems at every rate.
TEST_P(KernelCheck, FrameWriterMatchesEachDifChannel) {
    if (kernels_of(GetParam().id).frame == nullptr) {
        GTEST_SKIP() << GetParam().name << " has no frame writer";
    }
    std::mt19937 rng(2024);
    for (const uint8_t dsf : {uint8_t{0}, uint8_t{1}}) {
        const uint32_t P = system_of(dsf).positions;
        for (const uint32_t rate : {32000u, 44100u, 48000u}) {
            const rate_facts &r = *rate_of(system_of(dsf), rate);
            for (const uint32_t count : {1u,
                                         2u,
                                         3u,
                                         4u,
                                         5u,
                                         15u,
                                         16u,
                                         17u,
                                         P - 1,
                                         P,
                                         P + 1,
                                         4 * P - 1,
                                         4 * P + 3,
                                         20 * P - 4,
                                         20 * P + 13,
                                         r.minimum,
                                         r.maximum - 4,
                                         r.maximum - 1,
                                         r.maximum,
                                         static_cast<uint32_t>(1 + rng() % r.maximum)}) {
                check_frame_case(GetParam(), dsf, rate, count, rng);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// Every layout but the one it writes is declined with nothing written,
// between canaries: another number of DIF channels, 12-bit pairs, a DIF
// channel's slots swapped, moved or unset, another stride, a job without
// head words, a DIF channel of the other system, blocks not one after the
// other, no samples.
TEST_P(KernelCheck, FrameWriterDeclinesOtherLayouts) {
    const frame_kernel frame = kernels_of(GetParam().id).frame;
    if (frame == nullptr) {
        GTEST_SKIP() << GetParam().name << " has no frame writer";
    }
    std::mt19937 rng(77);
    struct variant {
        const char *name;
        uint32_t count;
        void (*change)(audio_job *jobs);
    };
    const variant variants[] = {
        {"three DIF channels", 3, [](audio_job *) {}},
        {"two DIF channels", 2, [](audio_job *) {}},
        {"12-bit", 4, [](audio_job *j) { j[2].nonlinear12 = true; }},
        {"slots swapped", 4,
         [](audio_job *j) { std::swap(j[1].half[0].first, j[1].half[1].first); }},
        {"slots moved", 4,
         [](audio_job *j) {
             j[3].half[0].first -= 2;
             j[3].half[1].first -= 2;
         }},
        {"slot unset", 4, [](audio_job *j) { j[3].half[1].first = nullptr; }},
        {"second word set", 4, [](audio_job *j) { j[0].half[0].second = j[0].half[1].first; }},
        {"stride 14", 4,
         [](audio_job *j) {
             for (uint32_t d = 0; d < 4; ++d) {
                 j[d].stride = 14;
             }
         }},
        {"no head words", 4, [](audio_job *j) { j[2].heads = nullptr; }},
        {"other system", 4, [](audio_job *j) { j[3].dsf = static_cast<uint8_t>(1 - j[3].dsf); }},
        {"blocks apart", 4, [](audio_job *j) { j[3].channel_block -= DIF_SEQUENCE_SIZE; }},
        {"no samples", 4,
         [](audio_job *j) {
             for (uint32_t d = 0; d < 4; ++d) {
                 j[d].count = 0;
             }
         }},
    };
    for (const uint8_t dsf : {uint8_t{0}, uint8_t{1}}) {
        const uint32_t count = rate_of(system_of(dsf), 48000)->maximum;
        const sample_buffer in(packed_channel(dsf, 48000, count, 0), rng, nullptr);
        dif_frame frame_bytes(dsf, rng);
        const dif_frame before = frame_bytes;
        head_words words[MAX_DIF_CHANNELS];
        for (const variant &v : variants) {
            audio_job jobs[MAX_DIF_CHANNELS];
            for (uint32_t d = 0; d < MAX_DIF_CHANNELS; ++d) {
                random_heads(words[d], rng);
                jobs[d] = make_job(packed_channel(dsf, 48000, count, d), frame_bytes.block(d), in);
                jobs[d].heads = &words[d];
            }
            v.change(jobs);
            EXPECT_FALSE(frame(jobs, v.count)) << GetParam().name << ": " << v.name;
            ASSERT_EQ(frame_bytes.bytes, before.bytes)
                << GetParam().name << " wrote into the frame it declined: " << v.name;
        }
    }
}

// Whole calls with the kernel's frame writer against the portable kernel,
// which writes DIF channel by DIF channel: the same code and every byte of
// the frame, the samples and the canaries around both, for frames the frame
// writer takes and frames that fail part way: a DIF channel out of order,
// the last block one byte short, DIF channels of two systems one after the
// other (the samples of a frame pass the AAUX test of one system only, so
// the call stops at the first DIF channel of the other), a caller's slot
// map (the automatic one written out).
TEST_P(KernelCheck, CallsWriteFramesAsDifChannelByDifChannel) {
    const kernel_set kernels = kernels_of(GetParam().id);
    if (kernels.frame == nullptr) {
        GTEST_SKIP() << GetParam().name << " has no frame writer";
    }
    std::mt19937 rng(31);
    struct frame_case {
        const char *name;
        uint8_t video_format;
        uint8_t dsf[4];     // system of each DIF channel block
        uint8_t number[4];  // DIF channel numbers of the blocks
        uint32_t short_by;  // bytes cut off the end
        uint32_t count;     // samples per channel
        bool caller_map;
        bool ok;  // the call succeeds
    };
    const frame_case cases[] = {
        {"1080 525/60", 4, {0, 0, 0, 0}, {0, 1, 2, 3}, 0, 1602, false, true},
        {"1080 625/50", 4, {1, 1, 1, 1}, {0, 1, 2, 3}, 0, 1920, false, true},
        {"720 525/60", 5, {0, 0, 0, 0}, {0, 1, 2, 3}, 0, 1600, false, true},
        {"720 625/50", 5, {1, 1, 1, 1}, {0, 1, 2, 3}, 0, 1920, false, true},
        {"caller map", 4, {1, 1, 1, 1}, {0, 1, 2, 3}, 0, 1920, true, true},
        {"DIF channel 3 before 2", 4, {1, 1, 1, 1}, {0, 1, 3, 2}, 0, 1920, false, false},
        {"DIF channel 1 twice", 4, {0, 0, 0, 0}, {0, 1, 1, 3}, 0, 1602, false, false},
        {"last block one byte short", 4, {0, 0, 0, 0}, {0, 1, 2, 3}, 1, 1602, false, false},
        {"525/60 then 625/50", 4, {0, 0, 1, 1}, {0, 1, 2, 3}, 0, 1600, false, false},
        {"625/50 then 525/60", 4, {1, 1, 0, 0}, {0, 1, 2, 3}, 0, 1920, false, false},
        {"525/60 last", 4, {1, 1, 1, 0}, {0, 1, 2, 3}, 0, 1920, false, false},
        {"525/60 second", 4, {0, 1, 0, 0}, {0, 1, 2, 3}, 0, 1602, false, false},
    };
    for (const frame_case &f : cases) {
        std::vector<uint8_t> built;
        for (uint32_t d = 0; d < MAX_DIF_CHANNELS; ++d) {
            const dvmux_test::fsc_fsp id = dvmux_test::fsc_fsp_of(f.number[d]);
            const auto block =
                dvmux_test::build_channel_block(f.dsf[d], id.fsc, id.fsp, built.size());
            built.insert(built.end(), block.begin(), block.end());
        }
        const uint32_t frame_len = static_cast<uint32_t>(built.size() - f.short_by);
        std::vector<uint8_t> frame(frame_len + 2 * CANARY, CANARY_BYTE);
        std::copy(built.begin(), built.begin() + frame_len, frame.begin() + CANARY);
        std::vector<uint8_t> samples(std::size_t{f.count} * 16 + 2 * CANARY, CANARY_BYTE);
        for (std::size_t i = CANARY; i + CANARY < samples.size(); ++i) {
            samples[i] = static_cast<uint8_t>(rng() % 16 == 0 ? 0x80 : rng());
        }
        dv_mux_settings settings{};
        settings.channels = 8;
        settings.sample_rate = 48000;
        settings.bits_per_sample = 16;
        settings.sample_stride = 16;
        settings.stride_floor = 16;
        settings.auto_slot_map = f.caller_map ? 0 : 1;
        if (f.caller_map) {
            const int32_t map[4][4] = {{1, 0, 1, 0}, {1, 0, 1, 0}, {1, 0, 1, 0}, {1, 0, 1, 0}};
            std::memcpy(settings.slot_map, map, sizeof map);
        }
        dv_video_settings video{};
        video.video_format = f.video_format;

        std::vector<uint8_t> want_frame = frame;
        std::vector<uint8_t> want_samples = samples;
        dv_mux_settings want_settings = settings;
        const int32_t want =
            mux_with_kernel(kernels_of(kernel_id::portable), want_frame.data() + CANARY, frame_len,
                            want_samples.data() + CANARY, 8 * f.count, &want_settings, &video);
        const int32_t got =
            mux_with_kernel(kernels, frame.data() + CANARY, frame_len, samples.data() + CANARY,
                            8 * f.count, &settings, &video);
        EXPECT_EQ(want == DVMUX_OK, f.ok) << f.name << ": code " << want;
        EXPECT_EQ(got, want) << GetParam().name << ": " << f.name;
        ASSERT_EQ(samples, want_samples) << GetParam().name << ": " << f.name;
        for (std::size_t i = 0; i < frame.size(); ++i) {
            ASSERT_EQ(frame[i], want_frame[i])
                << GetParam().name << ": " << f.name << ", byte "
                << static_cast<long>(i) - static_cast<long>(CANARY) << " of the frame";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelCheck, ::testing::ValuesIn(KERNELS),
                         [](const auto &p) { return std::string(p.param.name); });

// Nanoseconds per DIF channel for each kernel the CPU runs, side by side
// (the fastest batch of each).
TEST(KernelBench, TimesEachKernel) {
    struct bench_case {
        const char *name;
        job_case c;
    };
    const bench_case cases[] = {
        {"525/60 48k 16-bit stereo", {0, 48000, false, 1602, 4, 2, {0, -1, 1, -1}}},
        {"625/50 48k 16-bit 8ch (one DIF channel)", {1, 48000, false, 1920, 16, 8, {0, -1, 1, -1}}},
        {"625/50 32k 12-bit 4ch", {1, 32000, true, 1280, 8, 4, {0, 1, 2, 3}}},
    };
    std::mt19937 rng(1);
    for (const bench_case &b : cases) {
        const sample_buffer in(b.c, rng, nullptr);
        frame_buffer frame(b.c.dsf, rng);
        std::printf("%-42s", b.name);
        for (const kernel_entry &k : KERNELS) {
            if (!kernel_supported(k.id)) {
                std::printf("  %s: skipped (CPU lacks it)", k.name);
                continue;
            }
            const audio_kernel run = kernel_of(k.id);
            const audio_job job = make_job(b.c, frame.block(), in);
            // The fastest of 50 batches: the least disturbed by other work.
            constexpr int BATCH = 100;
            for (int i = 0; i < BATCH; ++i) {
                run(job);
            }
            double ns = 1e18;
            for (int batch = 0; batch < 50; ++batch) {
                const auto t0 = std::chrono::steady_clock::now();
                for (int i = 0; i < BATCH; ++i) {
                    run(job);
                }
                const auto t1 = std::chrono::steady_clock::now();
                const double each =
                    std::chrono::duration<double, std::nano>(t1 - t0).count() / BATCH;
                ns = each < ns ? each : ns;
            }
            std::printf("  %s: %7.0f ns", k.name, ns);
        }
        std::printf("\n");
    }
}

}  // namespace
}  // namespace dvmux
