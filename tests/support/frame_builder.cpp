/*
 * Makes synthetic DV frames and checks which bytes of a frame have changed. Pattern frames are
 * joined from channel blocks, each filled by its offset in the whole frame and then stamped with
 * header fields; the build_frame() overloads all end in the one taking a span. Blank frames
 * instead get an identifier in every DIF block. The change check relies on the same block layout
 * that blank frames are built with.
 */
#include "frame_builder.h"

namespace dvmux_test {

uint8_t pattern_byte(std::size_t offset) {
    // A small integer hash; neighbouring offsets get unrelated bytes, so a
    // byte moved or left over from another place shows.
    auto x = static_cast<uint32_t>(offset) * 0x9E3779B1u + 0x7F4A7C15u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    // Multiplication carries low bits upwards, so the top byte is influenced by the whole offset.
    // The offset is first cut to 32 bits.
    return static_cast<uint8_t>(x >> 24);
}

fsc_fsp fsc_fsp_of(uint8_t d) {
    switch (d) {
        case 0:
            return {0, 1};
        case 1:
            return {1, 1};
        case 2:
            return {0, 0};
        // Covers 3 and also any larger number, which therefore gets the same pair as 3.
        default:
            return {1, 0};
    }
}

// The lowest bit of each argument is what gets written. Pass DSF as 0 or 1: channel_block_bytes()
// takes any nonzero value as 625/50, but a 2 would be written here as 0. With FSC 1 and FSP 0, a
// byte 1 of 0xF0 becomes 0xF8.
void set_header_fields(uint8_t *header, uint8_t fsc, uint8_t fsp, uint8_t dsf) {
    header[1] = static_cast<uint8_t>((header[1] & ~0x0Cu) | ((fsc & 1u) << 3) | ((fsp & 1u) << 2));
    header[3] = static_cast<uint8_t>((header[3] & 0x7Fu) | ((dsf & 1u) << 7));
}

// Changes a single 80-byte block; renumbering a whole channel takes one call per DIF block.
void set_dif_channel(uint8_t *block, uint8_t d) {
    const fsc_fsp f = fsc_fsp_of(d);
    block[1] =
        static_cast<uint8_t>((block[1] & ~0x0Cu) | ((f.fsc & 1u) << 3) | ((f.fsp & 1u) << 2));
}

void set_application_ids(uint8_t *header, uint8_t value) {
    for (int i = 4; i <= 7; ++i) {
        header[i] = static_cast<uint8_t>((header[i] & ~0x07u) | (value & 0x07u));
    }
}

std::vector<uint8_t> build_channel_block(uint8_t dsf, uint8_t fsc, uint8_t fsp,
                                         std::size_t frame_offset) {
    std::vector<uint8_t> block(channel_block_bytes(dsf));
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = pattern_byte(frame_offset + i);
    }
    // Has to follow the fill, which would overwrite the fields. Just the header of the first
    // sequence is stamped; the headers of later sequences keep pattern bytes.
    set_header_fields(block.data(), fsc, fsp, dsf);
    return block;
}

std::vector<uint8_t> build_frame(uint8_t dsf, std::span<const uint8_t> numbers) {
    std::vector<uint8_t> frame;
    frame.reserve(numbers.size() * channel_block_bytes(dsf));
    for (const uint8_t d : numbers) {
        const fsc_fsp f = fsc_fsp_of(d);
        // The size so far is the offset of the next block: 0, 120000, 240000 at 525/60. Equal
        // positions in two channels thus draw on different pattern offsets.
        const auto block = build_channel_block(dsf, f.fsc, f.fsp, frame.size());
        frame.insert(frame.end(), block.begin(), block.end());
    }
    return frame;
}

std::vector<uint8_t> build_frame(uint8_t dsf, std::initializer_list<uint8_t> numbers) {
    return build_frame(dsf, std::span<const uint8_t>(numbers.begin(), numbers.size()));
}

std::vector<uint8_t> build_frame(uint8_t dsf, unsigned count) {
    std::vector<uint8_t> numbers;
    for (unsigned d = 0; d < count; ++d) {
        numbers.push_back(static_cast<uint8_t>(d));
    }
    return build_frame(dsf, std::span<const uint8_t>(numbers));
}

