// Channels kept as they are (`dvmux mux --keep`): read from each audio
// period's frames with the tool's audio reader before the frames are
// rewritten, handed back to the library with the new audio, and so written
// again unchanged. 12-bit codes come back as the same codes: the reader
// expands each code to a 16-bit value that the library compresses to that
// code again. The error codes (0x8000, 0x800), which the library never
// writes, are put back into their places after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dvtool {

// A channel as the user numbers it: 16-bit audio, 1 and 2 the halves of DIF
// channel 0, 3 and 4 those of DIF channel 1, ...; 12-bit audio, 1 and 2 the
// pair of the first half, 3 and 4 that of the second.
struct kept_channel {
    unsigned number = 0;                            // from 1
    uint8_t dif_channel = 0, half = 0, member = 0;  // member: 1 for the Y of a 12-bit pair
    int slot() const { return 2 * half + member; }
};
kept_channel kept_channel_of(unsigned number, bool twelve_bit);

struct keep_plan {
    std::vector<kept_channel> channels;
    // What every kept half must carry.
    uint32_t rate = 0;
    uint8_t bits = 16;
    bool locked = true;
    std::string describe() const;  // "32000 Hz, 12-bit, locked"
};

struct kept_period {
    uint32_t n = 0;            // samples per channel, the frames' own count
    std::vector<int16_t> pcm;  // n x channels, interleaved in the order of keep_plan
    struct spot {
        size_t at;     // byte of the sample (16-bit) or of its pair (12-bit) in the period
        uint8_t kind;  // 0: a 16-bit sample; 1: X, 2: Y of a 12-bit pair
    };
    std::vector<spot> error_codes;  // kept samples that are the error code
};

// Reads the kept channels of one period (its frames back to back). Returns
// false with a phrase ("channel 3 carries no audio") when a kept channel is
// missing or its mode differs from the plan's.
bool read_kept(const uint8_t *data, size_t len, const keep_plan &plan, kept_period &out,
               std::string &why);

// Puts the error codes of the kept samples back after the library wrote
// the period.
void restore_error_codes(uint8_t *data, size_t len, const kept_period &kept);

}  // namespace dvtool
