// Places one DIF channel's samples into the audio data of its audio DIF
// blocks by the IEC 61834 shuffle, 16-bit linear or 12-bit nonlinear.
#pragma once

#include <cstdint>

namespace dvmux {

struct channel_work;

// Sample indexes placed in each half: the most samples per channel a frame
// of the system and rate carries; 0 for a rate DV does not know.
uint32_t shuffle_span(uint8_t dsf, uint32_t sample_rate);

// Fills work.audio_image from work.sample_planes (which must be zero beyond
// the frame's sample count). 16-bit: slots 0 and 2, most significant byte
// first. 12-bit (bits_per_sample 12, 32 kHz only): pairs (slot 0, slot 1) and
// (slot 2, slot 3) packed into three bytes each. Slot 0/1 go to the first
// half, slot 2/3 to the second.
void shuffle_audio(uint8_t dsf, uint32_t sample_rate, int32_t bits_per_sample, channel_work &work);

}  // namespace dvmux
