// An independent reader of the audio that a DV frame carries, written from
// the IEC 61834 audio shuffling rule itself: the library's tables and
// functions are not used, so a test that reads samples back through it
// checks the library against the format, not against itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dvmux_test {

// Where sample index n of the first half of a DIF channel lies: DIF sequence,
// audio block (DBN) and byte within the 80-byte block of its first byte.
// S = 5 sequences per half at 525/60 (DSF 0), 6 at 625/50 (DSF 1). The second
// half's sample n lies at sequence + 5 (525/60) or + 6 (625/50), same block
// and byte. Worked from the block side of the rule (each block carries one
// column of the index matrix; see the source); tests/unit checks it against
// positions worked out by hand.
struct sample_position {
    unsigned sequence;
    unsigned block;
    unsigned byte;
};
sample_position reference_position(uint8_t dsf, unsigned n, int bits_per_sample);

// The most samples per channel that a frame of the system and rate carries,
// which is how many sample indexes each half holds: 1080, 1489, 1620 at
// 525/60 and 1296, 1786, 1944 at 625/50 for 32000, 44100, 48000 Hz; 0 for
// any other rate.
unsigned samples_per_half(uint8_t dsf, uint32_t sample_rate);

// The samples of one half (0 or 1) of the DIF channel block that starts at
// `channel_block`, index by index. 16-bit: `first` holds the samples (most
// significant byte first in the frame), `second` is empty. 12-bit: the
// pairs, `first` the X member and `second` the Y member, each as its 12-bit
// code sign-extended. Only 32000 Hz is valid with 12 bits.
struct half_samples {
    std::vector<int16_t> first;
    std::vector<int16_t> second;
};
half_samples decode_half(const uint8_t *channel_block, uint8_t dsf, unsigned half,
                         uint32_t sample_rate, int bits_per_sample);
// The same for the d-th DIF channel block of a frame of equal-sized blocks.
half_samples decode_half(std::span<const uint8_t> frame, uint8_t dsf, unsigned d, unsigned half,
                         uint32_t sample_rate, int bits_per_sample);

// Bytes 3 to 7 of an audio DIF block: its AAUX pack (header first).
using aaux_pack = std::array<uint8_t, 5>;
aaux_pack read_pack(const uint8_t *block);

}  // namespace dvmux_test
