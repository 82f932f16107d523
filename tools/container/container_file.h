// DV frames read out of AVI (type 1 and 2), QuickTime and Matroska files
// through libavformat. On request every frame's bytes and every integer PCM
// audio chunk are also located in the file, byte for byte, so that a copy of
// the file can carry new audio in both (container_rewrite.h).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "container/matroska_layout.h"
#include "dv/dv_stream.h"

struct AVFormatContext;
struct AVPacket;
struct iovec;

namespace dvtool {

enum class container_kind { avi, quicktime, matroska };

// A separate PCM audio track (type-2 AVI, QuickTime, Matroska).
struct pcm_track {
    int stream = -1;          // libavformat's stream index
    std::string description;  // "track 2 (pcm_s16le, 2 channels, 48000 Hz)"
    // Bytes of a sample: 2, 3 or 4 for signed integer PCM of 16, 24 or 32
    // bits in either byte order, the kinds a copy can rewrite; 0 others.
    uint32_t sample_bytes = 0;
    bool big_endian = false;
    uint32_t channels = 0, rate = 0;
    uint32_t frame_bytes() const { return channels * sample_bytes; }  // of one sample frame
    // Bookkeeping while reading: the time of the track's first packet in
    // seconds, and the samples met so far.
    bool started = false;
    double start_seconds = 0;
    int64_t next_sample = 0;
};

// The samples of one PCM audio packet as they lie in the file.
struct pcm_chunk {
    size_t track = 0;          // index into container_file::pcm_tracks()
    uint64_t offset = 0;       // byte offset in the file
    uint32_t size = 0;         // bytes
    int64_t first_sample = 0;  // from the first video frame, at the track's rate
};

class container_file {
  public:
    // Opens path; with locate, frames and PCM chunks are found in the file
    // (needed for writing a copy). Throws tool_error with one sentence when
    // FFmpeg's libraries are missing, the file is no container libavformat
    // reads, has no DV video track, its DV track has an unsupported codec
    // tag or its packets are not whole frames.
    container_file(const std::string &path, bool locate);
    ~container_file();
    container_file(const container_file &) = delete;
    container_file &operator=(const container_file &) = delete;

    // Reads the next frame into buf (profile().frame_size bytes) as
    // dvs_read() does: DVS_OK, DVS_END, or DVS_BAD for a packet that is not
    // a frame of the stream's profile (its bytes in buf). len is its size;
    // offset its byte offset in the file when located, else its position as
    // libavformat gives it. Throws tool_error on a read failure.
    int read(uint8_t *buf, size_t &len, uint64_t &offset);
    std::string last_error() const { return error_; }
    // The bytes of the first frame before any read(); empty after one.
    std::vector<uint8_t> first_frame() const;
    uint64_t frame_index() const { return index_; }

    const std::string &path() const { return path_; }
    container_kind kind() const { return kind_; }
    // "type-2 AVI", "type-1 AVI", "QuickTime", "Matroska".
    std::string kind_name() const;
    bool type1() const { return type1_; }
    const dvs_profile &profile() const { return profile_; }
    // Frames the DV track says it holds; 0 when it does not say.
    uint64_t frame_count_hint() const { return frame_hint_; }
    uint64_t file_size() const { return file_size_; }
    const std::vector<pcm_track> &pcm_tracks() const { return pcm_; }
    // Tracks kept as they are in a copy: audio other than PCM, further
    // video tracks ("track 3 (ac3 audio)").
    const std::vector<std::string> &other_tracks() const { return others_; }
    // Reads len bytes at offset of the file itself; throws tool_error.
    void read_at(uint8_t *dst, size_t len, uint64_t offset) const;
    // The same into several buffers in turn (which it moves on).
    void read_at(iovec *parts, int count, uint64_t offset) const;
    // Moves into out, in the order met, the PCM chunks met by the time
    // read() gave frame `frame` (0-based) and not taken yet; the frames are
    // asked for in the order read. What a frame gets depends only on the
    // file, never on how far read() has gone since, so a copy made while
    // the reader runs ahead is the same on every run. Safe to call from
    // another thread than read().
    void take_chunks(std::vector<pcm_chunk> &out, uint64_t frame);
    // The same for every chunk met so far.
    void take_chunks(std::vector<pcm_chunk> &out);
    // A 720-line stream whose packets are half frames, numbered DIF channels
    // 0-1 and 2-3: read() gives the two halves as one frame of four DIF
    // channels, the first half at the offset it returns, the second at the
    // offset this gives (frames in the order read; safe from another thread).
    bool paired() const { return paired_; }
    uint64_t take_second_half(uint64_t first_offset);

