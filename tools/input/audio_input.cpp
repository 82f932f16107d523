#include "input/audio_input.h"

#include <sndfile.h>
#include <soxr.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/tool_error.h"
#include "input/audio_header.h"

namespace dvtool {
namespace {

std::string rate_text(uint32_t rate) { return std::to_string(rate) + " Hz"; }

// The kind of audio file whose header the bytes begin with, or null.
const char *audio_file_header(const uint8_t *p, size_t n) {
    auto is = [&](size_t at, const char *magic) {
        const size_t len = std::strlen(magic);
        return n >= at + len && std::memcmp(p + at, magic, len) == 0;
    };
    if ((is(0, "RIFF") || is(0, "RIFX")) && is(8, "WAVE")) return "a WAV file (RIFF, WAVE)";
    if (is(0, "RF64") || is(0, "BW64")) return "an RF64 file";
    if (is(0, "riff") && n >= 16 && p[4] == 0x2E && p[5] == 0x91) return "a Wave64 file";
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) return "an AIFF file";
    if (is(0, "fLaC")) return "a FLAC file";
    if (is(0, "OggS")) return "an Ogg file";
    if (is(0, ".snd")) return "an AU file";
    if (is(0, "caff")) return "a CAF file";
    return nullptr;
}

// libsndfile's words for the last failure of sf (nullptr: of the last open),
// without the full stop most of them end in, to go inside a sentence.
std::string sndfile_words(SNDFILE *sf) {
    std::string text = sf_strerror(sf);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

// All that descriptor `from` gives, copied into an unlinked temporary file
// in $TMPDIR (or /tmp), rewound; `name` names the input in messages.
int copy_to_temporary(int from, const std::string &name) {
    const char *env = std::getenv("TMPDIR");
    const std::string dir = env && *env ? env : "/tmp";
    std::string tmp = dir + "/dvmux-audio-XXXXXX";
    const int fd = mkstemp(tmp.data());
    auto fail = [&](const std::string &what, int err) {
        if (fd >= 0) close(fd);
        throw tool_error(name +
                         ": the audio on the pipe could not be copied to a temporary file in " +
                         dir + " (" + what + ": " + std::strerror(err) +
                         "), which libsndfile needs to read most formats; give the audio as a "
                         "file, or set TMPDIR to a writable folder with room.");
    };
    if (fd < 0) fail("creating it", errno);
    unlink(tmp.c_str());
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buf.data(), buf.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int err = errno;
            close(fd);
            throw tool_error(name + ": reading the audio failed: " + std::strerror(err) + ".");
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(fd, buf.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) fail("writing it", errno);
            done += put;
        }
    }
    if (lseek(fd, 0, SEEK_SET) != 0) fail("rewinding it", errno);
    return fd;
}

