// Walking the frames of a DV file for the probe and extract subcommands:
// frames come from a frame source (a raw DV stream through dv_stream.h, or a
// container file through tools/container), each is read by the DV
// audio reader in the pack layout of the file's profile, and the checks
// across frames run in stream order.
//
// A half that lost every source pack while its audio blocks are in place
// and TF1 says audio is read all the same, with the settings it must share:
// the sampling frequency, quantisation, lock mode and sample count of the
// other halves of its frame, which every half of a frame has in common, its
// AUDIO MODE (how many channels it carries) from the same half in the
// frames either side. Where no half of the frame keeps a source pack, every
// setting comes from the same half in the frames either side when they
// agree (both of them, but at the stream's ends), the count from the locked
// sequence (or, unlocked, the neighbours' count when they agree). Where the
// frame's halves or the neighbours disagree, or nothing is known, the half
// stays without audio. Only the neighbours' own packs count, never settings
// taken from elsewhere; for that, a frame with such a half is given out
// once the frame after it has been read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dv/dv_audio_reader.h"
#include "dv/dv_stream.h"
#include "dv/frame_source.h"

namespace dvtool {

struct StreamFrame {
    uint64_t index = 0;
    uint64_t offset = 0;  // byte offset in the file
    int status = DVS_OK;  // DVS_OK, DVS_BAD (layout differs) or DVS_TRUNCATED
    std::string problem;  // the stream reader's sentence for DVS_BAD / DVS_TRUNCATED
    FrameAudio audio;
};

// Where the settings of a half read without its own source packs came
// from, as the summaries say it: "DIF channel 0", "the first half of DIF
// channel 1", "the same half in the frames either side".
std::string settings_origin(const DifChannelAudio &dc, const HalfAudio &h);
// What the summaries say of channels so read: "channels 3-4 read in frame 5
// with the settings of DIF channel 0, their own source packs lost", from
// "channels 3-4" (or "channel 4"), "frame 5" (or "frames 4,6") and the
// origin above.
std::string read_without_packs_text(const std::string &channels, const std::string &frames,
                                    const std::string &origin);

class DvAudioFile {
  public:
    DvAudioFile() = default;
    DvAudioFile(const DvAudioFile &) = delete;
    DvAudioFile &operator=(const DvAudioFile &) = delete;
    ~DvAudioFile() = default;

    // Opens the raw DV stream at path ("-": standard input); video_format 0
    // keeps the detected profile, 1 to 5 overrides it. False with one
    // sentence in error when the file cannot be read or is not a DV stream.
    bool open(const std::string &path, int video_format, std::string &error);
    // The same over frames from any source.
    void open(std::unique_ptr<frame_source> frames, int video_format);
    // The next frame; false at the end of the stream, or on a read failure
    // (then error is set).
    bool next(StreamFrame &out, std::string &error, bool samples = true);

    const dvs_profile &profile() const { return frames_->profile(); }
    int video_format() const { return video_format_; }
    PackLayout layout() const { return layout_; }
    // Seconds of one frame of the stream as it is cut into frames: 1001/30000
    // at 525/60 and 1/25 at 625/50, half of that for 720-line frames of two
    // DIF channels (a 720-line frame of four DIF channel blocks is one audio
    // period of two video frames).
    double frame_seconds() const;
    // The bytes of the frame the last next() returned (fewer than a frame
    // for a last frame cut short).
    std::span<const uint8_t> frame_bytes() const { return {buf_.data(), last_len_}; }
    // Frames of a regular file by its size, 0 for a pipe.
    uint64_t frame_count_hint() const { return frames_->frame_count_hint(); }

    // The settings of a half as its own source packs give them.
    struct KnownHalf {
        uint8_t dsf = 0;
        uint8_t dif_channel = 0;
        int8_t half = 0;
        HalfMode mode;
        uint32_t samples = 0;
        bool emphasis = false;
    };

  private:
    // Reads the next frame from the source into out and buf; false at the
    // end (error empty) or on a read failure.
    bool read_into(StreamFrame &out, std::vector<uint8_t> &buf, size_t &len, std::string &error,
                   bool samples);

    std::unique_ptr<frame_source> frames_;
    uint64_t index_ = 0;
    int video_format_ = 0;
    PackLayout layout_ = PackLayout::iec61834;
    std::vector<uint8_t> buf_;
    size_t last_len_ = 0;  // bytes of the last frame in buf_
    StreamChecker checker_;
    // The frame after the one given out, read ahead; or, ahead_over_, the
    // end of the stream (ahead_error_ empty) or a read failure met there.
    StreamFrame ahead_;
    std::vector<uint8_t> ahead_buf_;
    size_t ahead_len_ = 0;
    bool ahead_ready_ = false, ahead_over_ = false;
    std::string ahead_error_;
    // The halves of the frame given out last, and whether there was one.
    std::vector<KnownHalf> before_;
    bool have_before_ = false;
};

}  // namespace dvtool
