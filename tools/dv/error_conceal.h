// What extract does with samples that hold the DV error code (0x8000 at 16
// bits, 0x800 at 12): a deck writes it where it could not read the tape, and
// every player conceals it. Written verbatim it is a full-scale click.
//
//   conceal  interpolate linearly between the good samples either side of
//            the run, as decks do; a run longer than max_gap samples (which
//            should be shorter than a frame), or with no good sample on
//            either side, is muted instead; at the start or the end of the
//            stream the one good neighbour is held
//   keep     write the codes as the stream holds them
//   mute     write zeros in their place
//
// Frames pass through with one frame of delay, so that a run at the end of
// a frame is concealed with the first good sample of the next one; every
// frame comes out with exactly the samples it went in with.
#pragma once

#include <cstdint>
#include <vector>

namespace dvtool {

enum class ErrorHandling { conceal, keep, mute };

class ErrorConcealer {
  public:
    // error_values: per channel, the value the error code reads as.
    ErrorConcealer(ErrorHandling mode, std::vector<int16_t> error_values, uint32_t max_gap);

    // Takes the next frame (interleaved, one value per channel per sample)
    // and gives the one before it, concealed; false for the first frame.
    bool push(std::vector<int16_t> &&frame, std::vector<int16_t> &out);
    // Gives the last frame held; false when none is.
    bool flush(std::vector<int16_t> &out);

    // Of the frame last given out: samples interpolated, samples muted.
    uint32_t concealed() const { return concealed_; }
    uint32_t muted() const { return muted_; }

  private:
    void process(std::vector<int16_t> &frame, const std::vector<int16_t> *next);

    ErrorHandling mode_;
    std::vector<int16_t> error_;
    uint32_t max_gap_;
    unsigned channels_;
    std::vector<int16_t> held_;
    bool holding_ = false;
    // Per channel: the last good sample before the frame being processed,
    // and how many error codes have followed it.
    std::vector<int16_t> left_;
    std::vector<bool> have_left_;
    std::vector<uint64_t> since_;
    std::vector<bool> muting_;  // the run going on was muted
    uint32_t concealed_ = 0, muted_ = 0;
};

}  // namespace dvtool