// Whether path names a pipe: a named FIFO, or /dev/fd/N of a process
// substitution.
bool is_pipe(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// The bytes of a file from offset `start` to its end, as libsndfile's
// virtual I/O reads them, with the 8 bytes at `field_at` replaced by the
// big-endian `value`: a CAF file whose data chunk's size libsndfile would
// refuse, seen with the size of what it holds.
struct patched_view {
    patched_view() = default;
    patched_view(const patched_view &) = delete;
    patched_view &operator=(const patched_view &) = delete;
    ~patched_view() {
        if (owned) close(fd);
    }
    int fd = -1;
    bool owned = false;  // fd is closed with the view
    int64_t start = 0, size = 0, pos = 0;
    uint64_t field_at = 0;
    uint8_t field[8] = {};

    static sf_count_t length(void *v) { return static_cast<patched_view *>(v)->size; }
    static sf_count_t tell(void *v) { return static_cast<patched_view *>(v)->pos; }
    static sf_count_t seek(sf_count_t offset, int whence, void *v) {
        patched_view &p = *static_cast<patched_view *>(v);
        const sf_count_t base = whence == SEEK_CUR ? p.pos : whence == SEEK_END ? p.size : 0;
        if (offset < -base || offset > INT64_MAX - base) return -1;
        return p.pos = base + offset;
    }
    static sf_count_t read(void *dst, sf_count_t count, void *v) {
        patched_view &p = *static_cast<patched_view *>(v);
        if (count <= 0 || p.pos >= p.size) return 0;
        const sf_count_t want = std::min(count, p.size - p.pos);
        auto *out = static_cast<uint8_t *>(dst);
        sf_count_t done = 0;
        while (done < want) {
            const ssize_t got = pread(p.fd, out + done, static_cast<size_t>(want - done),
                                      static_cast<off_t>(p.start + p.pos + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += got;
        }
        // The bytes of the field that this read covers.
        const auto pos = static_cast<uint64_t>(p.pos);
        const uint64_t from = std::max(pos, p.field_at);
        const uint64_t to = std::min(pos + static_cast<uint64_t>(done), p.field_at + 8);
        for (uint64_t at = from; at < to; ++at) out[at - pos] = p.field[at - p.field_at];
        p.pos += done;
        return done;
    }
    static sf_count_t write(const void *, sf_count_t, void *) { return 0; }
};

class sndfile_source final : public audio_source {
  public:
    sndfile_source(const std::string &path, audio_spool &spool) {
        name_ = input_name(path);
        std::memset(&info_, 0, sizeof info_);
        if (const int fd = spool.open(path); fd >= 0) {
            // A pipe, or standard input. libsndfile reads only some formats
            // (WAV, AU, ...) as they stream by: FLAC, Ogg and others seek in
            // the file, so that a pipe is read from its copy in a temporary
            // file. The length in the header may be a placeholder either
            // way: it is counted by reading.
            pipe_ = true;
            read_header_length(fd);
            file_ = needs_view() ? open_view(fd, fd != STDIN_FILENO)
                                 : sf_open_fd(fd, SFM_READ, &info_, fd != STDIN_FILENO ? 1 : 0);
            if (!file_)
                throw tool_error(name_ + ": not an audio file that libsndfile reads (" +
                                 sndfile_words(nullptr) + ")" +
                                 (path == "-" ? "; give headerless PCM with --raw "
                                                "FORMAT:RATE:CHANNELS."
                                              : "."));
        } else {
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                throw tool_error(path + ": is a directory, not an audio file.");
            path_ = path;
            const int own = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (own >= 0) read_header_length(own);
            if (needs_view()) {
                file_ = open_view(own, true);
            } else {
                if (own >= 0) close(own);
                file_ = sf_open(path.c_str(), SFM_READ, &info_);
            }
        }
        if (!file_) {
            FILE *probe = std::fopen(path.c_str(), "rb");
            if (!probe)
                throw tool_error(path + ": cannot open the audio file: " + std::strerror(errno) +
                                 ".");
            std::fclose(probe);
            throw tool_error(path + ": not an audio file that libsndfile reads (" +
                             sndfile_words(nullptr) + ").");
        }
        if (info_.channels < 1 || info_.samplerate < 1) {
            sf_close(file_);
            throw tool_error(name_ + ": the audio file has no channels or no sample rate.");
        }
        // The header's own length is taken where its reading of the file
        // agrees with libsndfile's on what the file holds; of compressed
        // samples, the file holds what libsndfile decodes.
        if (declared_ && declared_->compressed && info_.frames >= 0 &&
            static_cast<uint64_t>(info_.frames) < declared_->frames)
            held_ = info_.frames;
        else if (!declared_ || declared_->compressed ||
                 static_cast<int64_t>(declared_->held_frames) != info_.frames)
            declared_.reset();
        else
            held_ = info_.frames;
    }
    ~sndfile_source() override { sf_close(file_); }
    uint32_t channels() const override { return static_cast<uint32_t>(info_.channels); }
    uint32_t rate() const override { return static_cast<uint32_t>(info_.samplerate); }
    // On a pipe the header's length may be a placeholder, and a FLAC file
    // written to a pipe has none (libsndfile gives SF_COUNT_MAX): such a
    // length is counted by reading.
    int64_t frames() const override { return length_known() ? info_.frames : -1; }
    int64_t frames_held() override {
        if (!length_known()) return -1;
        if (held_ < 0) held_ = count_held();
        return held_;
    }
    size_t read(double *dst, size_t n) override {
        const sf_count_t got = sf_readf_double(file_, dst, static_cast<sf_count_t>(n));
        if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR))
            throw tool_error(name_ + ": reading the audio failed: " + sndfile_words(file_) + ".");
        given_ += static_cast<uint64_t>(got);
        if (got == 0) ended_ = true;
        return static_cast<size_t>(got);
    }
    std::pair<uint64_t, uint64_t> short_of_header() const override {
        // Known for a file read to its end, or checked by frames_held(). A
        // pipe is read from its copy in a file, read to its end to count it:
        // libsndfile takes a header's placeholder length (FFmpeg's and
        // SoX's WAV, AIFF or AU on a pipe) no further than the copy's data,
        // and gives a FLAC stream without a length SF_COUNT_MAX, so that a
        // length it gives beyond what the copy holds is one a file cut
        // short promised.
        // libsndfile gives a WAV, AIFF, Wave64, AU or CAF file's length as
        // what the file holds, the header's as read from its chunks
        // (declared_), also when the file holds no sample at all.
        if ((!declared_ && !header_length_known()) || (pipe_ && !ended_)) return {0, 0};
        const uint64_t promised =
            declared_ ? declared_->frames : static_cast<uint64_t>(info_.frames);
        const uint64_t held = ended_       ? given_
                              : held_ >= 0 ? static_cast<uint64_t>(held_)
                                           : promised;
        return held < promised ? std::pair<uint64_t, uint64_t>{held, promised}
                               : std::pair<uint64_t, uint64_t>{0, 0};
    }
    size_t partial_frame_bytes() const override {
        return declared_ ? static_cast<size_t>(declared_->tail_bytes) : 0;
    }
    bool wider_than_16() const override {
        switch (info_.format & SF_FORMAT_SUBMASK) {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8:
            case SF_FORMAT_PCM_16:
            case SF_FORMAT_ULAW:
            case SF_FORMAT_ALAW:
                return false;
            default:
                return true;  // 24 and 32 bits, float, and the lossy codecs
        }
    }
    std::string describe() const override {
        SF_FORMAT_INFO major{}, sub{};
        major.format = info_.format & SF_FORMAT_TYPEMASK;
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
        sub.format = info_.format & SF_FORMAT_SUBMASK;
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub);
        return name_ + " (" + (major.name ? major.name : "audio") + ", " +
               (sub.name ? sub.name : "PCM") + ", " + std::to_string(info_.channels) + " channel" +
               (info_.channels == 1 ? "" : "s") + ", " + rate_text(rate()) + ")";
    }

  private:
    // The sample data's length in the header of a WAV, AIFF or Wave64 file
    // on fd, from its current offset to its end.
    void read_header_length(int fd) {
        struct stat st;
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= at)
            declared_ = read_declared_audio(fd, at, st.st_size - at);
    }
    bool needs_view() const { return declared_ && declared_->size_field_at; }
    // The file on fd, from its current offset, through a view that shows
    // the size of what it holds in the size field libsndfile would refuse;
    // fd is closed with this source when `owned`.
    SNDFILE *open_view(int fd, bool owned) {
        view_.fd = fd;
        view_.owned = owned;
        view_.start = lseek(fd, 0, SEEK_CUR);
        struct stat st;
        view_.size = fstat(fd, &st) == 0 ? st.st_size - view_.start : 0;
        view_.field_at = declared_->size_field_at;
        for (int i = 0; i < 8; ++i)
            view_.field[i] = static_cast<uint8_t>(declared_->size_held >> (56 - 8 * i));
        view_io_ = {patched_view::length, patched_view::seek, patched_view::read,
                    patched_view::write, patched_view::tell};
        return sf_open_virtual(&view_io_, SFM_READ, &info_, &view_);
    }
    bool header_length_known() const { return info_.frames > 0 && info_.frames != SF_COUNT_MAX; }
    bool length_known() const { return !pipe_ && header_length_known(); }
    // The sample frames the file holds, on handles of its own: the header's
    // count when its last sample frame can be read, else (a file cut short:
    // a FLAC file's STREAMINFO still gives the whole length) counted from
    // the start.
    int64_t count_held() const {
        SF_INFO info{};
        SNDFILE *f = sf_open(path_.c_str(), SFM_READ, &info);
        if (!f) return info_.frames;
        int64_t held = info_.frames;
        std::vector<double> buf(4096 * static_cast<size_t>(info_.channels));
        const bool last_there = sf_seek(f, info_.frames - 1, SEEK_SET) == info_.frames - 1 &&
                                sf_readf_double(f, buf.data(), 1) == 1;
        sf_close(f);
        // A failed seek leaves a FLAC decoder unusable: counted on a new one.
        if (!last_there && (f = sf_open(path_.c_str(), SFM_READ, &info)) != nullptr) {
            held = 0;
            for (sf_count_t got; (got = sf_readf_double(f, buf.data(), 4096)) > 0;) held += got;
            sf_close(f);
        }
        return held;
    }
    SF_INFO info_;
    SNDFILE *file_ = nullptr;
    std::string path_;  // of a file (not a pipe), for frames_held()
    bool pipe_ = false;
    uint64_t given_ = 0;  // sample frames read
    bool ended_ = false;  // read to its end
    int64_t held_ = -1;   // frames_held(), once counted
    std::optional<declared_audio> declared_;
    // A CAF file libsndfile would refuse, read through a view (its
    // descriptor is closed after file_, which the destructor's body closes).
    patched_view view_;
    SF_VIRTUAL_IO view_io_{};
};

