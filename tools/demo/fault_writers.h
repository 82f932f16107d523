// The faults real tapes carry, written into a DIF channel block after the
// library has written its audio. Each writer touches only the fields it
// names; the others keep what the library wrote.
// Where the audio blocks and their packs lie is dv/dv_geometry.h's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "demo/clip_plan.h"
#include "dv/dv_geometry.h"

namespace dvtool {

bool sequence_chosen(sequence_choice s, unsigned q);

// Fills the audio data of every audio block of the chosen sequences with
// the error code (0x8000 per 16-bit sample, 0x800 per member of a 12-bit
// pair). Returns the blocks written.
unsigned write_error_code(uint8_t *dif_channel, uint8_t dsf, bool twelve_bit, sequence_choice s);

// Fills the audio data of the chosen sequences with one repeated sample
// value (16 bits, or a 12-bit code in both members of each pair).
unsigned write_repeated_value(uint8_t *dif_channel, uint8_t dsf, bool twelve_bit, int32_t value,
                              sequence_choice s);

// Removes the AAUX pack with this header (0x50 source, 0x51 source control)
// from the chosen sequences: its five bytes become 0xFF, as in a block that
// carries no pack. Returns the packs removed.
unsigned remove_aaux_pack(uint8_t *dif_channel, uint8_t dsf, uint8_t header, sequence_choice s);

// Writes AF_SIZE (byte 4 bits 6..1 of the source pack, the per-channel
// count minus the smallest count of the system and rate) into the source
// packs of the chosen sequences. Returns the packs changed.
unsigned write_af_size(uint8_t *dif_channel, uint8_t dsf, uint8_t af_size, sequence_choice s);

// TF1 of the DIF channel's header block (byte 5, bit 8): 1 says "no audio".
unsigned tf1_of(const uint8_t *dif_channel);
void set_tf1(uint8_t *dif_channel, unsigned tf1);

// Applies one fault to one DIF channel block; claim is the per-channel
// count of an af_size fault. Returns the blocks or packs changed (1 for tf1).
unsigned apply_fault(const fault_spec &f, uint8_t *dif_channel, uint8_t dsf, const audio_mode &m,
                     uint32_t claim);

}  // namespace dvtool
