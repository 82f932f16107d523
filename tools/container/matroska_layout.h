// The layout of a Matroska file, read from its own bytes: EBML elements,
// each an ID (1 to 4 bytes, its length marker kept), a size (1 to 8 bytes,
// the marker dropped; all ones means unknown) and that many bytes of data.
// A Segment holds Info (TimestampScale), Tracks (one TrackEntry per track)
// and Clusters (a Timestamp, then SimpleBlocks, or BlockGroups holding a
// Block); a block starts with its track number (a size-style integer), a
// signed 16-bit timestamp relative to the Cluster's, and a flags byte whose
// bits 2-3 give the lacing. Every size is checked against its parent and the
// file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dvtool {

class container_file;

struct ebml_element {
    uint64_t id = 0;
    uint64_t data = 0;  // the data's first byte
    uint64_t size = 0;  // bytes of data (when known)
    bool unknown = false;
    uint64_t end() const { return data + size; }
};

// Reads element headers and small elements of one file, a few kilobytes at
// a time.
class ebml_reader {
  public:
    explicit ebml_reader(const container_file &file) : file_(file) {}
    // The element at `at` of a parent that ends at `end`: false when its
    // header is not whole there or its data (of known size) runs past end.
    bool element(uint64_t at, uint64_t end, ebml_element &e);
    // The value of an unsigned integer element; false when it is longer
    // than 8 bytes.
    bool unsigned_value(const ebml_element &e, uint64_t &v);
    // The bytes from `at` to at + n (n at most kWindow), within the file;
    // nullptr when the file ends before.
    const uint8_t *bytes(uint64_t at, size_t n);

  private:
    static constexpr size_t kWindow = 4096;
    const container_file &file_;
    uint8_t window_[kWindow];
    uint64_t from_ = 0, to_ = 0;  // the file's bytes in window_
};

struct matroska_track {
    uint64_t number = 0;
    uint64_t type = 0;  // TrackType: 1 video, 2 audio
    std::string codec;  // CodecID
    bool plain = true;  // no ContentEncodings, CodecDelay or TrackTimestampScale
};

struct matroska_block {
    uint64_t track = 0;  // the track's number
    uint64_t data = 0;   // byte offset of the frame's bytes
    uint32_t size = 0;
    int64_t time = 0;  // in TimestampScale units
    bool laced = false;
    bool cut = false;  // the file ends inside it: size is the bytes there
};

struct matroska_layout {
    uint64_t timestamp_scale = 1000000;  // nanoseconds per unit
    std::vector<matroska_track> tracks;  // in the order of Tracks
    std::vector<matroska_block> blocks;  // in the order of the file
    // Where the file ends inside an element (of a Segment that runs past
    // its end), 0 when it does not: the walk stops there, with the block
    // the file ends in, if it does, marked cut.
    uint64_t cut_at = 0;
};

// Walks a file's layout: start() reads the EBML header, the Segment and
// what comes before its first Cluster (Info, Tracks); each next_cluster()
// the blocks of one more Cluster, appended to out.blocks, so that the
// Clusters are read as the frames are, front to back. Every element must be
// whole (but where the file is cut short) and of known size.
class matroska_walker {
  public:
    explicit matroska_walker(const container_file &file);
    // "" or why not ("an element at byte offset N has no size").
    std::string start(matroska_layout &out);
    // True with one more Cluster walked; false at the end of the Segment (or
    // of a file cut short), and on a fault, which why() then names.
    bool next_cluster(matroska_layout &out);
    const std::string &why() const { return why_; }

  private:
    bool next(uint64_t at, uint64_t end, ebml_element &x, bool *cut = nullptr);
    ebml_reader r_;
    uint64_t size_ = 0, segment_end_ = 0;
    uint64_t at_ = 0;   // the next element of the Segment to walk
    bool cut_ = false;  // the Segment runs past the end of the file
    bool done_ = false;
    std::string why_;
};

// A file read through libavformat's packets, which leave out a block the
// file ends inside: the block of the DV track that the file ends in, found
// by walking from the end of the last frame libavformat gave (its block's
// data, the block header first, at `last`; the frame `last_size` bytes) to
// the end of the file, into Clusters and BlockGroups of known size or not,
// over every other element. False when the file ends at the end of an
// element or inside some other one, or the bytes there are no elements.
bool matroska_cut_block(const container_file &file, uint64_t last, uint64_t last_size,
                        matroska_block &out);

}  // namespace dvtool
