// The audio data in plain C. The blocks of both halves that carry one column
// are written together, in frame order: each block's rows that hold samples
// of the call straight from its slot, then zeros to the end of the block,
// with the checks for an unset slot and for the sample count made once per
// block instead of once per sample.
#include "audio/audio_samples.h"

#include <cstring>

namespace dvmux {
namespace {

// Rows k of the column with column + P k < count, at most `rows`.
inline uint32_t rows_with_samples(uint32_t column, uint32_t positions, uint32_t rows,
                                  uint32_t count) {
    if (count <= column) {
        return 0;
    }
    const uint32_t k = (count - column - 1) / positions + 1;
    return k < rows ? k : rows;
}

// 16-bit: rows 0 to filled - 1 from the slot (sample n of the column at
// slot + k step), most significant byte first, then zeros.
void block16(uint8_t *out, const uint8_t *slot, std::size_t step, uint32_t filled) {
    uint8_t *o = out;
    if (slot != nullptr) {
        for (const uint8_t *end = o + 2 * filled; o != end; o += 2, slot += step) {
            const uint16_t v = read_sample(slot);
            o[0] = static_cast<uint8_t>(v >> 8);
            o[1] = static_cast<uint8_t>(v);
        }
    }
    std::memset(o, 0, static_cast<std::size_t>(out + AUDIO_DATA_SIZE - o));
}

// 12-bit pairs of one half, as block16 does for 16-bit samples.
template <bool HAS_X, bool HAS_Y>
void pairs12(uint8_t *out, const uint8_t *x, const uint8_t *y, std::size_t step, uint32_t filled) {
    for (uint32_t k = 0; k < filled; ++k) {
        pack_pair12(out + 3 * k, HAS_X ? read_sample(x + k * step) : uint16_t{0},
                    HAS_Y ? read_sample(y + k * step) : uint16_t{0});
    }
    std::memset(out + 3 * filled, 0, AUDIO_DATA_SIZE - 3 * filled);
}

void block12(uint8_t *out, const half_input &in, std::size_t step, uint32_t filled) {
    if (in.first != nullptr && in.second != nullptr) {
        pairs12<true, true>(out, in.first, in.second, step, filled);
    } else if (in.first != nullptr) {
        pairs12<true, false>(out, in.first, nullptr, step, filled);
    } else if (in.second != nullptr) {
        pairs12<false, true>(out, nullptr, in.second, step, filled);
    } else {
        pairs12<false, false>(out, nullptr, nullptr, step, 0);
    }
}

}  // namespace

void audio_data_portable(const audio_job &job) {
    const uint32_t positions = system_of(job.dsf).positions;
    const std::size_t step = std::size_t{positions} * job.stride;  // one row down
    const uint32_t rows = job.nonlinear12 ? ROWS_12 : ROWS_16;
    for_each_block_pair(job, [&](uint8_t *out0, uint8_t *out1, uint32_t column) {
        const uint32_t filled = rows_with_samples(column, positions, rows, job.count);
        const std::size_t at = std::size_t{column} * job.stride;
        const auto from = [at](const uint8_t *slot) { return slot == nullptr ? slot : slot + at; };
        if (job.nonlinear12) {
            block12(out0, {from(job.half[0].first), from(job.half[0].second)}, step, filled);
            block12(out1, {from(job.half[1].first), from(job.half[1].second)}, step, filled);
        } else {
            block16(out0, from(job.half[0].first), step, filled);
            block16(out1, from(job.half[1].first), step, filled);
        }
    });
}

}  // namespace dvmux
