// Audio input of the dvmux command: files through libsndfile, raw PCM from
// standard input, resampling through libsoxr, channel concatenation and
// selection, and the conversion to 16-bit samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dvtool {

// A source of interleaved samples as doubles in [-1, 1) (full scale 1.0).
class audio_source {
  public:
    virtual ~audio_source() = default;
    virtual uint32_t channels() const = 0;
    virtual uint32_t rate() const = 0;
    // Sample frames in the source as its header gives them, -1 when unknown
    // (a pipe, a FLAC file written without its length).
    virtual int64_t frames() const = 0;
    // Sample frames the source holds, for one not read to its end: frames(),
    // checked against the file, as a file cut short holds fewer than its
    // header gives (it is then counted by reading it); -1 when unknown.
    virtual int64_t frames_held() { return frames(); }
    // Reads up to n sample frames into dst; returns how many, 0 at the end.
    // Throws tool_error on a read error.
    virtual size_t read(double *dst, size_t n) = 0;
    // "FILE (WAV 24-bit, 2 channels, 44100 Hz)"
    virtual std::string describe() const = 0;
    // Whether the samples carry more than 16 bits (24-bit, 32-bit or float
    // files, resampled audio): they are rounded to 16 bits.
    virtual bool wider_than_16() const = 0;
    // Whether the samples come out of the resampler: their values are not
    // whole 16-bit steps whatever the file's width, and are rounded too.
    virtual bool resampled() const { return false; }
    // The sample frames of the file itself and their rate, where the source
    // resamples it: what the file gave when it was read to its end, else
    // what it holds (-1 when unknown). Any other source: frames_held() at
    // rate().
    virtual int64_t file_frames() { return frames_held(); }
    virtual uint32_t file_rate() const { return rate(); }
    // A file that holds fewer sample frames than its header gives (cut short
    // or damaged), found by reading it to its end or by frames_held(): the
    // sample frames it holds and those its header gives, at its own rate;
    // {0, 0} for any other.
    virtual std::pair<uint64_t, uint64_t> short_of_header() const { return {0, 0}; }
    // Whether the source is read as it streams, with no end known (headerless
    // PCM on standard input: a live source may never end).
    virtual bool streams() const { return false; }
    // Bytes at the end of headerless PCM read to its end that make no whole
    // sample frame, and are left out; 0 for any other source.
    virtual size_t partial_frame_bytes() const { return 0; }
    const std::string &name() const { return name_; }

  protected:
    std::string name_;
};

// Raw PCM on standard input: "s16le:48000:2". Formats: u8, s16le, s24le,
// s32le, f32le, f64le.
struct raw_format {
    std::string sample;
    uint32_t rate = 0;
    uint32_t channels = 0;
};
// Parses "s16le:RATE:CHANNELS"; returns false with a reason.
bool parse_raw_format(const std::string &text, raw_format &out, std::string &why);

// Audio arguments that are pipes (a named FIFO, /dev/fd/N of a process
// substitution, standard input that is not a file), each read to its end
// once into an unlinked temporary file in $TMPDIR: libsndfile seeks in most
// formats, and an edit in place reads the audio twice.
class audio_spool {
  public:
    audio_spool() = default;
    audio_spool(const audio_spool &) = delete;
    audio_spool &operator=(const audio_spool &) = delete;
    ~audio_spool();
    // A new descriptor reading path's copy from its start (made on the
    // first call), standard input itself when it is a file, or -1 for a
    // path that is not a pipe. Throws tool_error.
    int open(const std::string &path);

  private:
    std::vector<std::pair<std::string, int>> copies_;
    long long stdin_start_ = -1;  // offset of standard input that is a file
};

// Opens path ("-" with raw for standard input), a pipe through the spool.
// Throws tool_error.
std::unique_ptr<audio_source> open_audio(const std::string &path, const raw_format *raw,
                                         audio_spool &spool);