// Raw little-endian PCM from standard input.
class raw_source final : public audio_source {
  public:
    explicit raw_source(const raw_format &f) : fmt_(f) {
        name_ = input_name("-");
        if (f.sample == "u8")
            width_ = 1;
        else if (f.sample == "s16le")
            width_ = 2;
        else if (f.sample == "s24le")
            width_ = 3;
        else if (f.sample == "s32le" || f.sample == "f32le")
            width_ = 4;
        else
            width_ = 8;
    }
    uint32_t channels() const override { return fmt_.channels; }
    uint32_t rate() const override { return fmt_.rate; }
    int64_t frames() const override { return -1; }
    bool streams() const override { return true; }
    size_t read(double *dst, size_t n) override {
        const size_t frame_bytes = width_ * fmt_.channels;
        buf_.resize(n * frame_bytes);
        size_t got = carry_;
        while (got < buf_.size()) {
            const size_t k = std::fread(buf_.data() + got, 1, buf_.size() - got, stdin);
            if (k == 0) break;
            got += k;
        }
        if (std::ferror(stdin))
            throw tool_error("standard input: reading the raw audio failed: " +
                             std::string(std::strerror(errno)) + ".");
        if (!sniffed_) {
            sniffed_ = true;
            if (const char *kind = audio_file_header(buf_.data(), got))
                throw tool_error(std::string("standard input: it starts with the header of ") +
                                 kind +
                                 ", so it is an audio file, not raw PCM; without --raw it is "
                                 "read as the file it is.");
        }
        const size_t frames = got / frame_bytes;
        const size_t values = frames * fmt_.channels;
        const uint8_t *p = buf_.data();
        for (size_t i = 0; i < values; ++i, p += width_) dst[i] = decode(p);
        carry_ = got - frames * frame_bytes;  // a partial sample frame at the end
        if (carry_) std::memmove(buf_.data(), buf_.data() + frames * frame_bytes, carry_);
        return frames;
    }
    bool wider_than_16() const override { return width_ > 2; }
    size_t partial_frame_bytes() const override { return std::feof(stdin) ? carry_ : 0; }
    std::string describe() const override {
        return "standard input (raw " + fmt_.sample + ", " + std::to_string(fmt_.channels) +
               " channel" + (fmt_.channels == 1 ? "" : "s") + ", " + rate_text(fmt_.rate) + ")";
    }

