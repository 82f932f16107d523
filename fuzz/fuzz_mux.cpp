// libFuzzer target for dv_muxaudio.
//
// The input chooses every argument of one call: a 20-byte parameter header,
// then payload bytes that become the frame (either verbatim, for seeds made
// from real DV frames, or repeated under synthesised DIF channel headers)
// and seed the sample buffer. The parameters are drawn near valid values
// most of the time so that the deep paths (shuffle, block writer, packs) are
// reached, and wild values the rest of the time.
//
// Every buffer the library receives is a heap block of exactly the declared
// size, so any read or write outside it is caught by AddressSanitizer. After
// the call the target checks what the library may and may not have changed:
//   - the code is one of the documented values, and agrees with a model of
//     the frame walk (order and size of the DIF channel blocks);
//   - outside the audio DIF blocks of processed DIF channels and their TF1
//     bits nothing of the frame changed, and processed DIF channels form a
//     prefix of the walk;
//   - every audio DIF block of a processed DIF channel that carries audio has
//     its identifier (SCT 3, FSC/FSP, Dseq, DBN) and its AAUX packs;
//   - the sample buffer changed only in a 12-bit call, only at sample
//     positions within the samples' extent, and then holds 12-bit codes;
//   - the settings record changed only in slot_map and only with
//     auto_slot_map 1; the video record never changed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dvmux.h"
#include "reference_decode.h"

namespace {

constexpr size_t HEADER_SIZE = 20;
constexpr uint32_t BLOCK_525 = 120000;
constexpr uint32_t BLOCK_625 = 144000;
constexpr uint32_t SEQUENCE_SIZE = 12000;

[[noreturn]] void fail(const char *what, long a = 0, long b = 0) {
    std::fprintf(stderr, "fuzz_mux invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

// A heap block of exactly n bytes (at least one byte is allocated so that the
// pointer is valid; reading it when n is 0 is still caught as an overflow
// of a zero-sized request).
struct exact_buffer {
    explicit exact_buffer(size_t n)
        : size(n), data(static_cast<uint8_t *>(std::malloc(n ? n : 1))) {
        if (data == nullptr) std::abort();
    }
    ~exact_buffer() { std::free(data); }
    exact_buffer(const exact_buffer &) = delete;
    exact_buffer &operator=(const exact_buffer &) = delete;
    size_t size;
    uint8_t *data;
};

struct rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 11);
    }
};

uint32_t le32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Per-channel sample count bounds of IEC 61834 unlocked audio, [dsf][rate].
struct count_range {
    uint32_t min, max;
};
constexpr count_range RANGES[2][3] = {{{1053, 1080}, {1452, 1489}, {1580, 1620}},
                                      {{1264, 1296}, {1742, 1786}, {1896, 1944}}};

int rate_index(uint32_t rate) {
    switch (rate) {
        case 32000:
            return 0;
        case 44100:
            return 1;
        case 48000:
            return 2;
        default:
            return -1;
    }
}

bool documented_code(int32_t c) {
    switch (c) {
        case DVMUX_OK:
        case DVMUX_ERR_SHORT_BUFFER:
        case DVMUX_ERR_CHANNEL_ORDER:
        case DVMUX_ERR_SAMPLE_COUNT:
        case DVMUX_ERR_FORMAT:
        case DVMUX_ERR_SLOT_COUNT:
        case DVMUX_ERR_CHANNELS:
        case DVMUX_ERR_SAMPLE_RATE:
        case DVMUX_ERR_BITS:
        case DVMUX_ERR_SLOT_MAP:
        case DVMUX_ERR_LOCK_MODE:
        case DVMUX_ERR_STRIDE:
            return true;
        default:
            return false;  // DVMUX_ERR_DIF_CHANNEL is never returned by a call
    }
}

// Codes found before the frame walk and before any sample is read.
bool pre_walk_code(int32_t c) {
    return c == DVMUX_ERR_FORMAT || c == DVMUX_ERR_SLOT_COUNT || c == DVMUX_ERR_CHANNELS ||
           c == DVMUX_ERR_SLOT_MAP || c == DVMUX_ERR_STRIDE;
}

// Codes of the per-DIF-channel AAUX tests.
bool aaux_code(int32_t c) {
    return c == DVMUX_ERR_SAMPLE_COUNT || c == DVMUX_ERR_SAMPLE_RATE || c == DVMUX_ERR_BITS ||
           c == DVMUX_ERR_LOCK_MODE;
}

