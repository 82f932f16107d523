#include "input/audio_header.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace dvtool {
namespace {

// Chunks walked before the sample data at most: a header is a few dozen.
constexpr int kMaxChunks = 4096;

class header_bytes {
  public:
    header_bytes(int fd, int64_t start, int64_t size)
        : fd_(fd), start_(start), size_(static_cast<uint64_t>(size)) {}
    uint64_t size() const { return size_; }
    // n bytes at offset `at` of the file; false past its end or on an error.
    bool get(uint64_t at, uint8_t *dst, size_t n) const {
        if (at > size_ || n > size_ - at) return false;
        for (size_t done = 0; done < n;) {
            const ssize_t got =
                pread(fd_, dst + done, n - done,
                      static_cast<off_t>(static_cast<uint64_t>(start_) + at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }

  private:
    int fd_;
    int64_t start_;
    uint64_t size_;
};

uint64_t le(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
uint64_t be(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// A 32-bit size of sample data that a writer puts in when it cannot seek
// back to write the real one: 0, all ones, 2^31 - 1 or 2^31, or the whole
// sample frames that fit in 0x7FFFFFFF, 0x7FFFF000 (SoX's WAV) or
// 0x7F000000 (SoX's AIFF) bytes. A real size of one of these values in a
// file cut short cannot be told from a placeholder: a streaming writer's
// output saved to a file is a regular file of a known length too, holding
// any amount below it. All ones and 2^31 - 1 are odd, a real size only of
// one-byte sample frames; the others belong to files of 2 GiB, taken for
// what they hold (and said to be padded when shorter than the video).
bool placeholder32(uint64_t bytes, uint32_t frame_bytes) {
    if (bytes == 0 || bytes == 0xFFFFFFFFu || bytes == 0x7FFFFFFFu || bytes == 0x80000000u)
        return true;
    for (uint64_t limit : {0x7FFFFFFFull, 0x7FFFF000ull, 0x7F000000ull})
        if (bytes == limit / frame_bytes * frame_bytes) return true;
    return false;
}
// The same for a 64-bit size (RF64's ds64 chunk, Wave64): 0, or one no file
// reaches (FFmpeg writes 2^63 - 1 and all ones).
bool placeholder64(uint64_t bytes) { return bytes == 0 || bytes >= (1ull << 62); }

// The result for sample data of `declared` bytes from offset `data_at`, as
// the header gives it, in a file whose outer chunk (RIFF, FORM, riff) claims
// to run past the file's end or not. A length is taken as the header's only
// when both it and the outer chunk run past the end, as a file cut short
// has them: a header that disagrees with itself, or a streaming writer's
// placeholder, gives what the file holds.
declared_audio measure(uint64_t declared, bool declared_placeholder, bool outer_runs_past,
                       uint64_t data_at, uint64_t file_size, uint32_t frame_bytes,
                       uint64_t frame_limit = UINT64_MAX) {
    const uint64_t there = data_at <= file_size ? file_size - data_at : 0;
    const uint64_t bytes = declared_placeholder ? there : std::min(declared, there);
    declared_audio d;
    d.frame_bytes = frame_bytes;
    d.held_frames = std::min(bytes / frame_bytes, frame_limit);
    d.tail_bytes = bytes / frame_bytes <= frame_limit ? bytes % frame_bytes : 0;
    const bool claims = !declared_placeholder && outer_runs_past && declared > there;
    d.frames = claims ? std::min(declared / frame_bytes, frame_limit) : d.held_frames;
    return d;
}

// The result for compressed sample data (ADPCM and the like), of which
// only a decoder can tell how many sample frames the file holds: the
// header's count of `frames`, given only when the data of `declared` bytes
// from offset `data_at` runs past the end of the file, and the outer chunk
// with it (`runs_past`), as in a file cut short.
std::optional<declared_audio> compressed_cut(bool runs_past, uint64_t declared, uint64_t data_at,
                                             uint64_t file_size, uint64_t frames) {
    const uint64_t there = data_at <= file_size ? file_size - data_at : 0;
    if (!runs_past || declared <= there || frames == 0xFFFFFFFFu || placeholder64(frames))
        return std::nullopt;
    declared_audio d;
    d.frames = frames;
    d.compressed = true;
    return d;
}

// The bytes of one sample frame that a WAV or Wave64 fmt chunk of `size`
// bytes at offset `at` gives, for linear PCM, floating point, A-law and
// mu-law; 0 for any other codec or a chunk that cannot be read. They come
// from the channels and the bits of a sample, as libsndfile reads the
// samples: a block align that disagrees is not what it reads by.
uint32_t wave_frame_bytes(const header_bytes &f, uint64_t at, uint64_t size, bool big) {
    uint8_t fmt[40] = {};
    const size_t n = size < sizeof fmt ? static_cast<size_t>(size) : sizeof fmt;
    if (n < 16 || !f.get(at, fmt, n)) return 0;
    auto u16 = [&](size_t i) {
        return static_cast<uint32_t>(big ? be(fmt + i, 2) : le(fmt + i, 2));
    };
    uint32_t tag = u16(0);
    if (tag == 0xFFFE) {  // WAVE_FORMAT_EXTENSIBLE: the codec is the sub-format's
        if (n < 40) return 0;
        tag = u16(24);
    }
    const uint32_t channels = u16(2), bits = u16(14);
    if (tag != 1 && tag != 3 && tag != 6 && tag != 7) return 0;
    if (channels == 0 || bits == 0) return 0;
    return channels * (tag == 6 || tag == 7 ? 1 : (bits + 7) / 8);  // A-law, mu-law: a byte
}

// RIFF/RIFX WAVE, RF64 and BW64: 4-byte chunk identifiers and sizes, chunks
// on even offsets; RF64 gives its sizes in a ds64 chunk, the 32-bit fields
// holding all ones.
std::optional<declared_audio> read_wave(const header_bytes &f, const uint8_t *head) {
    const bool big = std::memcmp(head, "RIFX", 4) == 0;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
    auto u32 = [&](const uint8_t *p) { return big ? be(p, 4) : le(p, 4); };
    uint64_t outer = u32(head + 4), ds64_data = 0;
    bool outer_known = outer != 0 && outer != 0xFFFFFFFFu;
    uint32_t frame_bytes = 0;
    bool fmt = false;
    uint64_t fact_frames = 0, ds64_frames = 0;
    uint64_t at = 12;
    for (int i = 0; i < kMaxChunks; ++i) {
        uint8_t ck[8];
        if (!f.get(at, ck, 8)) return std::nullopt;
        const uint64_t size = u32(ck + 4);
        if (std::memcmp(ck, "ds64", 4) == 0 && rf64) {
            uint8_t ds[24];
            if (size < 24 || !f.get(at + 8, ds, 24)) return std::nullopt;
            outer = le(ds, 8);
            ds64_data = le(ds + 8, 8);
            ds64_frames = le(ds + 16, 8);
            outer_known = !placeholder64(outer);
        } else if (std::memcmp(ck, "fmt ", 4) == 0) {
            frame_bytes = wave_frame_bytes(f, at + 8, size, big);
            fmt = true;
        } else if (std::memcmp(ck, "fact", 4) == 0) {
            uint8_t n[4];
            if (size < 4 || !f.get(at + 8, n, 4)) return std::nullopt;
            fact_frames = u32(n);
            if (rf64 && fact_frames == 0xFFFFFFFFu) fact_frames = ds64_frames;
        } else if (std::memcmp(ck, "data", 4) == 0) {
            if (!fmt) return std::nullopt;  // no fmt chunk before the data
            const bool from_ds64 = rf64 && size == 0xFFFFFFFFu;
            const uint64_t declared = from_ds64 ? ds64_data : size;
            const bool outer_runs_past = outer_known && outer + 8 > f.size();
            if (!frame_bytes) {
                // A compressed codec: the fact chunk gives the sample frames.
                const bool placeholder =
                    from_ds64 ? placeholder64(declared) : placeholder32(declared, 1);
                return compressed_cut(!placeholder && outer_runs_past, declared, at + 8, f.size(),
                                      fact_frames);
            }
            const bool placeholder =
                from_ds64 ? placeholder64(declared) : placeholder32(declared, frame_bytes);
            return measure(declared, placeholder, outer_runs_past, at + 8, f.size(), frame_bytes);
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// Wave64: 16-byte GUID identifiers, 64-bit sizes that count the 24-byte
// chunk header, chunks on offsets that are multiples of 8.
std::optional<declared_audio> read_wave64(const header_bytes &f, const uint8_t *head) {
    static const uint8_t kTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                      0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    auto is = [&](const uint8_t *guid, const char *name) {
        return std::memcmp(guid, name, 4) == 0 && std::memcmp(guid + 4, kTail, 12) == 0;
    };
    if (!is(head + 24, "wave")) return std::nullopt;
    const uint64_t outer = le(head + 16, 8);
    const bool outer_runs_past = !placeholder64(outer) && outer > f.size();
    uint32_t frame_bytes = 0;
    uint64_t at = 40;
    for (int i = 0; i < kMaxChunks; ++i) {
        uint8_t ck[24];
        if (!f.get(at, ck, 24)) return std::nullopt;
        const uint64_t size = le(ck + 16, 8);
        if (is(ck, "data")) {
            if (!frame_bytes) return std::nullopt;
            // SoX on a pipe writes 23, less than the chunk's own header.
            const bool placeholder = size < 24 || placeholder64(size);
            return measure(placeholder ? 0 : size - 24, placeholder, outer_runs_past, at + 24,
                           f.size(), frame_bytes);
        }
        if (size < 24 || size >= (1ull << 62)) return std::nullopt;
        if (is(ck, "fmt ") && !(frame_bytes = wave_frame_bytes(f, at + 24, size - 24, false)))
            return std::nullopt;
        at += (size + 7) & ~uint64_t{7};
    }
    return std::nullopt;
}

// AIFF and AIFF-C: big-endian, chunks on even offsets. The COMM chunk gives
// the sample frames; the SSND chunk's size counts its offset and block size
// fields and the bytes its offset skips.
std::optional<declared_audio> read_aiff(const header_bytes &f, const uint8_t *head) {
    const bool aifc = std::memcmp(head + 8, "AIFC", 4) == 0;
    const uint64_t outer = be(head + 4, 4);
    const bool outer_runs_past = outer != 0 && outer != 0xFFFFFFFFu && outer + 8 > f.size();
    uint32_t frame_bytes = 0;
    uint64_t comm_frames = 0;
    bool ima4 = false;
    uint64_t at = 12;
    for (int i = 0; i < kMaxChunks; ++i) {
        uint8_t ck[8];
        if (!f.get(at, ck, 8)) return std::nullopt;
        const uint64_t size = be(ck + 4, 4);
        if (std::memcmp(ck, "COMM", 4) == 0) {
            uint8_t comm[22] = {};
            if (size < (aifc ? 22u : 18u) || !f.get(at + 8, comm, aifc ? 22 : 18))
                return std::nullopt;
            // AIFF-C: linear PCM either way round, floating point, and
            // A-law and mu-law, a byte a sample whatever the sample size
            // field says (some writers give 16); of the compressed codecs,
            // IMA ADPCM, whose COMM chunk counts packets of 64 sample frames.
            static const char *const kLinear[] = {"NONE", "twos", "sowt", "raw ", "in24", "42ni",
                                                  "in32", "23ni", "fl32", "FL32", "fl64", "FL64"};
            static const char *const kCompanded[] = {"ulaw", "ULAW", "alaw", "ALAW"};
            bool linear = !aifc, companded = false;
            for (const char *c : kLinear) linear = linear || std::memcmp(comm + 18, c, 4) == 0;
            for (const char *c : kCompanded)
                companded = companded || (aifc && std::memcmp(comm + 18, c, 4) == 0);
            ima4 = aifc && std::memcmp(comm + 18, "ima4", 4) == 0;
            if (!linear && !companded && !ima4) return std::nullopt;
            const uint64_t channels = be(comm, 2), bits = be(comm + 6, 2);
            comm_frames = be(comm + 2, 4);
            if (channels == 0 || bits == 0 || bits > 64) return std::nullopt;
            frame_bytes =
                ima4 ? 0 : static_cast<uint32_t>(channels * (companded ? 1 : (bits + 7) / 8));
        } else if (std::memcmp(ck, "SSND", 4) == 0) {
            uint8_t ssnd[4];
            if ((!frame_bytes && !ima4) || !f.get(at + 8, ssnd, 4)) return std::nullopt;
            const uint64_t skip = be(ssnd, 4);
            // FFmpeg on a pipe gives the chunk's size as 0.
            if (size >= 8 && skip > size - 8) return std::nullopt;
            const uint64_t declared = size >= 8 ? size - 8 - skip : 0;
            if (ima4)
                return compressed_cut(size >= 8 && !placeholder32(declared, 1) && outer_runs_past,
                                      declared, at + 16 + skip, f.size(), comm_frames * 64);
            const bool placeholder = size < 8 || comm_frames == 0 ||
                                     placeholder32(comm_frames * frame_bytes, frame_bytes) ||
                                     placeholder32(declared, frame_bytes);
            return measure(declared, placeholder, outer_runs_past, at + 16 + skip, f.size(),
                           frame_bytes, placeholder ? UINT64_MAX : comm_frames);
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// Sun/NeXT AU: a header of six 32-bit fields (big-endian after ".snd",
// little-endian after "dns."): the offset of the sample data, its size in
// bytes (all ones when the writer did not know it), the encoding, the rate
// and the channels. There is no outer chunk: the data size is the one
// length the file gives.
std::optional<declared_audio> read_au(const header_bytes &f, const uint8_t *head) {
    uint8_t h[24];
    if (!f.get(0, h, sizeof h)) return std::nullopt;
    const bool big = head[0] == '.';
    auto u32 = [&](int i) { return big ? be(h + i, 4) : le(h + i, 4); };
    const uint64_t data_at = u32(4), size = u32(8), encoding = u32(12), channels = u32(20);
    uint64_t width = 0;  // bytes of one sample
    switch (encoding) {
        case 1:   // 8-bit mu-law
        case 2:   // 8-bit linear
        case 27:  // 8-bit A-law
            width = 1;
            break;
        case 3:
            width = 2;
            break;
        case 4:
            width = 3;
            break;
        case 5:  // 32-bit linear
        case 6:  // 32-bit float
            width = 4;
            break;
        case 7:  // 64-bit float
            width = 8;
            break;
        default:  // ADPCM and the rest
            return std::nullopt;
    }
    if (data_at < 24 || channels == 0 || channels > 1024) return std::nullopt;
    const auto frame_bytes = static_cast<uint32_t>(channels * width);
    return measure(size, placeholder32(size, frame_bytes), true, data_at, f.size(), frame_bytes);
}

// Apple CAF: big-endian, chunks of a 4-byte type and a signed 64-bit size,
// no padding. The desc chunk gives the format; the data chunk starts with
// a 4-byte edit count before the samples, and a size of -1 runs to the end
// of the file (a writer that could not seek back: FFmpeg on a pipe).
std::optional<declared_audio> read_caf(const header_bytes &f) {
    uint32_t frame_bytes = 0;
    uint64_t at = 8;
    for (int i = 0; i < kMaxChunks; ++i) {
        uint8_t ck[12];
        if (!f.get(at, ck, sizeof ck)) return std::nullopt;
        const uint64_t size = be(ck + 4, 8);
        if (std::memcmp(ck, "desc", 4) == 0) {
            uint8_t desc[32];
            if (size < sizeof desc || !f.get(at + 12, desc, sizeof desc)) return std::nullopt;
            // Linear PCM (integer or float, either byte order), mu-law and
            // A-law, one sample frame a packet; not the compressed codecs.
            const bool known = std::memcmp(desc + 8, "lpcm", 4) == 0 ||
                               std::memcmp(desc + 8, "ulaw", 4) == 0 ||
                               std::memcmp(desc + 8, "alaw", 4) == 0;
            const uint64_t packet_bytes = be(desc + 16, 4), packet_frames = be(desc + 20, 4),
                           channels = be(desc + 24, 4), bits = be(desc + 28, 4);
            if (!known || packet_frames != 1 || channels == 0 || bits == 0 || bits > 64 ||
                packet_bytes != channels * ((bits + 7) / 8))
                return std::nullopt;
            frame_bytes = static_cast<uint32_t>(packet_bytes);
        } else if (std::memcmp(ck, "data", 4) == 0) {
            if (!frame_bytes) return std::nullopt;  // no desc chunk before the data
            const bool to_end = size == UINT64_MAX;
            if (!to_end && (size < 4 || size >= (1ull << 62))) return std::nullopt;
            const uint64_t data_at = at + 16;
            if (data_at > f.size()) return std::nullopt;  // cut inside the edit count
            declared_audio d =
                measure(to_end ? 0 : size - 4, to_end, true, data_at, f.size(), frame_bytes);
            const uint64_t there = data_at <= f.size() ? f.size() - data_at : 0;
            if (to_end || size - 4 > there) {
                d.size_field_at = at + 4;
                d.size_held = 4 + there;
            }
            return d;
        }
        if (size >= (1ull << 62)) return std::nullopt;
        at += 12 + size;
    }
    return std::nullopt;
}

}  // namespace

std::optional<declared_audio> read_declared_audio(int fd, int64_t start, int64_t size) {
    if (start < 0 || size < 0) return std::nullopt;
    const header_bytes f(fd, start, size);
    uint8_t head[40];
    if (!f.get(0, head, 12)) return std::nullopt;
    if ((std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0 ||
         std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0) &&
        std::memcmp(head + 8, "WAVE", 4) == 0)
        return read_wave(f, head);
    if (std::memcmp(head, "FORM", 4) == 0 &&
        (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0))
        return read_aiff(f, head);
    if (std::memcmp(head, ".snd", 4) == 0 || std::memcmp(head, "dns.", 4) == 0)
        return read_au(f, head);
    if (std::memcmp(head, "caff", 4) == 0 && be(head + 4, 2) == 1) return read_caf(f);
    static const uint8_t kRiff64[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                        0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    if (f.get(0, head, 40) && std::memcmp(head, kRiff64, 16) == 0) return read_wave64(f, head);
    return std::nullopt;
}

}  // namespace dvtool
