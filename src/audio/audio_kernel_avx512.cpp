#include "audio/audio_samples.h"

namespace dvmux {
void audio_data_avx512(const audio_job &job) { audio_data_portable(job); }
}  // namespace dvmux