  private:
    double decode(const uint8_t *p) const {
        switch (width_) {
            case 1:
                return (static_cast<int>(p[0]) - 128) / 128.0;
            case 2:
                return static_cast<int16_t>(p[0] | p[1] << 8) / 32768.0;
            case 3: {
                int32_t v = p[0] | p[1] << 8 | p[2] << 16;
                if (v & 0x800000) v -= 0x1000000;
                return v / 8388608.0;
            }
            case 4: {
                const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                   static_cast<uint32_t>(p[2]) << 16 |
                                   static_cast<uint32_t>(p[3]) << 24;
                if (fmt_.sample == "f32le") {
                    float f;
                    std::memcpy(&f, &u, 4);
                    return f;
                }
                return static_cast<int32_t>(u) / 2147483648.0;
            }
            default: {
                uint64_t u = 0;
                for (int i = 7; i >= 0; --i) u = u << 8 | p[i];
                double d;
                std::memcpy(&d, &u, 8);
                return d;
            }
        }
    }
    raw_format fmt_;
    bool sniffed_ = false;
    size_t width_ = 2;
    std::vector<uint8_t> buf_;
    size_t carry_ = 0;
};

class soxr_source final : public audio_source {
  public:
    soxr_source(std::unique_ptr<audio_source> in, uint32_t out_rate)
        : in_(std::move(in)), out_rate_(out_rate) {
        name_ = in_->name();
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_error_t err = nullptr;
        soxr_ = soxr_create(in_->rate(), out_rate, in_->channels(), &err, &io, &q, nullptr);
        if (!soxr_ || err)
            throw tool_error(name_ + ": cannot set up the resampler: " +
                             std::string(err ? err : "unknown error") + ".");
    }
    ~soxr_source() override { soxr_delete(soxr_); }
    uint32_t channels() const override { return in_->channels(); }
    uint32_t rate() const override { return out_rate_; }
    int64_t frames() const override { return at_out_rate(in_->frames()); }
    int64_t frames_held() override { return at_out_rate(in_->frames_held()); }
    int64_t file_frames() override {
        return ended_ ? static_cast<int64_t>(in_read_) : in_->frames_held();
    }
    uint32_t file_rate() const override { return in_->rate(); }
    size_t read(double *dst, size_t n) override {
        const size_t ch = in_->channels();
        size_t done = 0;
        while (done < n) {
            if (pos_ == len_ && !ended_) {
                inbuf_.resize(4096 * ch);
                len_ = in_->read(inbuf_.data(), 4096);
                in_read_ += len_;
                pos_ = 0;
                if (len_ == 0) ended_ = true;
            }
            size_t idone = 0, odone = 0;
            const soxr_error_t err =
                soxr_process(soxr_, ended_ ? nullptr : inbuf_.data() + pos_ * ch,
                             ended_ ? 0 : len_ - pos_, &idone, dst + done * ch, n - done, &odone);
            if (err) throw tool_error(name_ + ": resampling failed: " + std::string(err) + ".");
            pos_ += idone;
            done += odone;
            if (ended_ && odone == 0) break;
        }
        return done;
    }
    std::string describe() const override {
        return in_->describe() + ", resampled to " + rate_text(out_rate_);
    }
    bool wider_than_16() const override { return true; }  // the resampler's values are not whole
    bool resampled() const override { return true; }
    std::pair<uint64_t, uint64_t> short_of_header() const override {
        return in_->short_of_header();
    }
    size_t partial_frame_bytes() const override { return in_->partial_frame_bytes(); }

