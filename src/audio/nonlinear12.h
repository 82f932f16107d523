// 16-bit linear to 12-bit nonlinear conversion of the IEC 61834 32 kHz
// four-channel mode.
#pragma once

#include <cstdint>

namespace dvmux {

// Maps a 16-bit sample to its 12-bit code, -2047 to 2047, in thirteen
// segments. The code -2048 (0x800) is the 12-bit error code, which readers
// conceal; the most negative inputs give -2047 instead.
int16_t to_nonlinear12(int16_t x);

// Converts in place `words` contiguous 16-bit little-endian words at each of
// `groups` places `stride` bytes apart from `first` (the groups do not
// overlap), each word to its 12-bit code sign-extended to 16 bits. Touches
// no other byte.
using convert12_groups_fn = void (*)(uint8_t *first, uint32_t groups, uint32_t stride,
                                     uint32_t words);

// The same one word at a time in plain C.
void convert12_portable(uint8_t *first, uint32_t groups, uint32_t stride, uint32_t words);

// The same eight words at a time in the lanes of a vector register (GCC and
// Clang vector extensions; on a big-endian host or another compiler, one at
// a time), the rest of each group one at a time.
void convert12_lanes(uint8_t *first, uint32_t groups, uint32_t stride, uint32_t words);

// Replaces, in place, every 16-bit little-endian word the gathering reads
// (byte f * sample_stride + 2j for frame f < n and channel j < channels) by
// its 12-bit code, sign-extended to 16 bits. Where sample frames overlap
// (sample_stride below 2 * channels) a word already converted for an earlier
// frame is not converted again: no byte is converted twice. The words are
// handed to `convert` (convert12_portable when nullptr) as groups.
void convert_nonlinear12(uint8_t *samples, uint32_t n, uint8_t channels, int32_t sample_stride,
                         convert12_groups_fn convert = nullptr);

}  // namespace dvmux
