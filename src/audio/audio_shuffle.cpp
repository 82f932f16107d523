#include "audio/audio_shuffle.h"

#include <bit>
#include <cstring>

#include "api/working_record.h"
#include "audio/shuffle_tables.h"
#include "dif/audio_block_writer.h"

namespace dvmux {
namespace {

constexpr uint32_t BLOCKS_PER_SEQUENCE = AUDIO_BLOCKS_PER_SEQUENCE;
constexpr uint32_t SEQUENCE_IMAGE = BLOCKS_PER_SEQUENCE * AUDIO_DATA_SIZE;

// Offset in the flat audio image of the first byte that entry e places.
inline uint32_t image_offset(const shuffle_entry &e, uint8_t pos) {
    return (static_cast<uint32_t>(e.seq) * BLOCKS_PER_SEQUENCE + e.block) * AUDIO_DATA_SIZE + pos -
           AUDIO_DATA_OFFSET;
}

// Two bytes, most significant first, as one store.
inline void store_msb_first(uint8_t *out, uint8_t high, uint8_t low) {
    if constexpr (std::endian::native == std::endian::little) {
        const auto v = static_cast<uint16_t>((low << 8) | high);
        std::memcpy(out, &v, 2);
    } else {
        out[0] = high;
        out[1] = low;
    }
}

// Sample indexes n to n + P - 1 (P = 9 h: 45 at 525/60, 54 at 625/50) share
// one byte position, one index per audio block of the half. So the 16-bit
// packing writes bytes 0 to 2 (span / P) - 1 of every block of the used
// sequences, and at 44.1 kHz two more bytes in a few blocks; the rest of each
// block must read as silence, and since the audio image is not zeroed as a
// whole, it is cleared here before the walk.
void clear_unwritten_tails(uint8_t *__restrict image, uint32_t span, uint32_t h) {
    const uint32_t per_block = 2 * (span / (BLOCKS_PER_SEQUENCE * h));
    if (per_block >= AUDIO_DATA_SIZE) {
        return;
    }
    for (uint32_t b = 0; b < 2 * h * BLOCKS_PER_SEQUENCE; ++b) {
        std::memset(image + b * AUDIO_DATA_SIZE + per_block, 0, AUDIO_DATA_SIZE - per_block);
    }
}

void shuffle_linear16(const shuffle_entry *__restrict table, uint32_t span, uint32_t h,
                      channel_work &w) {
    uint8_t *__restrict image = reinterpret_cast<uint8_t *>(&w.audio_image);
    const uint8_t *__restrict low0 = w.sample_planes[0][0];
    const uint8_t *__restrict high0 = w.sample_planes[0][1];
    const uint8_t *__restrict low2 = w.sample_planes[2][0];
    const uint8_t *__restrict high2 = w.sample_planes[2][1];
    const uint32_t second = h * SEQUENCE_IMAGE;
    clear_unwritten_tails(image, span, h);
    for (uint32_t n = 0; n < span; ++n) {
        const uint32_t at = image_offset(table[n], table[n].pos16);
        store_msb_first(image + at, high0[n], low0[n]);
        store_msb_first(image + at + second, high2[n], low2[n]);
    }
}

// Three bytes for the 12-bit pair (X, Y): X bits 11-4, Y bits 11-4, then
// X bits 3-0 above Y bits 3-0.
inline void pack_pair12(uint8_t *out, uint8_t x_low, uint8_t x_high, uint8_t y_low,
                        uint8_t y_high) {
    out[0] = static_cast<uint8_t>(((x_high & 0x0F) << 4) | (x_low >> 4));
    out[1] = static_cast<uint8_t>(((y_high & 0x0F) << 4) | (y_low >> 4));
    out[2] = static_cast<uint8_t>(((x_low & 0x0F) << 4) | (y_low & 0x0F));
}

// At 32 kHz, the one rate of the 12-bit mode, the pairs fill all 72 bytes
// of every block of the used sequences.
void shuffle_nonlinear12(const shuffle_entry *__restrict table, uint32_t span, uint32_t h,
                         channel_work &w) {
    uint8_t *__restrict image = reinterpret_cast<uint8_t *>(&w.audio_image);
    const uint8_t *__restrict p0[2] = {w.sample_planes[0][0], w.sample_planes[0][1]};
    const uint8_t *__restrict p1[2] = {w.sample_planes[1][0], w.sample_planes[1][1]};
    const uint8_t *__restrict p2[2] = {w.sample_planes[2][0], w.sample_planes[2][1]};
    const uint8_t *__restrict p3[2] = {w.sample_planes[3][0], w.sample_planes[3][1]};
    const uint32_t second = h * SEQUENCE_IMAGE;
    for (uint32_t n = 0; n < span; ++n) {
        const uint32_t at = image_offset(table[n], table[n].pos12);
        pack_pair12(image + at, p0[0][n], p0[1][n], p1[0][n], p1[1][n]);
        pack_pair12(image + at + second, p2[0][n], p2[1][n], p3[0][n], p3[1][n]);
    }
}

}  // namespace

uint32_t shuffle_span(uint8_t dsf, uint32_t sample_rate) {
    const rate_facts *rate = rate_of(system_of(dsf), sample_rate);
    return rate != nullptr ? rate->maximum : 0;
}

void shuffle_audio(uint8_t dsf, uint32_t sample_rate, int32_t bits_per_sample, channel_work &work) {
    const uint32_t span = shuffle_span(dsf, sample_rate);
    if (span == 0) {
        return;
    }
    const shuffle_entry *table = dsf != 0 ? shuffle_table_625 : shuffle_table_525;
    const uint32_t h = system_of(dsf).half_sequences;
    if (bits_per_sample == 12) {
        // Pairs fit the 72 data bytes of a block only at 32 kHz, the one
        // rate of the 12-bit mode; the AAUX tests refuse every other.
        if (sample_rate == 32000) {
            shuffle_nonlinear12(table, span, h, work);
        }
    } else {
        shuffle_linear16(table, span, h, work);
    }
}

}  // namespace dvmux