// Wraps a source in a very-high-quality libsoxr resampler to out_rate.
std::unique_ptr<audio_source> resample(std::unique_ptr<audio_source> in, uint32_t out_rate);

// All inputs' channels side by side, in order, then picked by a map of
// 0-based indices; delivers 16-bit samples (rounded, optionally with TPDF
// dither, clipped, and counted). An input that ends before the others gives
// silence on its channels.
class audio_mixer {
  public:
    // dither: TPDF dither of one 16-bit step (two uniform values, from a
    // fixed seed so that a run is reproducible) before rounding the samples
    // of inputs wider than 16 bits.
    audio_mixer(std::vector<std::unique_ptr<audio_source>> inputs, std::vector<uint32_t> map,
                bool dither = false);
    uint32_t channels() const { return static_cast<uint32_t>(map_.size()); }
    // Fills n sample frames of interleaved 16-bit samples; returns how many
    // came from the inputs (the rest is silence).
    size_t read(int16_t *dst, size_t n);
    // Sample frames of audio in the inputs (longest input), counting what
    // is still unread; reads the rest of a pipe to count it. An input read
    // to its end counts what it gave, whatever its header said, and one that
    // was not counts what it holds (frames_held). One that streams is read
    // one sample frame further, to tell whether it runs on (rest_unread),
    // and no more.
    uint64_t total_frames();
    // The same for each input, in order.
    std::vector<uint64_t> input_frames();
    // Whether input_frames() found input i, a stream, running on past what
    // was read; its length is then at least the count given.
    bool rest_unread(size_t i) const { return rest_unread_[i] != 0; }
    const audio_source &input(size_t i) const { return *inputs_[i]; }
    // Input i's sample frames at its file's own rate (before resampling).
    int64_t input_file_frames(size_t i) { return inputs_[i]->file_frames(); }
    size_t input_count() const { return inputs_.size(); }
    uint64_t clipped() const { return clipped_; }
    // Samples whose value rounding to 16 bits changed: of inputs wider than
    // 16 bits that are not resampled, and of resampled inputs.
    uint64_t rounded() const { return rounded_; }
    uint64_t rounded_resampled() const { return rounded_resampled_; }
    // Whether any input used is wider than 16 bits and not resampled; and
    // whether any input used is resampled.
    bool any_wider() const;
    bool any_resampled() const;
    // Whether input i feeds any channel of the map.
    bool used(size_t i) const;
    bool dither() const { return dither_; }

  private:
    int16_t convert(double x, bool wide, uint64_t &rounded);
    // Whether any input used satisfies the test.
    bool any_input(bool (*test)(const audio_source &)) const;
    std::vector<std::unique_ptr<audio_source>> inputs_;
    std::vector<uint32_t> map_;
    std::vector<uint32_t> first_channel_;  // of each input in the concatenation
    std::vector<std::vector<double>> bufs_;
    std::vector<uint8_t> ended_, rest_unread_;
    std::vector<uint64_t> read_;  // sample frames read from each input
    std::vector<size_t> got_;     // of them, in the last read()
    uint64_t delivered_ = 0;      // sample frames that came from the inputs
    uint64_t clipped_ = 0, rounded_ = 0, rounded_resampled_ = 0;
    bool dither_ = false;
    uint64_t rng_ = 0x9E3779B97F4A7C15ull;  // the dither's generator state
};

// One double sample to 16 bits: nearest integer of x * 32768, clipped to
// [-32768, 32767]; clipped counts the samples that had to be cut.
inline int16_t to_s16(double x, uint64_t &clipped) {
    const double v = x * 32768.0;
    if (v >= 32767.5) {
        ++clipped;
        return 32767;
    }
    if (v <= -32768.5) {
        ++clipped;
        return -32768;
    }
    if (!(v == v)) return 0;                      // NaN
    return static_cast<int16_t>(std::lround(v));  // halves away from zero
}

}  // namespace dvtool
