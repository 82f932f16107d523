#include "audio/audio_samples.h"

namespace dvmux {

void audio_data_portable(const audio_job &job) {
    for_each_audio_block(
        job, [&job](uint8_t *out, const half_input &in, uint32_t column, uint32_t positions) {
            block_data_portable(out, in, column, positions, job);
        });
}

}  // namespace dvmux