  private:
    // AVI (type 1 and 2) and QuickTime files whose own index (idx1 or OpenDML,
    // stco/stsz/stsc) gives every frame and integer PCM chunk, as
    // libavformat read it at open: the frames are read straight into the
    // caller's buffer, in file order, with no packet in between. An AVI's
    // chunk headers are checked on the way, and every chunk between the
    // indexed ones is walked over, so that a chunk of the DV or a PCM
    // track that the index leaves out is noticed; from there on the
    // packets are read as libavformat gives them. Matroska files, whose
    // Cues list only some frames, the same by their Clusters and blocks,
    // walked in the file one Cluster ahead of the frames read
    // (matroska_layout.h), while each block holds one frame or PCM chunk as
    // it is stored (not laced, not encoded) and every element is whole and
    // of known size; from a Cluster that is not, through the packets.
    struct indexed_item {
        uint64_t offset = 0;       // of the data
        uint32_t size = 0;         // bytes
        int track = -1;            // -1: a frame; else index into pcm_
        int64_t first_sample = 0;  // PCM: from the track's first
        bool cut = false;          // a frame the file ends in: size is the bytes there
    };
    bool build_index();
    // The frames (with their times in seconds) and PCM chunks of the file
    // in the order of its index, and each PCM track's start; false when
    // the index is not whole or does not agree with the file.
    bool libav_items(std::vector<indexed_item> &items, std::vector<double> &frame_time,
                     std::vector<double> &start);
    bool matroska_items(std::vector<indexed_item> &items, std::vector<double> &frame_time,
                        std::vector<double> &start);
    bool matroska_blocks(std::vector<indexed_item> &items, std::vector<double> &frame_time,
                         std::vector<double> &start);
    int more_matroska_items();
    // DVS_OK with a frame, DVS_TRUNCATED with the last one when the file
    // ends inside it, DVS_END, or -1 when the index disagrees with the
    // file and reading went over to the packets.
    int read_indexed(uint8_t *buf, size_t &len, uint64_t &offset);
    bool release_pcm(const indexed_item &it);  // false: its chunk is not as indexed
    bool avi_walk(uint64_t to, bool to_end);   // from walked_; false: an unindexed chunk
    bool avi_chunk_is(const uint8_t head[8], const indexed_item &it) const;
    bool avi_ours(const uint8_t tag[4]) const;
    // read_at(), from gap_ where it holds the bytes.
    void peek(uint8_t *dst, size_t len, uint64_t at) const;
    void switch_to_packets();
    int check_frame(const uint8_t *buf, size_t len, uint64_t offset);
    int ends_inside(size_t len, uint64_t offset);  // DVS_TRUNCATED, error_ set
    int matroska_cut_frame(uint8_t *buf, size_t &len, uint64_t &offset);

    int read_frame(uint8_t *buf, size_t &len, uint64_t &offset);
    bool next_packet();      // false at the end
    AVPacket *next_video();  // the next video packet, read ahead or not; nullptr at the end
    void found_chunk(const pcm_chunk &c);
    void move_chunks(std::vector<pcm_chunk> &out, size_t n);
    void drop_queued();   // the packets read ahead, unused
    void free_packets();  // and every other, and the format context
    uint64_t place(const AVPacket *p, size_t at);
    uint64_t locate(const uint8_t *data, size_t size, int64_t pos, int64_t &delta,
                    bool whole) const;
    void note_audio_packet(int stream);

