#include "audio/audio_shuffle.h"

#include "api/working_record.h"
#include "audio/shuffle_tables.h"
#include "dif/audio_block_writer.h"

namespace dvmux {
namespace {

void shuffle_linear16(const shuffle_entry *table, uint32_t span, uint32_t h, channel_work &w) {
    const uint8_t *low0 = w.sample_planes[0][0];
    const uint8_t *high0 = w.sample_planes[0][1];
    const uint8_t *low2 = w.sample_planes[2][0];
    const uint8_t *high2 = w.sample_planes[2][1];
    for (uint32_t n = 0; n < span; ++n) {
        const shuffle_entry e = table[n];
        const uint32_t at = e.pos16 - AUDIO_DATA_OFFSET;
        uint8_t *first = w.audio_image[e.seq][e.block];
        uint8_t *second = w.audio_image[e.seq + h][e.block];
        first[at] = high0[n];
        first[at + 1] = low0[n];
        second[at] = high2[n];
        second[at + 1] = low2[n];
    }
}

// Three bytes for the 12-bit pair (X, Y): X bits 11-4, Y bits 11-4, then
// X bits 3-0 above Y bits 3-0.
void pack_pair12(uint8_t *out, const uint8_t *plane_x[2], const uint8_t *plane_y[2], uint32_t n) {
    const uint8_t x_low = plane_x[0][n];
    const uint8_t x_high = plane_x[1][n];
    const uint8_t y_low = plane_y[0][n];
    const uint8_t y_high = plane_y[1][n];
    out[0] = static_cast<uint8_t>(((x_high & 0x0F) << 4) | (x_low >> 4));
    out[1] = static_cast<uint8_t>(((y_high & 0x0F) << 4) | (y_low >> 4));
    out[2] = static_cast<uint8_t>(((x_low & 0x0F) << 4) | (y_low & 0x0F));
}

void shuffle_nonlinear12(const shuffle_entry *table, uint32_t span, uint32_t h, channel_work &w) {
    const uint8_t *slot0[2] = {w.sample_planes[0][0], w.sample_planes[0][1]};
    const uint8_t *slot1[2] = {w.sample_planes[1][0], w.sample_planes[1][1]};
    const uint8_t *slot2[2] = {w.sample_planes[2][0], w.sample_planes[2][1]};
    const uint8_t *slot3[2] = {w.sample_planes[3][0], w.sample_planes[3][1]};
    for (uint32_t n = 0; n < span; ++n) {
        const shuffle_entry e = table[n];
        const uint32_t at = e.pos12 - AUDIO_DATA_OFFSET;
        pack_pair12(&w.audio_image[e.seq][e.block][at], slot0, slot1, n);
        pack_pair12(&w.audio_image[e.seq + h][e.block][at], slot2, slot3, n);
    }
}

}  // namespace

uint32_t shuffle_span(uint8_t dsf, uint32_t sample_rate) {
    switch (sample_rate) {
        case 32000:
            return dsf != 0 ? 1296 : 1080;
        case 44100:
            return dsf != 0 ? 1786 : 1489;
        case 48000:
            return dsf != 0 ? 1944 : 1620;
        default:
            return 0;
    }
}

void shuffle_audio(uint8_t dsf, uint32_t sample_rate, int32_t bits_per_sample, channel_work &work) {
    const uint32_t span = shuffle_span(dsf, sample_rate);
    if (span == 0) {
        return;
    }
    const shuffle_entry *table = dsf != 0 ? shuffle_table_625 : shuffle_table_525;
    const uint32_t h = second_half_of(dsf);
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