  private:
    // A count of the input's sample frames at the output rate (-1 stays).
    int64_t at_out_rate(int64_t f) const {
        if (f < 0) return -1;
        const uint64_t in = in_->rate(), q = static_cast<uint64_t>(f) / in,
                       r = static_cast<uint64_t>(f) % in;
        return static_cast<int64_t>(q * out_rate_ + (r * out_rate_ + in / 2) / in);
    }
    std::unique_ptr<audio_source> in_;
    uint32_t out_rate_;
    soxr_t soxr_ = nullptr;
    std::vector<double> inbuf_;
    size_t pos_ = 0, len_ = 0;
    uint64_t in_read_ = 0;  // sample frames read from the input
    bool ended_ = false;
};

}  // namespace

bool parse_raw_format(const std::string &text, raw_format &out, std::string &why) {
    const size_t a = text.find(':');
    const size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    if (b == std::string::npos) {
        why = "expected FORMAT:RATE:CHANNELS, e.g. s16le:48000:2";
        return false;
    }
    out.sample = text.substr(0, a);
    static const char *const kFormats[] = {"u8", "s16le", "s24le", "s32le", "f32le", "f64le"};
    bool known = false;
    for (const char *f : kFormats) known = known || out.sample == f;
    if (!known) {
        why = "unknown sample format '" + out.sample + "' (u8, s16le, s24le, s32le, f32le, f64le)";
        return false;
    }
    char *end = nullptr;
    const std::string rate = text.substr(a + 1, b - a - 1), ch = text.substr(b + 1);
    const unsigned long r = std::strtoul(rate.c_str(), &end, 10);
    if (rate.empty() || *end || r < 1000 || r > 768000) {
        why = "the sample rate '" + rate + "' is not a number of Hz between 1000 and 768000";
        return false;
    }
    const unsigned long c = std::strtoul(ch.c_str(), &end, 10);
    if (ch.empty() || *end || c < 1 || c > 64) {
        why = "the channel count '" + ch + "' is not a number from 1 to 64";
        return false;
    }
    out.rate = static_cast<uint32_t>(r);
    out.channels = static_cast<uint32_t>(c);
    return true;
}

