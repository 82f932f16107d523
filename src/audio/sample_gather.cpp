#include "audio/sample_gather.h"

#include <cstring>

#include "api/working_record.h"
#include "config/parameter_checks.h"

namespace dvmux {
namespace {

// GCC vectorises only the cheapest loops at -O2; the copy loops below need
// its dynamic cost model (strided loads become vector loads and shuffles).
#if defined(__GNUC__) && !defined(__clang__)
#define DVMUX_VECTORISE __attribute__((optimize("vect-cost-model=dynamic")))
#else
#define DVMUX_VECTORISE
#endif

// Low byte of a sample whose high byte is `hi`: a full-scale negative peak
// (0x8000, the 16-bit error code of DV audio) becomes 0x8001.
inline uint8_t safe_low(uint8_t lo, uint8_t hi) {
    return static_cast<uint8_t>(lo | static_cast<uint8_t>(hi == 0x80 && lo == 0x00));
}

// One input channel into one slot's planes: its sample of frame i is the
// 16-bit little-endian value at in + i * STRIDE.
template <uint32_t STRIDE>
DVMUX_VECTORISE void gather_channel(uint8_t *__restrict low, uint8_t *__restrict high,
                                    const uint8_t *__restrict in, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t lo = in[static_cast<size_t>(i) * STRIDE];
        const uint8_t hi = in[static_cast<size_t>(i) * STRIDE + 1];
        low[i] = safe_low(lo, hi);
        high[i] = hi;
    }
}

// Any other stride: the same copy with the stride read at run time.
void gather_channel_any(uint8_t *low, uint8_t *high, const uint8_t *in, uint32_t n,
                        uint32_t stride) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t lo = in[static_cast<size_t>(i) * stride];
        const uint8_t hi = in[static_cast<size_t>(i) * stride + 1];
        low[i] = safe_low(lo, hi);
        high[i] = hi;
    }
}

using gather_fn = void (*)(uint8_t *__restrict, uint8_t *__restrict, const uint8_t *__restrict,
                           uint32_t);

// The copy loop for each stride the parameter checks let through (2 to 16).
constexpr gather_fn GATHER_BY_STRIDE[17] = {
    nullptr,
    nullptr,
    gather_channel<2>,
    gather_channel<3>,
    gather_channel<4>,
    gather_channel<5>,
    gather_channel<6>,
    gather_channel<7>,
    gather_channel<8>,
    gather_channel<9>,
    gather_channel<10>,
    gather_channel<11>,
    gather_channel<12>,
    gather_channel<13>,
    gather_channel<14>,
    gather_channel<15>,
    gather_channel<16>,
};

}  // namespace

// Slot by slot rather than sample frame by sample frame: each slot's planes
// are written in one sequential run, from a fixed-stride walk over the input
// that the compiler can vectorise. Every plane that a later step reads is
// written whole: set slots get their samples at 0 to n - 1 and zeros from n
// on, unset slots zeros throughout, so that the shuffle's reads past n find
// silence. A DIF channel with no set slot is never shuffled, and its planes
// are left alone.
void gather_samples(channel_work work[4], const uint8_t *samples, uint32_t n, int32_t sample_stride,
                    const int32_t slot_map[4][4]) {
    const auto stride = static_cast<uint32_t>(sample_stride);
    const gather_fn gather = stride < 17 ? GATHER_BY_STRIDE[stride] : nullptr;
    uint32_t channel = 0;  // input channel of the next set entry, row-major
    for (uint32_t d = 0; d < DIF_CHANNELS; ++d) {
        if (!dif_channel_has_audio(slot_map[d])) {
            continue;
        }
        for (uint32_t s = 0; s < SLOTS; ++s) {
            uint8_t *low = work[d].sample_planes[s][0];
            uint8_t *high = work[d].sample_planes[s][1];
            if (!slot_is_set(slot_map[d][s])) {
                std::memset(work[d].sample_planes[s], 0, sizeof work[d].sample_planes[s]);
                continue;
            }
            const uint8_t *in = samples + 2 * channel;
            if (gather != nullptr) {
                gather(low, high, in, n);
            } else {
                gather_channel_any(low, high, in, n, stride);
            }
            const uint32_t filled = n < MAX_SAMPLES_PER_CHANNEL ? n : MAX_SAMPLES_PER_CHANNEL;
            std::memset(low + filled, 0, MAX_SAMPLES_PER_CHANNEL - filled);
            std::memset(high + filled, 0, MAX_SAMPLES_PER_CHANNEL - filled);
            ++channel;
        }
    }
}

}  // namespace dvmux
