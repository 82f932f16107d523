// Channels kept as they are (`dvmux mux --keep`): read from each audio
// period's frames with the tool's audio reader before the frames are
// rewritten, handed back to the library with the new audio, and so written
// again unchanged. The frames are read as extract reads them
// (dv_file_audio.h): a half that lost its AAUX source packs, its samples
// in place, is read with the settings of the rest of its frame or of the
// frames either side, and written back with packs again. 12-bit codes come back as the same codes:
// the reader expands each code to a 16-bit value that the library compresses to that code again.
// The error codes (0x8000, 0x800), which the library never writes, are put back into their places
// after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dv/dv_file_audio.h"
#include "dv/frame_source.h"

namespace dvtool {

// A channel as the user numbers it: 16-bit audio, 1 and 2 the halves of DIF
// channel 0, 3 and 4 those of DIF channel 1, ...; 12-bit audio, 1 and 2 the
// pair of the first half, 3 and 4 that of the second.
struct kept_channel {
    unsigned number = 0;                            // from 1
    uint8_t dif_channel = 0, half = 0, member = 0;  // member: 1 for the Y of a 12-bit pair
    int slot() const { return 2 * half + member; }
};
kept_channel kept_channel_of(unsigned number, bool twelve_bit);

struct keep_plan {
    std::vector<kept_channel> channels;
    // What every kept half must carry.
    uint32_t rate = 0;
    uint8_t bits = 16;
    bool locked = true;
    std::string describe() const;  // "32000 Hz, 12-bit, locked"
};

struct kept_period {
    uint32_t n = 0;            // samples per channel, the frames' own count
    std::vector<int16_t> pcm;  // n x channels, interleaved in the order of keep_plan
    // Kept channels read from a half that lost its source packs: the frame
    // of the period (0 or 1), the channel (index into keep_plan) and where
    // its settings came from (settings_origin).
    struct without_packs {
        unsigned frame;
        size_t channel;
        std::string origin;
    };
    std::vector<without_packs> read_without_packs;
    struct spot {
        size_t at;     // byte of the sample (16-bit) or of its pair (12-bit) in the period
        uint8_t kind;  // 0: a 16-bit sample; 1: X, 2: Y of a 12-bit pair
    };
    std::vector<spot> error_codes;  // kept samples that are the error code
};

// The frames of a mux with --keep, from `src` through the reader of
// dv_file_audio.h in the pack layout of `video_format`; audio() is the
// reader's account of the frame the last read() gave.
class kept_frames final : public frame_source {
  public:
    kept_frames(frame_source &src, int video_format);
    const dvs_profile &profile() const override { return file_.profile(); }
    int read(uint8_t *buf, size_t &len, uint64_t &offset) override;
    uint64_t frame_count_hint() const override { return file_.frame_count_hint(); }
    std::string last_error() const override { return frame_.problem; }
    FrameAudio &audio() { return frame_.audio; }

  private:
    DvAudioFile file_;
    StreamFrame frame_;
};

// One frame of a period as the reader read it, the DIF channels numbered as
// in the period (the second frame of a 720-line pair renumbered), and the
// byte where it starts in the period.
struct kept_frame {
    const FrameAudio *audio;
    size_t at;
};

// Reads the kept channels of one period. Returns false with a phrase
// ("channel 3 (kept with --keep) carries no audio") when a kept channel is
// missing, cannot be read, or its mode differs from the plan's.
bool read_kept(std::span<const kept_frame> frames, const keep_plan &plan, kept_period &out,
               std::string &why);

// Why a half that lost its source packs (TF1 saying audio) could not be
// read, as a phrase after its name: "lost its AAUX source packs in this
// frame, and ...".
std::string unread_without_packs(const HalfAudio &h);

// Puts the error codes of the kept samples back after the library wrote
// the period.
void restore_error_codes(uint8_t *data, size_t len, const kept_period &kept);

}  // namespace dvtool
