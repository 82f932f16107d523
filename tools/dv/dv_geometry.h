// The facts of the DV frame layout and of its audio that the tools share:
// sizes, the fields of a DIF block's identifier, where the audio blocks lie,
// frame timing and the per-frame sample counts. Written from the format
// (IEC 61834, SMPTE 314M and 370M), independent of the library, so that the
// reader checks what the library wrote.
//
// A DV frame is one to four DIF channel blocks back to back. A DIF channel
// block is 10 DIF sequences (525/60, DSF 0) or 12 (625/50, DSF 1) of 150 DIF
// blocks of 80 bytes. Each DIF sequence is a header block, two subcode
// blocks, three VAUX blocks, then 135 video blocks with an audio block before
// every fifteen: audio block k (0 to 8) is DIF block 6 + 16k. The sequences
// of a DIF channel form two halves (0-4 and 5-9 at 525/60, 0-5 and 6-11 at
// 625/50), each with its own audio.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dvtool {

constexpr size_t kDifBlockBytes = 80;
constexpr unsigned kDifBlocksPerSequence = 150;
constexpr size_t kDifSequenceBytes = kDifBlocksPerSequence * kDifBlockBytes;  // 12000
constexpr unsigned kAudioBlocksPerSequence = 9;
constexpr unsigned kMaxDifChannels = 4;

// DIF sequences of one DIF channel block: 10 or 12.
constexpr unsigned dif_sequences(uint8_t dsf) { return dsf ? 12u : 10u; }
// Bytes of one DIF channel block: 120000 or 144000.
constexpr size_t dif_channel_bytes(uint8_t dsf) { return dif_sequences(dsf) * kDifSequenceBytes; }
// The largest frame: four DIF channel blocks of 625/50.
constexpr size_t kMaxFrameBytes = kMaxDifChannels * dif_channel_bytes(1);
// DIF sequences of one half of a DIF channel block: 5 or 6.
constexpr uint8_t sequences_per_half(uint8_t dsf) { return dsf ? 6 : 5; }
// Byte offset of audio block k (0 to 8) within its DIF sequence, and within
// its DIF channel block when it is in DIF sequence q.
constexpr size_t audio_block_offset(unsigned k) { return (6 + 16 * size_t{k}) * kDifBlockBytes; }
constexpr size_t audio_block_at(unsigned q, unsigned k) {
    return kDifSequenceBytes * q + audio_block_offset(k);
}
// An audio block holds its AAUX pack in bytes 3 to 7 and 72 bytes of audio
// data in bytes 8 to 79. The audio block of DIF sequence q that holds the
// AAUX pack of the n-th kind (0 source, 1 source control, 2 recording date,
// 3 recording time): odd sequences carry them in audio blocks 0 to 3, even
// sequences in audio blocks 3 to 6.
constexpr unsigned aaux_pack_block(unsigned q, unsigned n) { return (q % 2 ? 0u : 3u) + n; }

// The ID of a DIF block (bytes 0 to 2): SCT, the section type (byte 0,
// bits 8-6: 0 header, 1 subcode, 2 VAUX, 3 audio, 4 video), Dseq, the DIF
// sequence number (byte 1, bits 8-5), and FSC and FSP (byte 1, bits 4 and
// 3), which give the DIF channel: FSC when FSP is 1, FSC + 2 when FSP is 0.
enum : unsigned { kSctHeader = 0, kSctSubcode = 1, kSctVaux = 2, kSctAudio = 3, kSctVideo = 4 };
constexpr unsigned block_sct(const uint8_t *block) { return block[0] >> 5; }
constexpr unsigned block_dseq(const uint8_t *block) { return block[1] >> 4; }
constexpr unsigned block_dif_channel(const uint8_t *block) {
    const unsigned fsc = (block[1] >> 3) & 1u, fsp = (block[1] >> 2) & 1u;
    return fsp ? fsc : fsc + 2u;
}
// Sets FSC and FSP for DIF channel d (0 to 3).
constexpr void set_block_dif_channel(uint8_t *block, unsigned d) {
    block[1] = static_cast<uint8_t>((block[1] & ~0x0Cu) | ((d & 1u) << 3) | (d < 2 ? 0x04u : 0u));
}
// DSF of a header block (byte 3, bit 8): 0 525/60, 1 625/50.
constexpr uint8_t header_dsf(const uint8_t *block) { return static_cast<uint8_t>(block[3] >> 7); }

