// The DV audio reader of the dvmux tools: decodes the AAUX packs and the
// shuffled audio data of one DV frame held in memory, and checks them.
//
// A frame is one or more DIF channel blocks back to back, each beginning with
// its header DIF block: 10 DIF sequences of 12000 bytes at 525/60 (DSF 0),
// 12 at 625/50 (DSF 1). Every DIF sequence holds nine audio DIF blocks, audio
// block k being DIF block 6 + 16k of the sequence. The sequences of a DIF
// channel form two halves (0-4 and 5-9 at 525/60, 0-5 and 6-11 at 625/50);
// each half carries one 16-bit channel or one pair of 12-bit channels, with
// its own AAUX source pack (0x50) and source control pack (0x51) in every
// sequence: odd sequences carry them in audio blocks 0 and 1, even sequences
// in audio blocks 3 and 4.
//
// The reader walks the DIF channel blocks of a frame, decodes every pack of
// every audio block in the IEC 61834 (consumer) or the SMPTE 314M/370M bit
// layout, un-shuffles the samples of every half that carries audio (AF_SIZE
// gives the count), and lists what it finds inconsistent. It is written from
// the format's placement rule and does not use the library's tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dv/dv_geometry.h"

namespace dvtool {

// Where sample index n of a half lies: DIF sequence of the first half (add
// sequences_per_half for the second), audio block 0 to 8, and the byte within
// the 80-byte audio DIF block of a 16-bit sample (most significant byte first)
// or of a 12-bit pair (three bytes).
struct SamplePosition {
    uint8_t sequence;
    uint8_t block;
    uint8_t byte16;
    uint8_t byte12;
};
SamplePosition sample_position(uint8_t dsf, uint32_t n);

// The 16-bit value that a 12-bit nonlinear code stands for (code: the 12 bits
// as written, 0 to 4095, two's complement). For every code y the result x
// satisfies compress(x) == y; within a segment it is the end of the code's
// input interval that lies toward the segment's lower bound (for negative
// codes, the value farther from zero).
int16_t expand_nonlinear12(uint16_t code);

// Sampling rate of an SMP value: 48000, 44100, 32000, or 0 for the reserved
// values 3 to 7.
uint32_t sample_rate_of_smp(uint8_t smp);
// Whether a per-channel count is one a locked frame may carry: one of its
// locked sequence (dv_geometry.h).
bool is_locked_count(uint8_t dsf, uint32_t rate, uint32_t count);

enum class PackLayout : uint8_t {
    iec61834,  // consumer DV
    smpte,     // SMPTE 314M and 370M
};
const char *layout_name(PackLayout layout);

// AAUX source pack. Fields are decoded from their bit positions whatever the
// values; the layout says which of the layout-specific ones are meaningful.
struct SourcePack {
    uint8_t bytes[5] = {};  // pack header and PC1 to PC4 (block bytes 3 to 7)
    PackLayout layout = PackLayout::iec61834;
    // Same place in both layouts.
    uint8_t lf = 0;          // PC1 bit 8: 0 locked, 1 unlocked
    uint8_t af_size = 0;     // PC1 bits 6-1: samples in the frame minus the minimum
    uint8_t chn = 0;         // PC2 bits 7-6: 0 two-channel, 1 four-channel mode
    uint8_t audio_mode = 0;  // PC2 bits 4-1: what this half carries, 15 nothing
    uint8_t system = 0;      // PC3 bit 6 (50/60): 0 525/60, 1 625/50
    uint8_t stype = 0;       // PC3 bits 5-1
    uint8_t smp = 0;         // PC4 bits 6-4: 0 48 kHz, 1 44.1 kHz, 2 32 kHz
    uint8_t qu = 0;          // PC4 bits 3-1: 0 16-bit linear, 1 12-bit nonlinear
    // IEC 61834 only.
    uint8_t sm = 0;  // PC2 bit 8: stereo mode
    uint8_t pa = 0;  // PC2 bit 5: 0 the two halves form a pair, 1 independent
    uint8_t ml = 0;  // PC3 bit 7: 0 multi-language, 1 not
    uint8_t ef = 0;  // PC4 bit 8: 0 emphasis on, 1 off
    uint8_t tc = 0;  // PC4 bit 7: emphasis time constant, 1 for 50/15 us
    // SMPTE only: PC2 bit 8.
    uint8_t smpte_pc2_bit8 = 0;
};

// AAUX source control pack.
struct ControlPack {
    uint8_t bytes[5] = {};
    PackLayout layout = PackLayout::iec61834;
    // Same place in both layouts.
    uint8_t cgms = 0;     // PC1 bits 8-7: copy generation management
    uint8_t rec_st = 0;   // PC2 bit 8: 0 recording start point
    uint8_t rec_end = 0;  // PC2 bit 7: 0 recording end point
    uint8_t drf = 0;      // PC3 bit 8: 1 forward direction
    uint8_t speed = 0;    // PC3 bits 7-1
    // IEC 61834 only.
    uint8_t isr = 0;        // PC1 bits 6-5
    uint8_t cmp = 0;        // PC1 bits 4-3
    uint8_t ss = 0;         // PC1 bits 2-1
    uint8_t rec_mode = 0;   // PC2 bits 6-4
    uint8_t insert_ch = 0;  // PC2 bits 3-1
    uint8_t genre = 0;      // PC4 bits 7-1: genre category
    // SMPTE only.
    uint8_t smpte_pc1_bits2_1 = 0;
    uint8_t smpte_pc2_bit6 = 0;
    uint8_t smpte_pc2_bit5 = 0;
};

// Decode five pack bytes (pack header first) in the given layout.
SourcePack decode_source_pack(const uint8_t *pack, PackLayout layout);
ControlPack decode_control_pack(const uint8_t *pack, PackLayout layout);

// What the reader reports. Names (fault_name) are stable identifiers used in
// the tools' JSON output; fault_text gives a sentence for people.
enum class Fault : uint8_t {
    truncated,                 // the buffer ends inside a DIF channel block
    not_header_block,          // a DIF channel block does not start with a header block
    duplicate_dif_channel,     // two DIF channel blocks of a frame carry the same number
    block_id_mismatch,         // an audio block's identifier names another place
    missing_source_pack,       // a sequence's source pack is not there
    missing_control_pack,      // a sequence's source control pack is not there
    source_pack_differs,       // a source pack differs from the others of its half
    control_pack_differs,      // a source control pack differs from the others of its half
    halves_disagree,           // the halves' packs differ in more than AUDIO MODE
    system_mismatch,           // the packs' 50/60 differs from the header's DSF
    reserved_sample_rate,      // SMP holds a reserved value
    unsupported_quantisation,  // QU other than 16-bit linear and 12-bit nonlinear
    unsupported_mode,          // 12-bit samples at a rate other than 32 kHz
    af_size_out_of_range,      // AF_SIZE gives a count the lock mode does not allow
    lock_mode_invalid,         // locked 44.1 kHz, or unlocked SMPTE audio
    locked_sequence_broken,    // a locked 525/60 count breaks its frame sequence
    tf1_no_audio_with_packs,   // TF1 says "no audio" but the packs say audio
    tf1_audio_without_packs,   // TF1 says audio but no source pack is there
    error_code_samples,        // samples equal to the error code (0x8000 / 0x800)
    repeated_value_block,      // an audio block whose samples all repeat one non-zero value
    unknown_audio_mode,        // AUDIO MODE other than 0, 1, 2 and 15
    no_audio,                  // no DIF channel of the frame carries audio by its own packs
    frame_layout,              // the frame's DIF channels or sequences differ from the stream's
};
const char *fault_name(Fault fault);
const char *fault_text(Fault fault);

// One finding. -1 in a place field means "not tied to one": a frame-level
// finding has dif_channel -1; a half-level one has sequence -1.
struct Finding {
    Fault fault;
    int8_t dif_channel = -1;
    int8_t half = -1;
    int8_t sequence = -1;
    int8_t block = -1;
    uint32_t count = 0;  // samples or blocks concerned, where it makes sense
    uint32_t value = 0;  // e.g. the AF_SIZE found, the expected count
};

// Where the settings a half is read with come from: its own source packs;
// or, the half having lost every source pack while its audio blocks are in
// place and TF1 says audio, another half of the same frame (the sampling
// frequency, quantisation, lock mode and sample count are the same in
// every half of a frame) or the same half in the frames either side.
enum class SettingsFrom : uint8_t { own, frame, neighbours };

// The audio of one half of a DIF channel.
struct HalfAudio {
    uint8_t source_packs = 0;   // source packs found (of 5 or 6)
    uint8_t control_packs = 0;  // source control packs found
    SourcePack source;          // the source pack most sequences of the half carry
    ControlPack control;        // likewise the source control pack
    // Decoded from the source pack; all 0 when the half carries no audio.
    uint8_t channels = 0;  // 0, 1 or 2 (2 only for a 12-bit pair)
    uint8_t bits = 0;      // 16 or 12
    uint32_t rate = 0;     // Hz
    bool locked = false;
    bool emphasis = false;  // IEC 61834 EF = 0
    uint32_t samples = 0;   // per channel in this frame (minimum + AF_SIZE)
    // samples * channels values, interleaved (X, Y for a 12-bit pair); 12-bit
    // codes are expanded to 16 bits.
    std::vector<int16_t> pcm;
    uint32_t error_samples = 0;    // samples equal to the error code
    uint32_t repeated_blocks = 0;  // audio blocks that repeat one non-zero value
    // Every audio block of the half carries the identifier of its place.
    bool blocks_in_place = false;
    SettingsFrom settings_from = SettingsFrom::own;
    // With SettingsFrom::frame: the half whose settings were taken.
    int8_t donor_dif_channel = -1, donor_half = -1;
};

struct DifChannelAudio {
    uint8_t number = 0;         // from FSC and FSP of the header block
    uint8_t dsf = 0;            // 0 525/60, 1 625/50
    uint8_t apt = 0;            // header block byte 4 bits 3-1
    bool tf1_no_audio = false;  // header block byte 5 bit 8 set
    PackLayout layout = PackLayout::iec61834;
    size_t offset = 0;  // of the DIF channel block in the frame
    HalfAudio half[2];
};

struct FrameAudio {
    std::vector<DifChannelAudio> dif_channels;  // in the order of the buffer
    std::vector<Finding> findings;
    size_t bytes_read = 0;  // bytes of whole DIF channel blocks read

