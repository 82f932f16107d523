/*
 * Decides which audio kernels a call runs, from the build's forcing macros or the CPU's features,
 * and tests whether a frame's jobs have the one layout the frame writers take. pick_kernels asks
 * kernel_supported about the widest kernel first and hands the id to kernels_of, which bundles the
 * matching functions. Nothing is cached here, so each pick repeats the tests.
 */
#include "audio/audio_kernels.h"

#include <cstddef>

#include "audio/nonlinear12.h"

namespace dvmux {

#if defined(__x86_64__) || defined(__i386__)
#define DVMUX_X86 1
#else
// Zero rather than undefined, because kernels_of also reads it in an ordinary expression.
#define DVMUX_X86 0
#endif

// Job 0 is the reference: each job must sit where its index puts it. For d = 1 the halves start at
// lo + 4 and lo + 6, one channel block further on in the output. The count is tested first, so an
// empty array is never read.
bool is_packed_frame(const audio_job *jobs, uint32_t count) {
    if (count != MAX_DIF_CHANNELS || jobs[0].half[0].first == nullptr || jobs[0].count == 0) {
        return false;
    }
    const uint8_t *lo = jobs[0].half[0].first;
    const uint32_t size = system_of(jobs[0].dsf).channel_block_size;
    for (uint32_t d = 0; d < count; ++d) {
        const audio_job &job = jobs[d];
        if (job.channel_block != jobs[0].channel_block + std::size_t{size} * d || job.nonlinear12 ||
            job.heads == nullptr || job.stride != FRAME_STRIDE || job.dsf != jobs[0].dsf ||
            job.count != jobs[0].count || job.half[0].first != lo + 4 * d ||
            job.half[1].first != lo + 4 * d + 2 || job.half[0].second != nullptr ||
            job.half[1].second != nullptr) {
            return false;
        }
    }
    return true;
}

bool kernel_supported(kernel_id id) {
    switch (id) {
        case kernel_id::portable:
            return true;
#if DVMUX_X86
        // The CPU model is libgcc's (or compiler-rt's), read-only here.
        case kernel_id::avx2:
            return __builtin_cpu_supports("avx2") != 0;
        // All four subsets are required; AVX-512F alone is not enough.
        case kernel_id::avx512:
            return __builtin_cpu_supports("avx512f") != 0 &&
                   __builtin_cpu_supports("avx512bw") != 0 &&
                   __builtin_cpu_supports("avx512vl") != 0 &&
                   __builtin_cpu_supports("avx512vbmi") != 0;
#endif
        default:
            return false;
    }
}

// Does not test the CPU: callers check kernel_supported first. An id not built for this platform
// yields the portable kernel, never null.
audio_kernel kernel_of(kernel_id id) {
    switch (id) {
#if DVMUX_X86
        case kernel_id::avx2:
            return audio_data_avx2;
        case kernel_id::avx512:
            return audio_data_avx512;
#endif
        default:
            return audio_data_portable;
    }
}

kernel_set kernels_of(kernel_id id) {
    // AVX-512 CPUs have AVX2: the AVX2 conversion of groups of words is
    // there for both SIMD kernels; the AVX-512 kernel converts whole sample
    // frames itself.
    // The portable kernel converts eight words at a time in vector lanes
    // where the compiler has them.
    if (id == kernel_id::portable || !DVMUX_X86) {
        // With writes_heads false, the caller has to write the block heads itself.
        return {kernel_of(id), convert12_lanes, nullptr, false, nullptr};
    }
    const bool avx512 = id == kernel_id::avx512;
    return {kernel_of(id), convert12_avx2, avx512 ? convert12_frames_avx512 : nullptr, true,
            avx512 ? audio_frame_avx512 : audio_frame_avx2};
}

// A forced build skips the CPU test, so its kernel must suit the machine it runs on.
kernel_set pick_kernels() {
#if defined(DVMUX_FORCE_KERNEL_PORTABLE)
    return kernels_of(kernel_id::portable);
#elif defined(DVMUX_FORCE_KERNEL_AVX2)
    return kernels_of(kernel_id::avx2);
#elif defined(DVMUX_FORCE_KERNEL_AVX512)
    return kernels_of(kernel_id::avx512);
#else
    if (kernel_supported(kernel_id::avx512)) {
        return kernels_of(kernel_id::avx512);
    }
    if (kernel_supported(kernel_id::avx2)) {
        return kernels_of(kernel_id::avx2);
    }
    return kernels_of(kernel_id::portable);
#endif
}

}  // namespace dvmux