uint8_t channel_number(const uint8_t *block) {
    const uint8_t fsc = (block[1] >> 3) & 1;
    const uint8_t fsp = (block[1] >> 2) & 1;
    return fsp ? fsc : static_cast<uint8_t>(fsc + 2);
}

void set_channel_number(uint8_t *block, uint8_t d) {
    const uint8_t fsc = d & 1;
    const uint8_t fsp = d < 2 ? 1 : 0;
    block[1] = static_cast<uint8_t>((block[1] & 0xF3) | fsc << 3 | fsp << 2);
}

struct channel_block {
    uint32_t offset;
    uint32_t size;
    uint8_t dsf;
};

// The frame walk as the DV layout defines it, on the unmodified frame.
int32_t model_walk(const uint8_t *frame, uint32_t len, std::vector<channel_block> &blocks) {
    uint32_t offset = 0;
    for (uint32_t k = 0;; ++k) {
        if (len - offset < 80) return DVMUX_ERR_SHORT_BUFFER;
        const uint8_t *h = frame + offset;
        if (channel_number(h) != k) return DVMUX_ERR_CHANNEL_ORDER;
        const uint8_t dsf = h[3] >> 7;
        const uint32_t size = dsf ? BLOCK_625 : BLOCK_525;
        if (size > len - offset) return DVMUX_ERR_SHORT_BUFFER;
        blocks.push_back({offset, size, dsf});
        offset += size;
        if (offset >= len) return DVMUX_OK;
    }
}

bool row_has_audio(const dv_mux_settings &s, uint8_t d) {
    for (int slot = 0; slot < 4; ++slot)
        if (s.slot_map[d][slot] == 1) return true;
    return false;
}

bool is_audio_block(uint32_t offset_in_sequence) {
    return offset_in_sequence >= 480 && (offset_in_sequence - 480) % 1280 < 80 &&
           (offset_in_sequence - 480) / 1280 < 9;
}

struct call_view {
    const dv_mux_settings *settings;  // after the call
    uint32_t per_channel;
};

// Checks one audio DIF block of DIF channel d written by the library.
void check_audio_block(const uint8_t *b, uint8_t d, uint8_t dseq, uint8_t dbn, uint8_t dsf,
                       const call_view &call) {
    const uint8_t fsc = d & 1;
    const uint8_t fsp = d < 2 ? 1 : 0;
    if (b[0] != 0x7F) fail("audio block byte 0 (SCT 3, other bits 1)", b[0], d);
    const uint8_t id1 = static_cast<uint8_t>(dseq << 4 | fsc << 3 | fsp << 2 | 3);
    if (b[1] != id1) fail("audio block byte 1 (Dseq, FSC, FSP)", b[1], id1);
    if (b[2] != dbn) fail("audio block DBN", b[2], dbn);

    const bool odd = (dseq & 1) != 0;
    const bool source = odd ? dbn == 0 : dbn == 3;
    const bool control = odd ? dbn == 1 : dbn == 4;
    if (!source && !control) {
        for (int i = 3; i < 8; ++i)
            if (b[i] != 0xFF) fail("block without pack: bytes 3 to 7 not 0xFF", i, b[i]);
        return;
    }
    if (control) {
        if (b[3] != 0x51) fail("source control pack header", b[3], dseq * 16 + dbn);
        return;
    }
    if (b[3] != 0x50) fail("source pack header", b[3], dseq * 16 + dbn);
    const uint8_t fifty_sixty = (b[6] >> 5) & 1;
    if (fifty_sixty != dsf) fail("source pack 50/60 differs from DSF", fifty_sixty, dsf);
    const uint32_t rate = call.settings->sample_rate;
    const int ri = rate_index(rate);
    const uint8_t smp = (b[7] >> 3) & 7;
    const uint8_t qu = b[7] & 7;
    const uint8_t af_size = b[4] & 0x3F;
    if (ri >= 0) {
        static constexpr uint8_t SMP_OF[3] = {2, 1, 0};
        if (smp != SMP_OF[ri]) fail("source pack SMP", smp, ri);
        if (af_size != call.per_channel - RANGES[dsf][ri].min)
            fail("source pack AF_SIZE", af_size, static_cast<long>(call.per_channel));
    }
    const uint8_t want_qu = call.settings->bits_per_sample == 12 ? 1 : 0;
    if (qu != want_qu) fail("source pack QU", qu, want_qu);
}

