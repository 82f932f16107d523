// The working record of one mux call: everything a call computes lives
// here, on the caller's stack, for the duration of the call.
#pragma once

#include <cstdint>

#include "config/dv_system.h"
#include "dif/aaux_values.h"
#include "dif/dif_fields.h"

struct dv_mux_settings;

namespace dvmux {

constexpr uint32_t SLOTS = 4;
constexpr uint32_t DIF_CHANNELS = 4;

struct channel_work {
    uint8_t dsf;
    dif_id id_template;
    aaux_values aaux[2];  // first half, second half
    // [Dseq][DBN][byte]: the 72 audio data bytes of every audio DIF block.
    uint8_t audio_image[MAX_SEQUENCES][AUDIO_BLOCKS_PER_SEQUENCE][AUDIO_DATA_SIZE];
    // [slot][0 low byte, 1 high byte][sample index].
    uint8_t sample_planes[SLOTS][2][MAX_SAMPLES_PER_CHANNEL];
};

struct mux_work {
    const dv_mux_settings *settings;
    channel_work channel[DIF_CHANNELS];
};

static_assert(sizeof(channel_work::audio_image) == 7776, "audio image is 12 x 9 x 72 bytes");
static_assert(sizeof(channel_work::sample_planes) == 15552, "sample planes are 4 x 2 x 1944 bytes");

}  // namespace dvmux
