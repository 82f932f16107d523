// The mux call with its audio kernel named: dv_muxaudio passes the one
// picked for this CPU; the kernel check and the benchmarks pass each kernel
// in turn. Not exported.
#pragma once

#include <cstdint>

#include "audio/audio_kernels.h"

struct dv_mux_settings;
struct dv_video_settings;

namespace dvmux {

int32_t mux_with_kernel(const kernel_set &kernels, uint8_t *frame, uint32_t frame_len,
                        void *samples, uint32_t total_samples, dv_mux_settings *settings,
                        const dv_video_settings *video);

}  // namespace dvmux
