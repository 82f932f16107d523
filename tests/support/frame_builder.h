// Test frames: DIF channel blocks of 525/60 (10 DIF sequences of 12000 bytes)
// and 625/50 (12), whose header blocks carry chosen FSC, FSP and DSF and
// whose every other byte holds a deterministic pattern of its offset in the
// frame, so that a test can tell exactly which bytes a call changed; and
// blank frames, laid out as a DV frame without audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace dvmux_test {

constexpr std::size_t DIF_BLOCK_BYTES = 80;
constexpr std::size_t SEQUENCE_BYTES = 12000;
constexpr std::size_t AUDIO_BLOCKS_PER_SEQUENCE = 9;

// DSF 0: 525/60, 10 DIF sequences; DSF 1: 625/50, 12.
constexpr std::size_t sequences_per_channel(uint8_t dsf) { return dsf != 0 ? 12 : 10; }
constexpr std::size_t channel_block_bytes(uint8_t dsf) {
    return sequences_per_channel(dsf) * SEQUENCE_BYTES;
}

// The byte a freshly built frame holds at `offset` outside the header
// fields: a hash of the offset.
uint8_t pattern_byte(std::size_t offset);

// FSC and FSP that give DIF channel number d (0 to 3): 0 -> (0,1),
// 1 -> (1,1), 2 -> (0,0), 3 -> (1,0).
struct fsc_fsp {
    uint8_t fsc;
    uint8_t fsp;
};
fsc_fsp fsc_fsp_of(uint8_t d);

// Writes FSC (byte 1 bit 4), FSP (byte 1 bit 3) and DSF (byte 3 bit 8) of
// a header block; every other bit keeps its value.
void set_header_fields(uint8_t *header, uint8_t fsc, uint8_t fsp, uint8_t dsf);

// Writes FSC and FSP of DIF channel number d (byte 1 bits 4 and 3, which
// every DIF block's identifier carries) into one DIF block.
void set_dif_channel(uint8_t *block, uint8_t d);

// Writes APT (byte 4, bits 3..1) and AP1..AP3 (bytes 5..7, bits 3..1) of a
// header block: 0 marks IEC 61834 consumer DV, 1 SMPTE 314M / 370M.
void set_application_ids(uint8_t *header, uint8_t value);

// One DIF channel block filled with the pattern as if it began at
// `frame_offset` of a frame, with the given header fields. Blocks built with
// consecutive offsets and concatenated equal a frame built in one go.
std::vector<uint8_t> build_channel_block(uint8_t dsf, uint8_t fsc, uint8_t fsp,
                                         std::size_t frame_offset);

// A frame of DIF channel blocks of one system carrying the given DIF channel
// numbers in this order (any list, to build wrong orders).
std::vector<uint8_t> build_frame(uint8_t dsf, std::initializer_list<uint8_t> numbers);
std::vector<uint8_t> build_frame(uint8_t dsf, std::span<const uint8_t> numbers);
// A frame of DIF channels 0 to count - 1.
std::vector<uint8_t> build_frame(uint8_t dsf, unsigned count);

// A frame of `dif_channels` DIF channel blocks (numbers 0, 1, ...) of one
// system: every DIF block has its identifier (header, subcode, VAUX, audio,
// video in their places), the header blocks carry DSF and APT and TF1 = 1,
// and every other byte holds 0xFF, as in a frame without audio.
std::vector<uint8_t> blank_frame(uint8_t dsf, unsigned dif_channels, uint8_t apt = 0);

// Offset within a DIF channel block of audio block k (0 to 8) of DIF
// sequence q: audio block k is DIF block 6 + 16k of its sequence.
constexpr std::size_t audio_block_in_channel(std::size_t q, std::size_t k) {
    return SEQUENCE_BYTES * q + DIF_BLOCK_BYTES * (6 + 16 * k);
}
// Offset within a frame of equal-sized DIF channel blocks of audio block k
// of sequence q of the d-th DIF channel block.
constexpr std::size_t audio_block_offset(uint8_t dsf, std::size_t d, std::size_t q, std::size_t k) {
    return d * channel_block_bytes(dsf) + audio_block_in_channel(q, k);
}

// Whether byte `offset` of a frame of equal-sized DIF channel blocks lies
// inside an audio DIF block.
bool in_audio_block(uint8_t dsf, std::size_t offset);

// Offset of the byte holding TF1 (bit 8 of byte 5 of the header block) of
// the d-th DIF channel block.
constexpr std::size_t tf1_byte_offset(uint8_t dsf, std::size_t d) {
    return d * channel_block_bytes(dsf) + 5;
}
constexpr uint8_t TF1_BIT = 0x80;

// The first offset where `after` differs from `before` in a byte or bit a
// call may not change, or -1 when there is none. Allowed changes: any byte
// of the audio blocks of the DIF channel blocks whose bit is set in
// `rewritten` (bit d for the d-th block), and the TF1 bit of the blocks set
// in `tf1`. Frames of equal-sized DIF channel blocks.
std::ptrdiff_t first_forbidden_change(std::span<const uint8_t> before,
                                      std::span<const uint8_t> after, uint8_t dsf,
                                      unsigned rewritten, unsigned tf1);

}  // namespace dvmux_test
