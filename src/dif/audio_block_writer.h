// Rebuilds every audio DIF block of one DIF channel block: 0xFF fill,
// identifier and AAUX pack in bytes 0 to 7, then the 72 bytes of audio data
// from the call's kernel.
#pragma once

#include <cstdint>

#include "audio/audio_kernels.h"
#include "config/dv_system.h"

namespace dvmux {

struct channel_work;

// channel_block is the start (header block) of a DIF channel block that lies
// wholly inside the frame. Sets Dseq and DBN of work.id_template as it goes.
void write_audio_heads(uint8_t *channel_block, uint8_t dsf, channel_work &work);

void write_audio_head(uint8_t *block, const channel_work &work, int half);

}  // namespace dvmux