void check_processed_channel(const uint8_t *before, const uint8_t *after, const channel_block &cb,
                             uint8_t d, const call_view &call) {
    const bool audio = row_has_audio(*call.settings, d);
    const uint8_t *b = before + cb.offset;
    const uint8_t *a = after + cb.offset;
    // Header block: only TF1 (byte 5, bit 8) may change, and it must say
    // whether the library wrote audio.
    for (uint32_t i = 0; i < 80; ++i) {
        const uint8_t mask = i == 5 ? 0x7F : 0xFF;
        if ((a[i] & mask) != (b[i] & mask)) fail("header block byte changed", i, d);
    }
    const uint8_t tf1 = a[5] >> 7;
    if (tf1 != (audio ? 0 : 1)) fail("TF1 does not match the DIF channel's audio", tf1, d);

    const uint32_t sequences = cb.dsf ? 12 : 10;
    for (uint32_t q = 0; q < sequences; ++q) {
        for (uint32_t off = 0; off < SEQUENCE_SIZE; off += 80) {
            const uint32_t pos = q * SEQUENCE_SIZE + off;
            if (pos == 0) continue;  // the header block, checked above
            if (audio && is_audio_block(off)) {
                const uint8_t dbn = static_cast<uint8_t>((off - 480) / 1280);
                check_audio_block(a + pos, d, static_cast<uint8_t>(q), dbn, cb.dsf, call);
            } else if (std::memcmp(a + pos, b + pos, 80) != 0) {
                fail("DIF block outside the audio blocks changed", pos, d);
            }
        }
    }
}

// The audio data of a DIF channel that the call wrote, read back with the
// independent reference reader of the test support: every half carries, at
// each sample index below the per-channel count, the sample of the input
// channel that the slot map puts there (16-bit: the input sample, -32768
// written as -32767; 12-bit: the code the conversion left in the sample
// buffer), and silence after it and in slots without a channel.
void check_audio_data(const uint8_t *block, uint8_t d, uint8_t dsf, const dv_mux_settings &s,
                      const uint8_t *samples_after, uint32_t per_channel) {
    const int bits = s.bits_per_sample;
    const uint32_t rate = s.sample_rate;
    if (rate_index(rate) < 0 || (bits == 12 && rate != 32000)) return;  // no samples placed
    if (bits == 12 && s.sample_stride < 2 * s.channels) return;         // overlapping frames
    // Input channel of each slot, -1 for none: the j-th set entry in
    // row-major order carries input channel j.
    int channel_of[4] = {-1, -1, -1, -1};
    int j = 0;
    for (int row = 0; row < 4; ++row)
        for (int slot = 0; slot < 4; ++slot)
            if (s.slot_map[row][slot] == 1) {
                if (row == d) channel_of[slot] = j;
                ++j;
            }
    auto input = [&](int ch, uint32_t i) -> int16_t {
        if (ch < 0 || i >= per_channel) return 0;
        const size_t at = static_cast<size_t>(i) * static_cast<size_t>(s.sample_stride) +
                          2u * static_cast<unsigned>(ch);
        const auto v = static_cast<int16_t>(samples_after[at] | samples_after[at + 1] << 8);
        return bits == 16 && v == -32768 ? static_cast<int16_t>(-32767) : v;
    };
    for (unsigned half = 0; half < 2; ++half) {
        const dvmux_test::half_samples got = dvmux_test::decode_half(block, dsf, half, rate, bits);
        const int first = channel_of[2 * half];
        const int second = channel_of[2 * half + 1];
        for (uint32_t i = 0; i < got.first.size(); ++i) {
            if (got.first[i] != input(first, i))
                fail("audio data differs from the input", static_cast<long>(half * 10000 + i),
                     got.first[i]);
            if (bits == 12 && got.second[i] != input(second, i))
                fail("12-bit pair member differs from the input",
                     static_cast<long>(half * 10000 + i), got.second[i]);
        }
    }
}

struct params {
    uint8_t video_format;
    uint8_t channels;
    uint32_t sample_rate;
    int32_t bits;
    int32_t stride;
    int32_t stride_floor;
    int32_t auto_slot_map;
    int32_t unlocked;
    int32_t slot_map[4][4];
    uint32_t total_samples;
    uint32_t per_channel;  // as the library will form it, 0 when channels is 0
};

