// Takes the caller's interleaved samples apart into per-slot byte planes.
#pragma once

#include <cstdint>

namespace dvmux {

struct channel_work;

// Sample j of sample frame f (16-bit little-endian at byte
// f * sample_stride + 2j) goes to index f of the low and high planes of the
// j-th set slot_map entry in row-major order. The planes of every DIF channel
// with a set entry are written whole: set slots from index n on, and unset
// slots throughout, hold zeros. A DIF channel with no set entry is not
// shuffled, and its planes are left as they are. A sample of -32768 (0x8000,
// the 16-bit error code of DV audio) enters the planes as -32767 (0x8001);
// the caller's buffer is only read.
void gather_samples(channel_work work[4], const uint8_t *samples, uint32_t n, int32_t sample_stride,
                    const int32_t slot_map[4][4]);

}  // namespace dvmux
