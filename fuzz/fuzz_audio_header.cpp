// libFuzzer target for the reader of audio file headers
// (tools/input/audio_header.h) that `dvmux mux` trusts to tell a WAV, RF64,
// Wave64, AIFF, AU or CAF file cut short from a whole one: arbitrary bytes
// as the file, through a memory file.
//
// Input: one byte, then the file. The byte is the length of junk put before
// the file and after it in a second memory file, which is read from its
// offset with the file's own size: the reader must give the same answer as
// for the file alone, so that it never reads outside the bytes it was given
// (standard input that is a file is read from where it stands).
//
// Invariants when the reader gives a length: compressed samples come with
// the header's count alone; otherwise the sample frame has bytes;
// the whole sample frames and the bytes after them that it says the file
// holds lie inside the file; the bytes after them make no whole sample
// frame; the header gives at least what the file holds; and a CAF size field
// to be replaced lies inside the file, in a data chunk's header, with a size
// that covers the edit count and runs exactly to the end of the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "input/audio_header.h"

namespace {

[[noreturn]] void fail(const char *what, unsigned long long a = 0, unsigned long long b = 0) {
    std::fprintf(stderr, "fuzz_audio_header invariant broken: %s (%llu, %llu)\n", what, a, b);
    std::abort();
}

// One memory file, rewritten for every input: `pad` junk bytes, the file,
// `pad` junk bytes.
int memory_file(const uint8_t *data, size_t size, size_t pad) {
    static const int fd = memfd_create("fuzz_audio_header", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
    std::vector<uint8_t> all(pad, 0xA5);
    all.insert(all.end(), data, data + size);
    all.insert(all.end(), pad, 0x5A);
    for (size_t done = 0; done < all.size();) {
        const ssize_t put =
            pwrite(fd, all.data() + done, all.size() - done, static_cast<off_t>(done));
        if (put <= 0) std::abort();
        done += static_cast<size_t>(put);
    }
    return fd;
}

bool same(const std::optional<dvtool::declared_audio> &a,
          const std::optional<dvtool::declared_audio> &b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->frames == b->frames && a->held_frames == b->held_frames &&
                  a->tail_bytes == b->tail_bytes && a->frame_bytes == b->frame_bytes &&
                  a->size_field_at == b->size_field_at && a->size_held == b->size_held &&
                  a->compressed == b->compressed);
}

void check(const dvtool::declared_audio &d, const uint8_t *data, uint64_t size) {
    if (d.compressed) {
        if (d.frames == 0 || d.frame_bytes || d.held_frames || d.tail_bytes || d.size_field_at)
            fail("compressed samples with a length held", d.frames, d.held_frames);
        return;
    }
    if (d.frame_bytes == 0) fail("a sample frame of no bytes");
    if (d.tail_bytes >= d.frame_bytes) fail("the tail makes a whole frame", d.tail_bytes);
    if (d.held_frames > size / d.frame_bytes || d.held_frames * d.frame_bytes + d.tail_bytes > size)
        fail("held bytes beyond the file", d.held_frames, d.tail_bytes);
    if (d.frames < d.held_frames) fail("the header gives less than held", d.frames, d.held_frames);
    if (d.size_field_at == 0) {
        if (d.size_held != 0) fail("a size to put in without a field", d.size_held);
        return;
    }
    if (d.size_field_at < 4 || d.size_field_at > size || size - d.size_field_at < 8)
        fail("size field outside the file", d.size_field_at);
    if (std::memcmp(data, "caff", 4) != 0 || std::memcmp(data + d.size_field_at - 4, "data", 4))
        fail("size field not in a CAF data chunk", d.size_field_at);
    if (d.size_held < 4 || d.size_field_at + 8 + d.size_held != size)
        fail("size put in does not run to the end", d.size_held, size);
    if (d.size_held - 4 != d.held_frames * d.frame_bytes + d.tail_bytes)
        fail("size put in is not what is held", d.size_held);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const size_t pad = data[0];
    ++data;
    --size;
    const auto alone =
        dvtool::read_declared_audio(memory_file(data, size, 0), 0, static_cast<int64_t>(size));
    const auto inside = dvtool::read_declared_audio(
        memory_file(data, size, pad), static_cast<int64_t>(pad), static_cast<int64_t>(size));
    if (!same(alone, inside)) fail("the answer depends on the bytes around the file", pad);
    if (alone) check(*alone, data, size);
    return 0;
}