std::vector<uint8_t> blank_frame(uint8_t dsf, unsigned dif_channels, uint8_t apt) {
    const std::size_t seqs = sequences_per_channel(dsf);
    const std::size_t channel_bytes = channel_block_bytes(dsf);
    std::vector<uint8_t> f(channel_bytes * dif_channels, 0xFF);
    for (unsigned d = 0; d < dif_channels; ++d) {
        // For channels 0 to 3 these two lines give the same pairs as fsc_fsp_of().
        const uint8_t fsc = d & 1u;
        const uint8_t fsp = d < 2 ? 1 : 0;
        for (std::size_t q = 0; q < seqs; ++q) {
            uint8_t *seq = f.data() + d * channel_bytes + q * SEQUENCE_BYTES;
            for (unsigned b = 0; b < 150; ++b) {
                // Block 0 header, 1-2 subcode, 3-5 VAUX; from block 6 on,
                // every sixteenth is audio and the rest video.
                uint8_t sct = 4, dbn = 0;
                if (b == 0) {
                    sct = 0;
                } else if (b < 3) {
                    sct = 1, dbn = static_cast<uint8_t>(b - 1);
                } else if (b < 6) {
                    sct = 2, dbn = static_cast<uint8_t>(b - 3);
                } else if ((b - 6) % 16 == 0) {
                    sct = 3, dbn = static_cast<uint8_t>((b - 6) / 16);
                } else {
                    // Subtracts the seven blocks up to the first audio block and each later audio
                    // block passed. Block 21 is video 14, block 22 is audio 1, block 23 is video
                    // 23 - 7 - 1 = 15, and the last, block 149, is video 134.
                    dbn = static_cast<uint8_t>(b - 7 - (b - 6) / 16);
                }
                uint8_t *blk = seq + DIF_BLOCK_BYTES * b;
                blk[0] = static_cast<uint8_t>((sct << 5) | 0x1F);
                // The sequence number, at most 11, fits the upper four bits. Sequence 11 with FSC
                // 1 and FSP 0 gives 0xBB.
                blk[1] = static_cast<uint8_t>((q << 4) | (fsc << 3) | (fsp << 2) | 3);
                blk[2] = dbn;
            }
            // Header block: DSF in byte 3 bit 8, APT in byte 4 bits 3-1,
            // TF1 (byte 5 bit 8) set: no audio yet.
            seq[3] = static_cast<uint8_t>(dsf ? 0xFF : 0x7F);
            // The upper five bits are already ones, so just the low three bits of apt show: 1
            // gives 0xF9.
            seq[4] = static_cast<uint8_t>(0xF8 | apt);
            seq[5] = static_cast<uint8_t>(0xF8 | apt);
            seq[6] = static_cast<uint8_t>(0xF8 | apt);
            seq[7] = static_cast<uint8_t>(0xF8 | apt);
        }
    }
    return f;
}

bool in_audio_block(uint8_t dsf, std::size_t offset) {
    const std::size_t in_sequence = offset % channel_block_bytes(dsf) % SEQUENCE_BYTES;
    const std::size_t block = in_sequence / DIF_BLOCK_BYTES;  // 0 to 149
    // The first test keeps the unsigned subtraction from wrapping. Offset 1760 is in block 22, and
    // 22 - 6 = 16 makes it audio block 1. The block's three identifier bytes count as audio too.
    return block >= 6 && (block - 6) % 16 == 0 && (block - 6) / 16 < AUDIO_BLOCKS_PER_SEQUENCE;
}

std::ptrdiff_t first_forbidden_change(std::span<const uint8_t> before,
                                      std::span<const uint8_t> after, uint8_t dsf,
                                      unsigned rewritten, unsigned tf1) {
    if (before.size() != after.size()) {
        // Frames of different sizes are not compared; the result reads like a forbidden change at
        // byte 0.
        return 0;
    }
    const std::size_t size = channel_block_bytes(dsf);
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::size_t d = i / size;
        const std::size_t in_block = i % size;
        uint8_t may_change = 0;
        // Blocks from the fifth on may not change at all, whatever the masks say. A mask of 5
        // frees the audio of blocks 0 and 2.
        if (d < 4 && (rewritten >> d & 1u) != 0 && in_audio_block(dsf, i)) {
            may_change = 0xFF;
        }
        if (d < 4 && (tf1 >> d & 1u) != 0 && in_block == 5) {
            may_change = static_cast<uint8_t>(may_change | TF1_BIT);
        }
        // The XOR leaves the changed bits. Where TF1 is allowed, 0xFF to 0x7F passes, but 0xFF to
        // 0x7E differs in 0x81 and is reported for its lowest bit.
        if (((before[i] ^ after[i]) & ~may_change) != 0) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

}  // namespace dvmux_test
