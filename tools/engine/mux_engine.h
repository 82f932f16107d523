// The frame loop shared by `dvmux mux` and `dvmux demo`: takes DV frames
// from a source, groups them into audio periods, hands each period with its
// samples to dv_muxaudio() on a pool of threads, and passes the periods to a
// sink in stream order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/frame_runs.h"
#include "dv/dv_stream.h"
#include "dv/frame_source.h"
#include "dvmux.h"
#include "engine/audio_schedule.h"
#include "engine/kept_audio.h"
#include "input/audio_input.h"

namespace dvtool {

// What one channel of a period's sample buffer carries. The channels of the
// buffer follow the set entries of the slot map in row order (DIF channel 0
// slots 0 to 3, then DIF channel 1, ...): each is a channel of the new audio
// or silence, which fills the DIF channels and halves the new audio leaves
// empty so that no old audio stays behind, or a channel kept from the frame.
struct lane {
    enum kind_t : uint8_t { fresh, silence, kept } kind = fresh;
    uint8_t index = 0;  // fresh: channel of the audio mixer; kept: of keep.channels
};

struct mux_plan {
    uint8_t video_format = 1;
    // One entry per channel of settings.channels; empty: the mixer's
    // channels go to the slots as they come.
    std::vector<lane> lanes;
    // Channels kept from the frames (--keep): each period then carries the
    // sample count its frames carry, not the schedule's.
    keep_plan keep;
    audio_schedule schedule;
    dv_mux_settings settings{};  // channels, rate, bits, strides, slot map / auto, lock mode
    // 720-line streams whose frames all carry DIF channels 0 and 1 (as
    // FFmpeg's encoder writes them): two frames form one audio period, and
    // the second frame's blocks are renumbered to DIF channels 2 and 3.
    bool pair_720 = false;
    bool skip_bad = false;
    // When 0 or 1: APT and AP1-AP3 of every header block are set to it
    // (0 IEC 61834, 1 SMPTE), so that readers that trust APT find the audio.
    int set_apt = -1;
    unsigned threads = 1;
    std::string video_name;  // for messages
    // When set, called with each period's samples in stream order, from the
    // thread that reads the frames, before the period is muxed: n sample
    // frames of settings.channels channels, interleaved, as the library
    // takes them (new, kept and silent channels in the order of the lanes).
    std::function<void(const int16_t *pcm, uint32_t n)> on_audio;
};

struct mux_result {
    uint64_t frames = 0, periods = 0, renumbered_frames = 0;
    uint64_t bytes = 0;
    uint64_t audio_used = 0;    // sample frames taken from the audio
    uint64_t audio_needed = 0;  // sample frames the periods carry
    // With --skip-bad: the frames copied unchanged, damaged (or of another
    // profile) and good ones that share an audio period with them, by
    // number; and the sample frames of the audio that fell on them and are
    // not written.
    FrameRuns bad_frames, good_frames_copied;
    // With --keep: the kept channels read from halves that lost their AAUX
    // source packs, by their words ("channels 3-4") and where their
    // settings came from (settings_origin), in the frames where they were.
    std::vector<std::pair<std::pair<std::string, std::string>, FrameRuns>> kept_without_packs;
    uint64_t audio_not_written = 0;
    uint64_t clipped = 0;
    uint64_t rounded = 0;            // samples of inputs wider than 16 bits changed by the rounding
    uint64_t rounded_resampled = 0;  // samples of resampled inputs changed by it
    // New 16-bit samples of -32768, which the library writes as -32767 (-32768
    // is the DV error code that readers conceal).
    uint64_t error_code_samples = 0;
    // New samples that the 12-bit nonlinear code does not hold exactly, and
    // so are written as the value of their code; and all new samples.
    uint64_t twelve_bit_changed = 0, twelve_bit_samples = 0;
    uint64_t apt_frames = 0;      // frames whose APT and AP1-AP3 --set-apt changed
    int32_t slot_map[4][4] = {};  // the slot map of the first period
    bool tail_copied = false;     // a truncated last frame copied unchanged
    // With pair_720: the sample frames of the period of a last frame that
    // has no second frame, whose channels for DIF channels 2 and 3 are not
    // written anywhere.
    uint64_t unpaired_samples = 0;
    // AAUX packs other than source and source control (recording date and
    // time, ...) that the frames held and that were put back after the
    // library rewrote the audio blocks: the frames that held any, the frames
    // whose REC ST or REC END mark of the source control pack was kept, the
    // packs (or marks) that could not be put back as the library had
    // written a pack of its own there, and the pack types kept (bit t % 64
    // of word t / 64).
    uint64_t kept_pack_frames = 0, rec_start_frames = 0, rec_end_frames = 0, lost_packs = 0;
    uint64_t kept_pack_types[4] = {};
};

// The pack area (bytes 3 to 7) of an audio block, copied before the library
// rewrites the block: offset of byte 3 within the period's frames.
struct aaux_pack_copy {
    uint32_t offset = 0;
    uint8_t bytes[5] = {};
};

// The library rewrites the pack area of every audio block: it writes the
// source (0x50) and source control (0x51) packs where they belong and FF in
// all the others, which would lose the recording date (0x52) and time
// (0x53) packs and any other AAUX pack a camcorder left there, and the
// recording start and end marks (REC ST, REC END) of source control. These
// copy the packs of every type but 0x50 and the empty 0xFF (source control
// only when it marks a start or end) before the call, and afterwards put
// each back into its block where the library left the pack area empty, and
// the marks into the new source control pack of the same block; restore
// returns how many could not be put back.
void save_other_aaux_packs(const uint8_t *data, size_t len, std::vector<aaux_pack_copy> &out);
uint64_t restore_other_aaux_packs(uint8_t *data, const std::vector<aaux_pack_copy> &packs);

// Receives each finished frame with its offset in the input stream.
using frame_sink = std::function<void(const uint8_t *data, size_t len, uint64_t offset)>;
// Called after each batch with frames done so far.
using progress_fn = std::function<void(uint64_t frames_done)>;

// Runs the loop; throws tool_error naming the video, the frame number and
// byte offset, and the library's code in words, on the first failure.
mux_result run_mux(frame_source &src, audio_mixer &audio, const frame_sink &sink,
                   const mux_plan &plan, const progress_fn &progress);

// Renumbers every DIF block of a DIF channel block run from DIF channel d
// to d + shift (FSC/FSP of the identifiers).
void renumber_dif_channels(uint8_t *frame, size_t len, unsigned shift);

// Sets APT and AP1-AP3 (bytes 4 to 7, bits 3..1) of every header block;
// true when a bit changed.
bool set_application_ids(uint8_t *frame, size_t len, unsigned value);

// "2 channels: DIF channel 0 slots 0 and 2" style description of a slot map.
std::string describe_slot_map(const int32_t map[4][4]);

}  // namespace dvtool