// Decodes the 20-byte header. Near-valid choices take most of each field's
// values; the wild word (bytes 16 to 19) supplies the remaining ones.
params decode_params(const uint8_t *h, uint8_t first_dsf) {
    params p{};
    const uint32_t wild = le32(h + 16);

    switch (h[0] & 7) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
            p.video_format = static_cast<uint8_t>((h[0] & 7) + 1);
            break;
        case 5:
            p.video_format = 0;
            break;
        case 6:
            p.video_format = static_cast<uint8_t>(6 + (h[0] >> 3));
            break;
        default:
            p.video_format = static_cast<uint8_t>((h[0] >> 3) % 5 + 1);
            break;
    }

    switch (h[1] & 7) {
        case 0:
        case 3:
            p.sample_rate = 32000;
            break;
        case 1:
            p.sample_rate = 44100;
            break;
        case 2:
        case 4:
        case 5:
            p.sample_rate = 48000;
            break;
        case 6:
            p.sample_rate = wild;
            break;
        default:
            p.sample_rate = 32000u + (h[1] >> 3);
            break;  // near a real rate
    }

    p.channels = (h[2] & 0x80) ? h[2] : static_cast<uint8_t>(h[2] % 10);

    switch (h[4] & 7) {
        case 1:
        case 5:
            p.bits = 12;
            break;
        case 3:
            p.bits = static_cast<int8_t>(h[4]) >> 3;
            break;
        case 7:
            p.bits = static_cast<int32_t>(wild);
            break;
        default:
            p.bits = 16;
            break;
    }

    const int32_t tight = 2 * p.channels;
    switch (h[3] >> 6) {
        case 0:
            p.stride = tight;
            break;
        case 1:
            p.stride = (h[3] & 31) % 18;
            break;
        case 2:
            p.stride = tight + (h[3] & 7);
            break;
        default:
            p.stride = (h[3] & 32) ? static_cast<int32_t>(wild) : -static_cast<int32_t>(h[3] & 31);
            break;
    }

    const uint8_t flags = h[5];
    p.auto_slot_map = (flags & 1) ? 1 : ((flags & 2) ? 0 : static_cast<int32_t>(0x101));
    switch ((flags >> 2) & 3) {
        case 0:
            p.unlocked = 0;
            break;
        case 1:
            p.unlocked = 1;
            break;
        case 2:
            p.unlocked = 2;
            break;
        default:
            p.unlocked = -1;
            break;
    }
    switch (flags >> 4) {
        case 0:
        case 1:
        case 2:
            p.stride_floor = 0;
            break;
        case 3:
        case 4:
            p.stride_floor = tight;
            break;
        case 5:
            p.stride_floor = p.stride;
            break;
        case 6:
            // Wraps at the top of the range (a wild stride of INT32_MAX).
            p.stride_floor = static_cast<int32_t>(static_cast<uint32_t>(p.stride) + 1u);
            break;
        case 7:
            p.stride_floor = 16;
            break;
        case 8:
            p.stride_floor = 17;
            break;
        case 9:
            p.stride_floor = -5;
            break;
        case 10:
            p.stride_floor = static_cast<int32_t>(wild);
            break;
        default:
            p.stride_floor = 2;
            break;
    }

    // Per-channel count, from the system of the first DIF channel block.
    const int ri = rate_index(p.sample_rate);
    const count_range r = RANGES[first_dsf][ri >= 0 ? ri : 2];
    uint32_t n = 0;
    const uint8_t pick = h[7];
    switch (h[6] >> 5) {
        case 0:
        case 1:  // a locked count
            if (first_dsf) {
                n = ri == 0 ? 1280 : 1920;
            } else {
                n = ri == 0 ? (pick & 1 ? 1068 : 1066) : (pick & 1 ? 1602 : 1600);
            }
            if (ri == 1) n = first_dsf ? 1764 : 1471;
            break;
        case 2:
        case 3:
            n = r.min + pick % (r.max - r.min + 1);
            break;  // unlocked range
        case 4:
            n = (pick & 1) ? r.max + 1 : r.min - 1;
            break;
        case 5:
            n = (pick & 1) ? 1945 : 1944;
            break;
        case 6:
            n = static_cast<uint32_t>((h[6] & 31) << 8 | pick);
            break;
        default:
            n = pick & 3;
            break;
    }
    p.total_samples = n * p.channels;
    switch (h[8] >> 6) {
        case 1:
            p.total_samples += 1 + (h[8] & 7);
            break;  // not a multiple of channels
        case 2:
            if ((h[8] & 0x20) != 0) p.total_samples = wild;
            break;
        default:
            break;
    }
    p.per_channel = p.channels ? p.total_samples / p.channels : 0;

    // Slot map: 16 bits of mask; mode 0 keeps only as many set entries as
    // there are channels, so that the count check passes; entries that are
    // not set take 0 or another value than 1.
    const uint32_t mask = uint32_t{h[9]} | uint32_t{h[10]} << 8;
    const uint8_t map_mode = h[8] & 3;
    int kept = 0;
    for (int i = 0; i < 16; ++i) {
        const bool set = (mask >> i) & 1;
        int32_t v = 0;
        if (set && (map_mode != 0 || kept < p.channels)) {
            v = 1;
            ++kept;
        } else if (map_mode == 2) {
            v = (i & 1) ? -1 : 2;
        } else if (map_mode == 3) {
            v = static_cast<int32_t>(0x100 + i);
        }
        p.slot_map[i / 4][i % 4] = v;
    }
    return p;
}

