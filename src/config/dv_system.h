// The DV facts of each system (525/60, 625/50) and sample rate that every
// step of a call reads: the geometry of a DIF channel block, the samples per
// channel a frame may carry, and how the shuffle lays them out. Adding a rate
// or a system is a change here and nowhere else.
#pragma once

#include <cstdint>

namespace dvmux {

// A DIF sequence is 150 DIF blocks of 80 bytes; its audio block k (0 to 8)
// is DIF block 6 + 16k. An audio block is 3 bytes of identifier, 5 bytes of
// AAUX pack and 72 bytes of audio data.
constexpr uint32_t DIF_SEQUENCE_SIZE = 12000;
constexpr uint32_t AUDIO_BLOCKS_PER_SEQUENCE = 9;
constexpr uint32_t AUDIO_BLOCK_OFFSET = 480;
constexpr uint32_t AUDIO_BLOCK_SPACING = 1280;
constexpr uint32_t AUDIO_DATA_OFFSET = 8;
constexpr uint32_t AUDIO_DATA_SIZE = 72;

// Samples per channel in one frame at one rate: the minimum (AF_SIZE 0) and
// maximum of unlocked audio, and the counts of locked audio (none at
// 44.1 kHz). The maximum is also the shuffle's span: the sample indexes each
// half of a DIF channel has room for. smp is the rate's code in the AAUX
// source pack.
struct rate_facts {
    uint32_t sample_rate;
    uint32_t smp;
    uint32_t minimum;
    uint32_t maximum;
    uint32_t locked[2];
    uint32_t locked_count;
};

constexpr uint32_t RATES = 3;

struct system_facts {
    uint32_t sequences;           // DIF sequences per DIF channel
    uint32_t half_sequences;      // per half; the first of the second half
    uint32_t positions;           // P: sample indexes sharing one byte position
    uint32_t channel_block_size;  // bytes of one DIF channel block
    rate_facts rates[RATES];      // 32000, 44100, 48000 Hz
};

constexpr system_facts SYSTEM_525_60 = {10,
                                        5,
                                        45,
                                        10 * DIF_SEQUENCE_SIZE,
                                        {{32000, 2, 1053, 1080, {1066, 1068}, 2},
                                         {44100, 1, 1452, 1489, {0, 0}, 0},
                                         {48000, 0, 1580, 1620, {1600, 1602}, 2}}};
constexpr system_facts SYSTEM_625_50 = {12,
                                        6,
                                        54,
                                        12 * DIF_SEQUENCE_SIZE,
                                        {{32000, 2, 1264, 1296, {1280, 0}, 1},
                                         {44100, 1, 1742, 1786, {0, 0}, 0},
                                         {48000, 0, 1896, 1944, {1920, 0}, 1}}};

// The system of a header block's DSF: 0 for 525/60, anything else 625/50.
constexpr const system_facts &system_of(uint8_t dsf) {
    return dsf != 0 ? SYSTEM_625_50 : SYSTEM_525_60;
}

// Both systems list the same rates in the same order.
constexpr bool same_rates(const system_facts &a, const system_facts &b) {
    for (uint32_t i = 0; i < RATES; ++i) {
        if (a.rates[i].sample_rate != b.rates[i].sample_rate) {
            return false;
        }
    }
    return true;
}
static_assert(same_rates(SYSTEM_525_60, SYSTEM_625_50), "both systems list the same rates");

// The facts of sample_rate in the system, or nullptr for a rate DV does not
// know: compared with constants, whichever the system.
constexpr const rate_facts *rate_of(const system_facts &system, uint32_t sample_rate) {
    for (uint32_t i = 0; i < RATES; ++i) {
        if (SYSTEM_525_60.rates[i].sample_rate == sample_rate) {
            return &system.rates[i];
        }
    }
    return nullptr;
}

// The most samples per channel any frame carries (625/50, 48 kHz,
// unlocked), and the most DIF sequences of a DIF channel.
constexpr uint32_t MAX_SAMPLES_PER_CHANNEL = SYSTEM_625_50.rates[2].maximum;
constexpr uint32_t MAX_SEQUENCES = SYSTEM_625_50.sequences;

// The layout the shuffle rests on: each half of a DIF channel has
// 9 x half_sequences audio blocks, and P = 9 x half_sequences sample indexes
// share a byte position, so the span fills at most 2 x span / P of the 72
// data bytes of a block with 16-bit samples, 3 x span / P with 12-bit pairs.
constexpr bool layout_holds(const system_facts &s) {
    if (s.positions != AUDIO_BLOCKS_PER_SEQUENCE * s.half_sequences ||
        s.sequences != 2 * s.half_sequences) {
        return false;
    }
    uint32_t previous = 0;
    for (const rate_facts &r : s.rates) {
        const uint32_t rows = (r.maximum + s.positions - 1) / s.positions;
        if (r.sample_rate <= previous || r.minimum > r.maximum || r.maximum > 36 * s.positions ||
            2 * rows > AUDIO_DATA_SIZE || r.locked_count > 2 ||
            r.maximum > MAX_SAMPLES_PER_CHANNEL) {
            return false;
        }
        for (uint32_t i = 0; i < r.locked_count; ++i) {
            if (r.locked[i] < r.minimum || r.locked[i] > r.maximum) {
                return false;
            }
        }
        previous = r.sample_rate;
    }
    return true;
}
static_assert(layout_holds(SYSTEM_525_60) && layout_holds(SYSTEM_625_50),
              "the sample counts fit the audio blocks of each system");
// 12-bit pairs fill the blocks exactly at 32 kHz, the one rate of that mode.
static_assert(3 * SYSTEM_525_60.rates[0].maximum == AUDIO_DATA_SIZE * SYSTEM_525_60.positions &&
                  3 * SYSTEM_625_50.rates[0].maximum == AUDIO_DATA_SIZE * SYSTEM_625_50.positions,
              "32 kHz 12-bit pairs fill every audio block");

}  // namespace dvmux
