// A copy of a container file whose DV frames carry new audio: every byte of
// the file is copied as it is (headers, indexes, timestamps, metadata,
// timecode tracks, chapters, every other track), but for the frames, which
// come muxed from the frame loop, and the integer PCM tracks, whose samples
// are replaced by the new audio the frames carry, at the same place in time,
// so that every player plays the same audio. Matroska clusters
// whose CRC-32 element covers a changed byte get their CRC-32 anew.
//
// The copy is written front to back through one function, so it can go to
// the tool's output writer; bytes whose content is not known yet (a PCM
// chunk stored before the frames holding its audio, a cluster not yet
// complete) are held back in memory until it is.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "container/container_file.h"

namespace dvtool {

struct rewrite_plan {
    uint32_t rate = 0;  // of the new audio
    // The channels of each period's samples as the frame loop hands them to
    // the library (mux_plan::on_audio), in the order DV readers give them
    // (DIF channel 0 first half, second half, DIF channel 1, ...; a 12-bit
    // pair X before Y); and how many of them, from the first, carry sound
    // (new or kept audio; the rest are silence the frames carry).
    uint32_t channels = 0;
    uint32_t audible = 0;
    bool sixteen_bit = true;  // the frames carry 16-bit samples (else 12-bit)
};

// One sentence naming the file and the track when in's PCM tracks cannot
// carry the plan's audio in place; empty when they can. They can when
// every one is integer PCM (16, 24 or 32 bits) at the plan's rate and their
// channels either add up to `audible` or more (they take the channels in
// order, silence past the last), or each has `audible` (each takes them
// all).
std::string pcm_tracks_mismatch(const container_file &in, const rewrite_plan &plan);

class container_rewrite {
  public:
    using write_fn = std::function<void(const uint8_t *data, size_t len)>;
    // Throws tool_error when the PCM tracks do not fit (see above).
    container_rewrite(container_file &in, write_fn out, rewrite_plan plan);

    // The samples of the next audio period, as the frame loop hands them
    // to the library (mux_plan::on_audio, plan.channels wide), once the
    // period's frames are read; called from the thread that reads them
    // (container_file::read()), which may be another than frame()'s.
    void audio(const int16_t *pcm, uint32_t n);
    // The next frame of the stream, muxed, with its byte offset in the file
    // (container_file::read() gives it). Frames come in stream order, which
    // must be their order in the file. Throws tool_error.
    void frame(const uint8_t *data, size_t len, uint64_t offset);
    // Copies the rest of the file and writes what was held back; call once
    // the frame loop is done. Throws tool_error.
    void finish();

    // What each PCM track (in container_file::pcm_tracks() order) got: the
    // first of the frames' channels it carries (0-based), the sample frames
    // written, and of them the silence before the first frame and after the
    // last.
    struct track_fill {
        uint32_t first_channel = 0;
        uint64_t samples = 0, before = 0, after = 0;
    };
    const std::vector<track_fill> &filled() const { return filled_; }

  private:
    // A Matroska CRC-32 element's field: the bytes it covers, and the CRC
    // of those from `from` up to `done`, taken in as they are final.
    struct crc_field {
        uint64_t from = 0, to = 0, done = 0;
        uint32_t crc = 0;
    };
    void take_chunks(bool all);
    void copy_input(uint64_t to);
    void emit(const uint8_t *data, size_t len);
    bool fill_pcm(const pcm_chunk &c, uint8_t *dst);
    void resolve_and_flush();
    void find_crc_elements();
    uint64_t first_pending() const;  // byte offset of the first part not yet written

    container_file &in_;
    write_fn out_;
    rewrite_plan plan_;
    std::vector<uint32_t> first_channel_;  // of each PCM track in the new audio
    // By byte offset, the parts of the copy not yet written: PCM chunks
    // whose audio is not known yet, CRC-32 fields.
    std::map<uint64_t, pcm_chunk> chunks_;
    std::map<uint64_t, crc_field> crcs_;
    std::vector<uint8_t> win_;  // bytes from win_start_ to cursor_, held back
    size_t win_head_ = 0;       // bytes of win_ already written
    uint64_t win_start_ = 0, cursor_ = 0;
    std::vector<uint8_t> copy_buf_;
    // The new audio, interleaved: samples from tl_base_ to tl_end_.
    std::mutex tl_mutex_;
    std::vector<int16_t> tl_;
    int64_t tl_base_ = 0, tl_end_ = 0;
    bool audio_done_ = false;
    // For each audio() call not yet passed by the writer, the frame the
    // reader had read last and tl_end_ after it; and tl_end_ as of the frame
    // last written.
    std::deque<std::pair<uint64_t, int64_t>> audio_marks_;
    int64_t audio_known_ = 0;
    uint64_t frames_ = 0;
    std::vector<int64_t> track_next_;  // first sample of each track's next chunk
    std::vector<track_fill> filled_;
};

}  // namespace dvtool