// Builds the frame: verbatim payload, or DIF channel blocks with well-formed
// header blocks over bytes repeated from the payload.
std::unique_ptr<exact_buffer> build_frame(const uint8_t *h, const uint8_t *payload, size_t plen,
                                          uint8_t &first_dsf) {
    const uint8_t layout = h[11];
    const uint8_t mode = h[12];
    const uint32_t wild = le32(h + 16);
    const bool verbatim = (mode & 3) == 2 && plen >= 80;

    uint32_t nblocks = (layout & 3) + 1u;
    const bool fifth = (layout & 4) != 0;
    uint8_t dsf[5];
    for (uint32_t i = 0; i < 5; ++i)
        dsf[i] = (layout & 0x10) ? ((layout >> (4 + i % 4)) & 1) : ((layout >> 3) & 1);

    int64_t want = 0;
    if (verbatim) {
        want = static_cast<int64_t>(plen);
    } else {
        for (uint32_t i = 0; i < nblocks + (fifth ? 1 : 0); ++i)
            want += dsf[i] ? BLOCK_625 : BLOCK_525;
    }
    const uint32_t last = dsf[nblocks - 1] ? BLOCK_625 : BLOCK_525;
    switch (mode >> 4) {
        case 8:
            want -= 1;
            break;
        case 9:
            want -= 79;
            break;
        case 10:
            want += 40;
            break;
        case 11:
            want += 100;
            break;
        case 12:
            want += 79;
            break;
        case 13:
            want += 80;
            break;
        case 14:
            want = wild % 1000;
            break;
        case 15:
            want -= wild % last;
            break;
        default:
            break;
    }
    const auto len = static_cast<uint32_t>(want < 0 ? 0 : want);

    auto frame = std::make_unique<exact_buffer>(len);
    if (plen == 0) {
        rng g{0x9E3779B97F4A7C15ull ^ wild};
        for (uint32_t i = 0; i < len; i += 4) {
            const uint32_t r = g.next();
            std::memcpy(frame->data + i, &r, len - i < 4 ? len - i : 4);
        }
    } else {
        for (uint32_t i = 0; i < len; i += static_cast<uint32_t>(plen))
            std::memcpy(frame->data + i, payload, len - i < plen ? len - i : plen);
    }

    if (!verbatim) {
        const uint32_t total_blocks = nblocks + (fifth ? 1 : 0);
        const uint32_t wrong = (mode & 3) == 3 ? (mode >> 2) & 3 : 99;
        uint32_t off = 0;
        for (uint32_t i = 0; i <= total_blocks && off + 80 <= len; ++i) {
            uint8_t *hb = frame->data + off;
            hb[0] = static_cast<uint8_t>(0x1F | (hb[0] & 0x10));  // SCT 0: header
            uint8_t d = static_cast<uint8_t>(i < 4 ? i : 0);
            if (i == wrong) d = static_cast<uint8_t>((d + 1 + (mode >> 6)) & 3);
            // After the last whole block, the header of the next DIF channel
            // (the +100 case reaches the "too short" test with a right number).
            set_channel_number(hb, d);
            hb[3] = static_cast<uint8_t>((hb[3] & 0x7F) | dsf[i < 5 ? i : 4] << 7);
            off += dsf[i < 5 ? i : 4] ? BLOCK_625 : BLOCK_525;
        }
    }
    first_dsf = len >= 4 ? frame->data[3] >> 7 : 0;
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < HEADER_SIZE) return 0;
    const uint8_t *h = data;
    const uint8_t *payload = data + HEADER_SIZE;
    const size_t plen = size - HEADER_SIZE;

    uint8_t first_dsf = 0;
    auto frame = build_frame(h, payload, plen, first_dsf);
    const params p = decode_params(h, first_dsf);

    // The sample buffer: exactly (n - 1) * stride + 2 * channels bytes. A
    // stride outside 0 to 17 or a count above 1945 is refused before any
    // sample is read, so the buffer is sized for a clamped value then; an
    // accepted one would overrun it.
    const uint32_t n_alloc = p.per_channel > 1945 ? 1945 : p.per_channel;
    const int32_t stride_alloc = p.stride < 0 ? 0 : (p.stride > 17 ? 17 : p.stride);
    const size_t extent =
        n_alloc
            ? static_cast<size_t>(n_alloc - 1) * static_cast<size_t>(stride_alloc) + 2u * p.channels
            : 0;
    exact_buffer samples(extent);
    {
        rng g{(uint64_t{le32(h)} << 32 | le32(h + 12)) + 1};
        const bool extremes = (h[4] & 0x40) != 0;
        static constexpr uint16_t EXTREME[8] = {0x8000, 0x7FFF, 0x0000, 0x0001,
                                                0xFFFF, 0x8001, 0x0800, 0xF800};
        for (size_t i = 0; i + 1 < extent; i += 2) {
            const uint32_t r = g.next();
            const uint16_t v = extremes ? EXTREME[r & 7] : static_cast<uint16_t>(r);
            samples.data[i] = static_cast<uint8_t>(v);
            samples.data[i + 1] = static_cast<uint8_t>(v >> 8);
        }
        if (extent & 1) samples.data[extent - 1] = static_cast<uint8_t>(g.next());
    }

    exact_buffer settings_buf(sizeof(dv_mux_settings));
    exact_buffer video_buf(sizeof(dv_video_settings));
    {
        rng g{0x5DEECE66Dull ^ le32(h + 4)};
        for (size_t i = 0; i < settings_buf.size; ++i)
            settings_buf.data[i] = static_cast<uint8_t>(g.next());
        for (size_t i = 0; i < video_buf.size; ++i)
            video_buf.data[i] = static_cast<uint8_t>(g.next());
    }
    auto *settings = reinterpret_cast<dv_mux_settings *>(settings_buf.data);
    auto *video = reinterpret_cast<dv_video_settings *>(video_buf.data);
    settings->channels = p.channels;
    settings->sample_rate = p.sample_rate;
    settings->bits_per_sample = p.bits;
    settings->stride_floor = p.stride_floor;
    std::memcpy(settings->slot_map, p.slot_map, sizeof p.slot_map);
    settings->auto_slot_map = p.auto_slot_map;
    settings->unlocked_audio = p.unlocked;
    settings->sample_stride = p.stride;
    video->video_format = p.video_format;

    const std::vector<uint8_t> frame_before(frame->data, frame->data + frame->size);
    const std::vector<uint8_t> samples_before(samples.data, samples.data + samples.size);
    const std::vector<uint8_t> settings_before(settings_buf.data,
                                               settings_buf.data + settings_buf.size);
    const std::vector<uint8_t> video_before(video_buf.data, video_buf.data + video_buf.size);

    const int32_t code = dv_muxaudio(frame->data, static_cast<uint32_t>(frame->size), samples.data,
                                     p.total_samples, settings, video);

    // The code.
    if (!documented_code(code)) fail("undocumented return code", code);
    std::vector<channel_block> blocks;
    const int32_t walk =
        model_walk(frame_before.data(), static_cast<uint32_t>(frame->size), blocks);
    if ((code == DVMUX_OK || code == DVMUX_ERR_SHORT_BUFFER || code == DVMUX_ERR_CHANNEL_ORDER) &&
        code != walk)
        fail("walk code differs from the frame's layout", code, walk);

    // FUZZ_MUX_VERBOSE=1 prints each call's code, to see where seeds lead.
    static const bool verbose = std::getenv("FUZZ_MUX_VERBOSE") != nullptr;
    if (verbose)
        std::fprintf(stderr, "code %d: format %u rate %u channels %u bits %d n %u frame %zu\n",
                     code, p.video_format, p.sample_rate, p.channels, p.bits, p.per_channel,
                     frame->size);

    // Refusals found before the frame walk, and before any sample is read:
    // the parameter checks, and the sample count tests of the call itself.
    const bool before_walk =
        pre_walk_code(code) || (code == DVMUX_ERR_SAMPLE_COUNT && p.channels != 0 &&
                                (p.total_samples % p.channels != 0 || p.per_channel > 1944));

    // The records.
    if (std::memcmp(video_buf.data, video_before.data(), video_buf.size) != 0)
        fail("video record changed");
    for (size_t i = 0; i < settings_buf.size; ++i) {
        if (settings_buf.data[i] == settings_before[i]) continue;
        const bool in_map = i >= offsetof(dv_mux_settings, slot_map) &&
                            i < offsetof(dv_mux_settings, slot_map) + sizeof settings->slot_map;
        if (!in_map) fail("settings byte outside slot_map changed", static_cast<long>(i));
        if (p.auto_slot_map != 1)
            fail("slot_map changed without auto_slot_map", static_cast<long>(i));
        if (code == DVMUX_ERR_CHANNELS || code == DVMUX_ERR_STRIDE || code == DVMUX_ERR_FORMAT)
            fail("slot_map filled although the call ended before the fill", code);
    }

    // The sample buffer.
    const bool converted = p.bits == 12;
    for (size_t i = 0; i < samples.size; ++i) {
        if (samples.data[i] == samples_before[i]) continue;
        if (!converted) fail("sample buffer changed in a 16-bit call", static_cast<long>(i));
        if (before_walk) fail("samples converted before a parameter refusal", code);
        if (p.stride <= 0) fail("samples converted with a refused stride", p.stride);
        const size_t in_frame = i % static_cast<size_t>(p.stride);
        if (in_frame >= 2u * p.channels)
            fail("byte between sample frames changed", static_cast<long>(i));
    }
    if (converted && !before_walk && p.stride >= 2 * p.channels) {
        // The call reached the conversion: every sample is a 12-bit code
        // (overlapping sample frames, which a low stride_floor admits, are
        // converted more than once and are left out).
        for (uint32_t f = 0; f < p.per_channel; ++f) {
            for (uint32_t c = 0; c < p.channels; ++c) {
                const size_t at = static_cast<size_t>(f) * static_cast<size_t>(p.stride) + 2u * c;
                const auto v = static_cast<int16_t>(samples.data[at] | samples.data[at + 1] << 8);
                if (v < -2047 || v > 2047) fail("converted sample is not a 12-bit code", v, f);
            }
        }
    }

    // The frame: a prefix of the walk's DIF channels is processed, the rest
    // and everything after them is untouched.
    const call_view call{settings, p.per_channel};
    size_t processed = 0;
    if (!before_walk) {
        for (; processed < blocks.size(); ++processed) {
            const channel_block &cb = blocks[processed];
            const uint8_t d = static_cast<uint8_t>(processed);
            // An AAUX refusal comes from a DIF channel that carries audio and
            // leaves it untouched.
            if (aaux_code(code) && row_has_audio(*settings, d) &&
                std::memcmp(frame->data + cb.offset, frame_before.data() + cb.offset, cb.size) == 0)
                break;
            check_processed_channel(frame_before.data(), frame->data, cb, d, call);
            if (row_has_audio(*settings, d))
                check_audio_data(frame->data + cb.offset, d, cb.dsf, *settings, samples.data,
                                 p.per_channel);
        }
    }
    if ((code == DVMUX_OK || code == DVMUX_ERR_SHORT_BUFFER || code == DVMUX_ERR_CHANNEL_ORDER) &&
        processed != blocks.size())
        fail("the walk ended early", static_cast<long>(processed),
             static_cast<long>(blocks.size()));
    if (aaux_code(code) && !before_walk && processed == blocks.size())
        fail("an AAUX refusal without a refusing DIF channel", code);
    const size_t untouched_from =
        processed ? blocks[processed - 1].offset + blocks[processed - 1].size : 0;
    if (frame->size > untouched_from &&
        std::memcmp(frame->data + untouched_from, frame_before.data() + untouched_from,
                    frame->size - untouched_from) != 0)
        fail("frame changed beyond the processed DIF channels", code, static_cast<long>(processed));
    return 0;
}
