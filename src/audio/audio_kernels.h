// The audio data of the audio DIF blocks of one DIF channel, written block by
// block straight from the caller's interleaved samples. One portable kernel
// and SIMD kernels that write the same bytes; the call picks one per call
// from what the CPU offers.
#pragma once

#include <cstdint>

#include "audio/block_order.h"

namespace dvmux {

// The input of one half of a DIF channel: where the samples of frame 0 of
// each slot lie in the caller's buffer, or nullptr for a slot that carries
// no channel (it reads as silence).
struct half_input {
    const uint8_t *first;   // slot 0 / 2: the 16-bit channel, or X of a 12-bit pair
    const uint8_t *second;  // slot 1 / 3: Y of a 12-bit pair (unused at 16 bits)
};

struct audio_job {
    uint8_t *channel_block;  // header block of a DIF channel block inside the frame
    half_input half[2];
    uint32_t stride;  // bytes from one sample frame to the next, 2 to 16
    uint32_t count;   // samples per channel, at most the rate's maximum
    uint8_t dsf;
    bool nonlinear12;  // 12-bit pairs (32 kHz only), else 16-bit samples
    // Bytes 0 to 7 of the blocks, for a kernel that writes them too
    // (kernel_set::writes_heads); nullptr: the kernel writes the data only.
    const head_words *heads;
};

// Writes bytes 8 to 79 of every audio block of the DIF channel block: sample
// index n of a half at its shuffled place, most significant byte first,
// -32768 as -32767, zeros for n at or past count and for an unset slot.
// Nothing else of the frame is touched.
using audio_kernel = void (*)(const audio_job &job);

void audio_data_portable(const audio_job &job);
void audio_data_avx2(const audio_job &job);
void audio_data_avx512(const audio_job &job);

// The most DIF channels a frame has (the DIF channel number is 0 to 3).
constexpr uint32_t MAX_DIF_CHANNELS = 4;

// Writes the audio blocks, heads and data, of the `count` DIF channels of
// one frame together: jobs[d] is DIF channel d's, every one with its head
// words and of the same system. The bytes are those of the audio kernel run
// on each job in turn (heads first where it leaves them). Returns false,
// having written nothing, for a layout the kernel has no frame writer for.
using frame_kernel = bool (*)(const audio_job *jobs, uint32_t count);

// The frames the frame writers take: four DIF channel blocks one after the
// other, 16-bit samples with their head words, eight channels packed in 16
// bytes per sample frame, DIF channel d's two (slots 0 and 2, both set) in
// bytes 4d to 4d + 3.
constexpr uint32_t FRAME_STRIDE = 4 * MAX_DIF_CHANNELS;
bool is_packed_frame(const audio_job *jobs, uint32_t count);

bool audio_frame_avx2(const audio_job *jobs, uint32_t count);
bool audio_frame_avx512(const audio_job *jobs, uint32_t count);

// Converts in place `words` contiguous 16-bit little-endian samples at each
// of `groups` places `stride` bytes apart to their 12-bit codes, exactly as
// to_nonlinear12 does one by one (convert12_groups_fn of nonlinear12.h).
using convert12_fn = void (*)(uint8_t *first, uint32_t groups, uint32_t stride, uint32_t words);

void convert12_avx2(uint8_t *first, uint32_t groups, uint32_t stride, uint32_t words);

// Converts in place the words of n sample frames of `channels` samples each,
// `stride` bytes apart, exactly as convert_nonlinear12 does.
using convert12_frames_fn = void (*)(uint8_t *samples, uint32_t n, uint8_t channels,
                                     uint32_t stride);

void convert12_frames_avx512(uint8_t *samples, uint32_t n, uint8_t channels, uint32_t stride);

enum class kernel_id : uint8_t { portable, avx2, avx512 };

// The kernels of one call: the audio data writer (and, where it says so,
// the block heads), and the 12-bit conversion of groups of words (nullptr:
// the portable conversion), or of whole sample frames (nullptr: the
// conversion by groups), and the writer of a whole frame's DIF channels
// (nullptr: none, each DIF channel is written alone).
struct kernel_set {
    audio_kernel data;
    convert12_fn convert12;
    convert12_frames_fn convert12_frames;
    bool writes_heads;  // data also writes the blocks' heads from job.heads
    frame_kernel frame;
};

// Whether this CPU runs the kernel.
bool kernel_supported(kernel_id id);
audio_kernel kernel_of(kernel_id id);
kernel_set kernels_of(kernel_id id);

// The kernels a call uses: the fastest the CPU runs, or those the build
// forces (DVMUX_KERNEL).
kernel_set pick_kernels();

}  // namespace dvmux
