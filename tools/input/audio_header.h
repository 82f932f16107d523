// The length of sample data that the header of a WAV (RIFF, RIFX, RF64,
// BW64), Wave64, AIFF/AIFF-C, AU or CAF file gives, read from its chunk
// headers, against the bytes of sample data the file holds. libsndfile
// shortens a length that runs past the end of the file to what is there and
// says nothing, so that a file cut short would read as a whole, shorter
// one; a CAF file cut short it refuses as malformed.
#pragma once

#include <cstdint>
#include <optional>

namespace dvtool {

struct declared_audio {
    uint64_t frames = 0;       // sample frames the header gives
    uint64_t held_frames = 0;  // whole sample frames of them in the file
    uint64_t tail_bytes = 0;   // bytes after the last whole one, of no whole sample frame
    uint32_t frame_bytes = 0;  // bytes of one sample frame (0 when compressed)
    // Compressed samples (IMA or Microsoft ADPCM, GSM 6.10 and the like in
    // a WAV file with a fact chunk, IMA ADPCM in AIFF-C) in a file whose
    // data runs past its end: `frames` is the header's count, and what the
    // file holds is what a decoder reads of it (held_frames and tail_bytes
    // are 0).
    bool compressed = false;
    // A CAF file whose data chunk gives its size as -1 (to the end of the
    // file) or as more than the file holds, both of which libsndfile
    // refuses: the offset of the chunk's 8-byte size field, and the size
    // (the edit count and every byte after it) that covers what the file
    // holds, for a reader to see in its place. 0 when nothing needs it.
    uint64_t size_field_at = 0;
    uint64_t size_held = 0;
};

// Reads the chunk headers of the file on fd whose first byte is at offset
// `start` and which holds `size` bytes from there (pread: fd's offset stays).
// Gives the sample data's length for linear PCM, floating point, A-law and
// mu-law samples, and the header's count of compressed ones in a file cut
// short; nothing for another kind of file or codec or a header that cannot
// be walked. A header written as a stream, whose lengths are
// placeholders (0, all ones, or the largest size a streaming writer puts
// in: FFmpeg, SoX, libsndfile and arecord on a pipe; -1 in a CAF file), gives
// what the file holds.
std::optional<declared_audio> read_declared_audio(int fd, int64_t start, int64_t size);

}  // namespace dvtool
