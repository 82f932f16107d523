// The working record of one mux call: everything a call computes lives
// here, on the caller's stack, for the duration of the call. The audio goes
// from the caller's buffer straight into the frame, so the record holds only
// the per-DIF-channel values and where each slot's samples are.
#pragma once

#include <cstdint>

#include "audio/audio_kernels.h"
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
    half_input input[2];  // slots 0/1, slots 2/3
};

struct mux_work {
    const dv_mux_settings *settings;
    kernel_set kernels;
    channel_work channel[DIF_CHANNELS];
};

static_assert(sizeof(mux_work) < 1024, "the working record is a few hundred bytes");

}  // namespace dvmux