    // Channels of all halves together, in the order DIF channel 0 first half,
    // second half, DIF channel 1, ... (a 12-bit pair X before Y).
    unsigned channel_count() const;
    // The per-channel sample count of the first half that carries audio.
    uint32_t samples_per_channel() const;
    // Interleaved samples of the chosen channels (indexes into the order
    // above; empty: all). Every channel gets samples_per_channel() values; a
    // half whose count differs is cut or padded with zeros.
    std::vector<int16_t> interleaved(std::span<const unsigned> channels = {}) const;
    bool has(Fault fault) const;
};

struct ReadOptions {
    // The pack layout. Unset: SMPTE when the source packs carry STYPE 2 or 3
    // or the header's APT is not 0, else IEC 61834.
    std::optional<PackLayout> layout;
    // Un-shuffle the samples (and check them); off, only the packs are read.
    bool samples = true;
};

// Read every DIF channel block of one frame. Never fails: whatever cannot be
// read is a finding.
FrameAudio read_frame(std::span<const uint8_t> frame, const ReadOptions &options = {});

// A half that lost every source pack, read from the audio blocks of `frame`
// (the bytes read_frame read into fa) with the settings given: channels,
// bits, rate, lock mode and per-channel count; its samples are un-shuffled
// (when `samples`) and checked as read_frame does, the findings appended
// (the findings of its lost packs, and no_audio, stay: they describe the
// stream).
struct LostHalfSettings {
    uint8_t channels = 0, bits = 0;
    uint32_t rate = 0, samples = 0;
    bool locked = false, emphasis = false;
    SettingsFrom from = SettingsFrom::frame;
    int8_t donor_dif_channel = -1, donor_half = -1;
};
void read_lost_half(std::span<const uint8_t> frame, FrameAudio &fa, size_t dif_channel_index,
                    int half, const LostHalfSettings &settings, bool samples);

// The audio layout of a frame, for telling when a stream changes mode.
struct HalfMode {
    uint8_t channels = 0;
    uint8_t bits = 0;
    uint32_t rate = 0;
    bool locked = false;
    bool operator==(const HalfMode &) const = default;
};
struct AudioMode {
    uint8_t dsf = 0;
    std::vector<HalfMode> halves;  // two per DIF channel, in frame order
    bool operator==(const AudioMode &) const = default;
    std::string describe() const;
};
AudioMode audio_mode_of(const FrameAudio &frame);
// Whether a frame of mode `frame` continues a run of frames of mode `run`:
// same system, and every half either the same or without audio in the frame
// (packs missing, to be read as silence).
bool mode_continues(const AudioMode &frame, const AudioMode &run);

// Checks across frames: feeds each frame in stream order and appends to its
// findings a locked_sequence_broken for each half whose 525/60 locked count
// breaks the five-frame 1600/1602 sequence (48 kHz: one 1600 in every five
// consecutive frames) or the fifteen-frame 1066/1068 one (32 kHz: every
// fifteen consecutive frames hold 16016 samples). After a break the check
// starts again from the frame after it: one wrong count (a frame of another
// count, a garbled AF_SIZE) is one break, not a second one where the
// sequence's next rare count meets it in the window.
class StreamChecker {
  public:
    void add(FrameAudio &frame);
    // The locked 525/60 count that the half's next frame must carry to keep
    // its sequence (8008 samples in every five frames at 48 kHz, 16016 in
    // fifteen at 32 kHz), from the counts of the frames before it; the one
    // count of a locked rate at 625/50; 0 when the frames before do not
    // tell it.
    uint32_t next_locked_count(uint8_t dsf, unsigned dif_channel, int half, uint32_t rate) const;

  private:
    struct Track {
        uint32_t rate = 0;
        std::vector<uint32_t> counts;  // since the last break, at most one period
    };
    std::vector<Track> tracks_;  // by DIF channel number * 2 + half
};

}  // namespace dvtool
