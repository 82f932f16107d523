// The IEC 61834 audio shuffling: for every sample index of one half of a DIF
// channel, the DIF sequence, audio block and byte position that carry it.
#pragma once

#include <cstdint>

#include "config/dv_system.h"

namespace dvmux {

struct shuffle_entry {
    uint8_t seq;    // DIF sequence within the first half
    uint8_t block;  // audio block (DBN) 0 to 8
    uint8_t pos16;  // byte in the 80-byte block of a 16-bit sample's first byte
    uint8_t pos12;  // byte in the 80-byte block of a 12-bit pair's first byte
};
static_assert(sizeof(shuffle_entry) == 4, "shuffle entries are four bytes");

constexpr uint32_t SHUFFLE_TABLE_SIZE = MAX_SAMPLES_PER_CHANNEL;

extern const shuffle_entry shuffle_table_525[SHUFFLE_TABLE_SIZE];
extern const shuffle_entry shuffle_table_625[SHUFFLE_TABLE_SIZE];

}  // namespace dvmux
