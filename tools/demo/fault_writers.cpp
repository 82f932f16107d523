/*
 * Damages a DIF channel block in place, after its audio and packs have been written. apply_fault
 * picks a writer by the kind of fault; the writers for samples and packs walk the DIF sequences,
 * skip those the choice leaves out and count what they altered. Both sample faults share one path,
 * from value to byte pattern to filled audio blocks. The pack writers first look for the header
 * they expect, so the order of faults on one block matters: a source pack already removed can no
 * longer take a new AF_SIZE.
 */
#include "demo/fault_writers.h"

#include <cstring>

namespace dvtool {
namespace {

// Fills bytes 8 to 79 of every audio block of the chosen sequences with a
// repeating pattern of `len` bytes.
unsigned fill_audio_data(uint8_t *dif_channel, uint8_t dsf, const uint8_t *pattern, size_t len,
                         sequence_choice s) {
    unsigned blocks = 0;
    for (unsigned q = 0; q < dif_sequences(dsf); ++q) {
        if (!sequence_chosen(s, q)) continue;
        for (unsigned k = 0; k < 9; ++k, ++blocks) {
            uint8_t *data = dif_channel + audio_block_at(q, k) + 8;
            // The 72 data bytes hold a whole number of either pattern, 36 two-byte samples or 24
            // three-byte pairs, so no block ends inside a sample.
            for (size_t i = 0; i < 72; ++i) data[i] = pattern[i % len];
        }
    }
    return blocks;
}

// A sample as its bytes in the frame: 16 bits most significant byte first,
// or a 12-bit pair of the same code in three bytes (bits 11..4 of each
// member, then the low four bits of both).
size_t sample_pattern(bool twelve_bit, int32_t value, uint8_t out[3]) {
    const uint32_t v = static_cast<uint32_t>(value);
    if (!twelve_bit) {
        out[0] = static_cast<uint8_t>(v >> 8);
        out[1] = static_cast<uint8_t>(v);
        return 2;
    }
    // The 12-bit error code 0x800 becomes 80 80 00, and 0x555 becomes 55 55 55.
    const uint8_t hi = static_cast<uint8_t>(v >> 4), lo = static_cast<uint8_t>(v & 0x0F);
    out[0] = out[1] = hi;
    out[2] = static_cast<uint8_t>(lo << 4 | lo);
    return 3;
}

}  // namespace

bool sequence_chosen(sequence_choice s, unsigned q) {
    // With a choice other than all or odd, both comparisons must be false, which selects sequences
    // 0, 2, 4 and so on.
    return s == sequence_choice::all || (s == sequence_choice::odd) == (q % 2 == 1);
}

unsigned write_error_code(uint8_t *dif_channel, uint8_t dsf, bool twelve_bit, sequence_choice s) {
    return write_repeated_value(dif_channel, dsf, twelve_bit, twelve_bit ? 0x800 : 0x8000, s);
}

unsigned write_repeated_value(uint8_t *dif_channel, uint8_t dsf, bool twelve_bit, int32_t value,
                              sequence_choice s) {
    uint8_t pattern[3];
    const size_t len = sample_pattern(twelve_bit, value, pattern);
    return fill_audio_data(dif_channel, dsf, pattern, len, s);
}

unsigned remove_aaux_pack(uint8_t *dif_channel, uint8_t dsf, uint8_t header, sequence_choice s) {
    unsigned removed = 0;
    for (unsigned q = 0; q < dif_sequences(dsf); ++q) {
        if (!sequence_chosen(s, q)) continue;
        // The low bit of the header picks the pack's place, 0 for 0x50 and 1 for 0x51; the 3 steps
        // over the block's ID bytes.
        uint8_t *pack = dif_channel + audio_block_at(q, aaux_pack_block(q, header & 1u)) + 3;
        if (pack[0] != header) continue;
        std::memset(pack, 0xFF, 5);
        ++removed;
    }
    return removed;
}

unsigned write_af_size(uint8_t *dif_channel, uint8_t dsf, uint8_t af_size, sequence_choice s) {
    unsigned changed = 0;
    for (unsigned q = 0; q < dif_sequences(dsf); ++q) {
        if (!sequence_chosen(s, q)) continue;
        uint8_t *pack = dif_channel + audio_block_at(q, aaux_pack_block(q, 0)) + 3;
        if (pack[0] != 0x50) continue;
        // The top two bits of the byte are not part of AF_SIZE and keep their value.
        pack[1] = static_cast<uint8_t>((pack[1] & 0xC0) | (af_size & 0x3F));
        ++changed;
    }
    return changed;
}

unsigned tf1_of(const uint8_t *dif_channel) { return dif_channel[5] >> 7; }

void set_tf1(uint8_t *dif_channel, unsigned tf1) {
    dif_channel[5] = static_cast<uint8_t>((dif_channel[5] & 0x7F) | (tf1 ? 0x80 : 0));
}

unsigned apply_fault(const fault_spec &f, uint8_t *dif_channel, uint8_t dsf, const audio_mode &m,
                     uint32_t claim) {
    switch (f.kind) {
        case fault_kind::error_code:
            return write_error_code(dif_channel, dsf, m.twelve_bit, f.sequences);
        case fault_kind::repeated_value:
            return write_repeated_value(dif_channel, dsf, m.twelve_bit,
                                        f.value.value_or(m.twelve_bit ? 0x555 : 0x5555),
                                        f.sequences);
        case fault_kind::no_source_pack:
            return remove_aaux_pack(dif_channel, dsf, 0x50, f.sequences);
        case fault_kind::no_control_pack:
            return remove_aaux_pack(dif_channel, dsf, 0x51, f.sequences);
        case fault_kind::af_size:
            // The difference is unsigned and ends up in six bits, so the claim must lie from the
            // minimum to 63 above it.
            return write_af_size(dif_channel, dsf,
                                 static_cast<uint8_t>(claim - min_samples(dsf, m.rate)),
                                 f.sequences);
        case fault_kind::tf1:
            break;
    }
    // Only the tf1 fault gets here. It inverts the flag rather than setting it, so it works on DIF
    // channels with and without audio.
    set_tf1(dif_channel, !tf1_of(dif_channel));
    return 1;
}

}  // namespace dvtool