// Frames per second as a fraction: 30000/1001 at 525/60, 25 at 625/50.
constexpr unsigned frame_rate_num(uint8_t dsf) { return dsf ? 25u : 30000u; }
constexpr unsigned frame_rate_den(uint8_t dsf) { return dsf ? 1u : 1001u; }
constexpr double frame_seconds(uint8_t dsf) {
    return static_cast<double>(frame_rate_den(dsf)) / frame_rate_num(dsf);
}

// Per-channel samples of one frame of a DIF channel half: the least (what
// AF_SIZE 0 stands for) and the most an unlocked frame may carry; 0 for a
// rate other than 32000, 44100 and 48000 Hz.
constexpr uint32_t min_samples(uint8_t dsf, uint32_t rate) {
    return rate == 32000   ? (dsf ? 1264 : 1053)
           : rate == 44100 ? (dsf ? 1742 : 1452)
           : rate == 48000 ? (dsf ? 1896 : 1580)
                           : 0;
}
constexpr uint32_t max_samples(uint8_t dsf, uint32_t rate) {
    return rate == 32000   ? (dsf ? 1296 : 1080)
           : rate == 44100 ? (dsf ? 1786 : 1489)
           : rate == 48000 ? (dsf ? 1944 : 1620)
                           : 0;
}

// Locked audio (32 and 48 kHz) carries a fixed count every frame at 625/50
// (1280, 1920) and a fixed sequence of counts at 525/60: five frames of
// 1600, 1602, 1602, 1602, 1602 (8008 samples) at 48 kHz, fifteen frames of
// 1066, 1068 seven times, 1066, 1068 six times (16016 samples) at 32 kHz.
// The sequence of a system and rate; length 0 when locked audio has none
// (44.1 kHz is always unlocked).
struct locked_sequence {
    const uint32_t *counts = nullptr;
    unsigned length = 0;
    uint32_t sum = 0;
};
inline constexpr uint32_t kLocked48_525[5] = {1600, 1602, 1602, 1602, 1602};
inline constexpr uint32_t kLocked32_525[15] = {1066, 1068, 1068, 1068, 1068, 1068, 1068, 1068,
                                               1066, 1068, 1068, 1068, 1068, 1068, 1068};
inline constexpr uint32_t kLocked48_625[1] = {1920};
inline constexpr uint32_t kLocked32_625[1] = {1280};
constexpr locked_sequence locked_counts(uint8_t dsf, uint32_t rate) {
    if (rate == 48000)
        return dsf ? locked_sequence{kLocked48_625, 1, 1920}
                   : locked_sequence{kLocked48_525, 5, 8008};
    if (rate == 32000)
        return dsf ? locked_sequence{kLocked32_625, 1, 1280}
                   : locked_sequence{kLocked32_525, 15, 16016};
    return {};
}

// Each sequence sums to its stated total: 8008 = 5 * 48000 * 1001 / 30000.
constexpr bool sums_hold(locked_sequence q) {
    uint32_t total = 0;
    for (unsigned i = 0; i < q.length; ++i) total += q.counts[i];
    return total == q.sum;
}
static_assert(sums_hold(locked_counts(0, 48000)) && sums_hold(locked_counts(0, 32000)) &&
              sums_hold(locked_counts(1, 48000)) && sums_hold(locked_counts(1, 32000)));
static_assert(audio_block_at(1, 3) == 12000 + 54 * 80 && kMaxFrameBytes == 576000);

}  // namespace dvtool
