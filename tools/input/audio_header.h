// The length of sample data that the header of a WAV (RIFF, RIFX, RF64,
// BW64), Wave64 or AIFF/AIFF-C file gives, read from its chunk headers,
// against the bytes of sample data the file holds. libsndfile shortens a
// length that runs past the end of the file to what is there and says
// nothing, so that a file cut short would read as a whole, shorter one.
#pragma once

#include <cstdint>
#include <optional>

namespace dvtool {

struct declared_audio {
    uint64_t frames = 0;       // sample frames the header gives
    uint64_t held_frames = 0;  // whole sample frames of them in the file
    uint64_t tail_bytes = 0;   // bytes after the last whole one, of no whole sample frame
    uint32_t frame_bytes = 0;  // bytes of one sample frame
};

// Reads the chunk headers of the file on fd whose first byte is at offset
// `start` and which holds `size` bytes from there (pread: fd's offset stays).
// Gives the sample data's length for linear PCM, floating point, A-law and
// mu-law samples in a file whose header gives a length; nothing for another
// kind of file or codec, a header that cannot be walked, or one written as
// a stream, whose lengths are placeholders: 0, all ones, or the largest
// size a streaming writer puts in (FFmpeg, SoX, libsndfile and arecord on
// a pipe).
std::optional<declared_audio> read_declared_audio(int fd, int64_t start, int64_t size);

}  // namespace dvtool