    std::string path_;
    bool locate_ = false;
    int fd_ = -1;
    uint64_t file_size_ = 0;
    AVFormatContext *ctx_ = nullptr;
    AVPacket *pkt_ = nullptr;
    bool have_pending_ = false;  // pkt_ holds a video packet not yet returned
    AVPacket *ahead_ = nullptr;  // the first video packet, when the second was read to pair it
    bool have_ahead_ = false;
    // Video packets read ahead of the one handed out (read_ahead_ of them
    // while a copy rewrites PCM tracks, else none), the one handed out, and
    // spent packets for reuse.
    size_t read_ahead_ = 0;
    std::deque<AVPacket *> queued_;
    AVPacket *given_ = nullptr;
    std::vector<AVPacket *> spare_;
    bool packets_ended_ = false;
    uint64_t video_packets_ = 0;  // read since the file was opened
    // The position and size of the last video packet handed out, as
    // libavformat gives them; whether the end was looked at for a frame cut
    // short that the packets leave out.
    std::pair<int64_t, int> last_packet_{-1, 0};
    bool cut_checked_ = false;
    bool paired_ = false;
    uint8_t *buf_at_ = nullptr;                          // the frame buffer of the read() under way
    std::vector<std::pair<uint64_t, uint64_t>> halves_;  // offsets of paired halves
    container_kind kind_ = container_kind::avi;
    bool type1_ = false;
    int video_ = -1;
    dvs_profile profile_{};
    uint64_t frame_hint_ = 0;
    uint64_t index_ = static_cast<uint64_t>(-1);
    double video_start_ = 0;  // time of the first video packet, seconds
    int64_t video_delta_ = -1;
    std::vector<pcm_track> pcm_;
    std::vector<int64_t> pcm_delta_;
    std::vector<int> stream_track_;  // stream index -> pcm_ index, -1 none, -2 derived
    std::vector<std::string> others_;
    std::string error_;
    bool indexed_ = false;
    bool require_index_ = false;       // DVMUX_CONTAINER_READ=index
    uint32_t chunk_head_ = 0;          // bytes of a chunk's own header (AVI 8, QuickTime 0)
    bool pcm_items_ = false;           // items_ holds the PCM chunks too
    std::vector<indexed_item> items_;  // in file order
    // Matroska read by its blocks: the walk of its Clusters, the blocks it
    // has met, each track entry's pcm_ index (-1 none), the samples of each
    // PCM track so far (-1 before its first block), the last frame's time.
    struct matroska_state {
        explicit matroska_state(const container_file &file) : walker(file) {}
        matroska_walker walker;
        matroska_layout layout;
        std::vector<int> pcm_of;
        std::vector<int64_t> samples;
        double last_frame_time = 0;
    };
    std::unique_ptr<matroska_state> mkv_;
    size_t next_item_ = 0;
    uint64_t walked_ = 0;       // AVI: the chunks up to here are checked
    std::vector<uint8_t> gap_;  // AVI: the bytes from gap_at_, read with a frame
    uint64_t gap_at_ = 0;
    uint64_t last_offset_ = 0;   // of the last frame read
    uint64_t released_end_ = 0;  // PCM chunks ending up to here were handed out
    // PCM chunks met and not yet taken, each with its track's start in
    // seconds (take_chunks() counts their samples from the first frame);
    // how many were met and taken in all; and for each frame read and not
    // yet asked for, from frame marks_from_ on, the chunks met by then.
    std::mutex chunks_mutex_;
    std::deque<std::pair<pcm_chunk, double>> chunks_;
    uint64_t chunks_met_ = 0, chunks_taken_ = 0;
    std::deque<uint64_t> marks_;
    uint64_t marks_from_ = 0;
};

}  // namespace dvtool
