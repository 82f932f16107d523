// Rebuilds every audio DIF block of one DIF channel block: 0xFF fill,
// identifier, AAUX pack and 72 bytes of shuffled audio data.
#pragma once

#include <cstdint>

namespace dvmux {

struct channel_work;

// Audio block k (0 to 8) of a DIF sequence is its DIF block 6 + 16k.
constexpr uint32_t DIF_SEQUENCE_SIZE = 12000;
constexpr uint32_t AUDIO_BLOCKS_PER_SEQUENCE = 9;
constexpr uint32_t AUDIO_BLOCK_OFFSET = 480;
constexpr uint32_t AUDIO_BLOCK_SPACING = 1280;
constexpr uint32_t AUDIO_DATA_OFFSET = 8;
constexpr uint32_t AUDIO_DATA_SIZE = 72;

constexpr uint32_t sequences_of(uint8_t dsf) { return dsf != 0 ? 12 : 10; }
// The first DIF sequence of the second half.
constexpr uint32_t second_half_of(uint8_t dsf) { return dsf != 0 ? 6 : 5; }

// channel_block is the start (header block) of a DIF channel block that lies
// wholly inside the frame. Sets Dseq and DBN of work.id_template as it goes.
void write_audio_blocks(uint8_t *channel_block, uint8_t dsf, channel_work &work);

void write_audio_block(uint8_t *block, const channel_work &work, int half);

}  // namespace dvmux
