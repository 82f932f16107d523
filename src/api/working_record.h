// The working record of one mux call: everything a call computes lives
// here, on the caller's stack, for the duration of the call. The audio goes
// from the caller's buffer straight into the frame, so the record holds only
// the call's parameters, read once, and the AAUX packs of each system.
#pragma once

#include <cstdint>

#include "audio/audio_kernels.h"
#include "config/parameter_checks.h"
#include "config/stream_type.h"
#include "dif/aaux_pack.h"

namespace dvmux {

// The packs and the result of the AAUX tests for the DIF channels of one
// system (DSF 0 or 1): the same for every DIF channel of that system in a
// call, so computed at the first one that carries audio.
struct system_packs {
    bool computed;
    int32_t code;
    aaux_packs packs;
};

struct mux_work {
    // The caller's kernel set, read in place: dv_muxaudio's comes back from
    // pick_kernels through memory in 8-byte stores, and a copy of the record
    // in 16-byte loads would wait for those stores to reach the cache.
    const kernel_set *kernels;
    stream_type type;
    uint8_t channels;
    uint32_t stride;
    uint32_t samples_per_channel;
    slot_bits set;              // the set slot_map entries
    const uint8_t *next_input;  // the first set slot of the next DIF channel
    aaux_params aaux;           // dsf set per system
    system_packs system[2];
};

static_assert(sizeof(mux_work) < 256, "the working record is a few hundred bytes at most");

}  // namespace dvmux