audio_spool::~audio_spool() {
    for (const auto &c : copies_) close(c.second);
}

int audio_spool::open(const std::string &path) {
    // Standard input that is a file is read from where it stood at the first
    // call, each time.
    if (path == "-") {
        const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
        if (at >= 0) {
            if (stdin_start_ < 0) stdin_start_ = at;
            if (lseek(STDIN_FILENO, stdin_start_, SEEK_SET) != stdin_start_)
                throw tool_error("standard input: cannot read it again from its start: " +
                                 std::string(std::strerror(errno)) + ".");
            return STDIN_FILENO;
        }
    }
    if (path != "-" && !is_pipe(path)) return -1;
    int copy = -1;
    for (const auto &c : copies_)
        if (c.first == path) copy = c.second;
    if (copy < 0) {
        int from = STDIN_FILENO;
        if (path != "-") {
            from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (from < 0)
                throw tool_error(path + ": cannot open the audio file: " + std::strerror(errno) +
                                 ".");
        }
        try {
            copy = copy_to_temporary(from, input_name(path));
        } catch (...) {
            if (from != STDIN_FILENO) close(from);
            throw;
        }
        if (from != STDIN_FILENO) close(from);
        copies_.emplace_back(path, copy);
    }
    // The caller's own descriptor, read from the start, with an offset of
    // its own (the same pipe may be given twice, each read as a whole);
    // this one stays open for the next pass.
    int fd = ::open(("/proc/self/fd/" + std::to_string(copy)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fd = dup(copy);
    if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) {
        const int err = errno;
        if (fd >= 0) close(fd);
        throw tool_error(input_name(path) + ": cannot read its copy again: " + std::strerror(err) +
                         ".");
    }
    return fd;
}

std::unique_ptr<audio_source> open_audio(const std::string &path, const raw_format *raw,
                                         audio_spool &spool) {
    if (path == "-" && raw) return std::make_unique<raw_source>(*raw);
    return std::make_unique<sndfile_source>(path, spool);
}

std::unique_ptr<audio_source> resample(std::unique_ptr<audio_source> in, uint32_t out_rate) {
    return std::make_unique<soxr_source>(std::move(in), out_rate);
}

audio_mixer::audio_mixer(std::vector<std::unique_ptr<audio_source>> inputs,
                         std::vector<uint32_t> map, bool dither)
    : inputs_(std::move(inputs)), map_(std::move(map)), dither_(dither) {
    uint32_t first = 0;
    for (const auto &in : inputs_) {
        first_channel_.push_back(first);
        first += in->channels();
    }
    bufs_.resize(inputs_.size());
    ended_.assign(inputs_.size(), 0);
    rest_unread_.assign(inputs_.size(), 0);
    read_.assign(inputs_.size(), 0);
    got_.assign(inputs_.size(), 0);
}

size_t audio_mixer::read(int16_t *dst, size_t n) {
    size_t longest = 0;
    for (size_t i = 0; i < inputs_.size(); ++i) {
        const size_t ch = inputs_[i]->channels();
        std::vector<double> &b = bufs_[i];
        b.assign(n * ch, 0.0);
        size_t got = 0;
        while (!ended_[i] && got < n) {
            const size_t k = inputs_[i]->read(b.data() + got * ch, n - got);
            if (k == 0) ended_[i] = 1;
            got += k;
        }
        read_[i] += got;
        got_[i] = got;
        if (got > longest) longest = got;
    }
    const size_t out_ch = map_.size();
    for (size_t c = 0; c < out_ch; ++c) {
        // Which input and which of its channels feeds output channel c.
        size_t in = inputs_.size() - 1;
        while (first_channel_[in] > map_[c]) --in;
        const size_t ich = inputs_[in]->channels(), src = map_[c] - first_channel_[in];
        const bool wide = inputs_[in]->wider_than_16();
        uint64_t &rounded = inputs_[in]->resampled() ? rounded_resampled_ : rounded_;
        const double *s = bufs_[in].data() + src;
        int16_t *d = dst + c;
        // Past the end of a shorter input: silence, as it is, undithered.
        const size_t real = got_[in];
        for (size_t f = 0; f < n; ++f, s += ich, d += out_ch)
            *d = f < real ? convert(*s, wide, rounded) : int16_t{0};
    }
    delivered_ += longest;
    return longest;
}

int16_t audio_mixer::convert(double x, bool wide, uint64_t &rounded) {
    double v = x * 32768.0;
    if (wide && dither_) {
        // TPDF: the sum of two uniform values in [-0.5, 0.5), one 16-bit
        // step wide in all (xorshift64*).
        auto uniform = [&] {
            rng_ ^= rng_ >> 12;
            rng_ ^= rng_ << 25;
            rng_ ^= rng_ >> 27;
            return static_cast<double>((rng_ * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53 - 0.5;
        };
        v += uniform() + uniform();
    }
    const int16_t out = to_s16(v / 32768.0, clipped_);
    // Changed by the rounding (a clipped sample is counted as clipped only).
    const double exact = x * 32768.0;
    if (wide && exact == exact && static_cast<double>(out) != exact && exact < 32767.5 &&
        exact > -32768.5)
        ++rounded;
    return out;
}

bool audio_mixer::any_input(bool (*test)(const audio_source &)) const {
    for (size_t i = 0; i < inputs_.size(); ++i)
        if (used(i) && test(*inputs_[i])) return true;
    return false;
}

bool audio_mixer::used(size_t i) const {
    for (uint32_t m : map_)
        if (m >= first_channel_[i] && m < first_channel_[i] + inputs_[i]->channels()) return true;
    return false;
}

bool audio_mixer::any_wider() const {
    return any_input([](const audio_source &a) { return a.wider_than_16() && !a.resampled(); });
}

bool audio_mixer::any_resampled() const {
    return any_input([](const audio_source &a) { return a.resampled(); });
}

std::vector<uint64_t> audio_mixer::input_frames() {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < inputs_.size(); ++i) {
        int64_t f = ended_[i] ? 0 : inputs_[i]->frames_held();
        if (ended_[i] || rest_unread_[i]) {
            f = static_cast<int64_t>(read_[i]);
        } else if (f < 0 && inputs_[i]->streams()) {
            // Read as far as the video took it, and one sample frame more
            // to tell whether it runs on: a live source may never end.
            std::vector<double> b(inputs_[i]->channels());
            const size_t k = inputs_[i]->read(b.data(), 1);
            (k ? rest_unread_ : ended_)[i] = 1;
            read_[i] += k;
            f = static_cast<int64_t>(read_[i]);
        } else if (f < 0) {
            // A pipe: count what is left.
            uint64_t rest = 0;
            std::vector<double> b(4096 * inputs_[i]->channels());
            while (!ended_[i]) {
                const size_t k = inputs_[i]->read(b.data(), 4096);
                if (k == 0) ended_[i] = 1;
                rest += k;
            }
            read_[i] += rest;  // read, if not delivered: known for a second call
            f = static_cast<int64_t>(read_[i]);
        }
        out.push_back(static_cast<uint64_t>(f));
    }
    return out;
}

uint64_t audio_mixer::total_frames() {
    uint64_t longest = 0;
    for (uint64_t f : input_frames()) longest = std::max(longest, f);
    return longest;
}

}  // namespace dvtool
