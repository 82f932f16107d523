#include "container/container_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/tool_error.h"
#include "container/libav_runtime.h"
#include "container/matroska_layout.h"
#include "dv/dv_geometry.h"
#include "dv/dv_stream.h"

namespace dvtool {
namespace {

constexpr uint64_t kNotFound = ~uint64_t{0};

std::string fourcc_text(uint32_t tag) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

uint32_t le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A PCM chunk stored further than this from the frames around it in time
// (a file not interleaved) is read through libavformat's packets, which
// come in the order of time.
constexpr double kInterleaveSeconds = 10;
// An AVI's chunks between two frames are read with the second when they
// hold at most this many bytes.
constexpr uint64_t kGapRead = 1 << 20;
// Video packets read ahead of the frame handed out when a copy rewrites PCM
// tracks and the file is read through its packets. libavformat reads a
// file that is not interleaved in the order of time, so it may give a PCM
// chunk only after frames stored behind it; a copy written front to back
// can still fill it in when it comes within this many packets, and refuses
// the file otherwise, the same way on every run.
constexpr size_t kReadAhead = 64;

double seconds_of(const AVPacket *pkt, const AVStream *st) {
    const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (t == AV_NOPTS_VALUE) return 0;
    return static_cast<double>(t) * st->time_base.num / st->time_base.den;
}

// A file that does not start with a DV frame: where its first frame is
// found, searched for in its first bytes, as words for the refusal; empty,
// with why in `none`, when none is.
std::string first_frame_found(int fd, uint64_t file_size, std::string &none) {
    std::vector<uint8_t> head(std::min<uint64_t>(file_size, DVS_SEARCH_BYTES));
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t k = pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        got += static_cast<size_t>(k);
    }
    char where[160];
    const bool found = dvs_find_first_frame(head.data(), got, got == file_size, where,
                                            sizeof where) != static_cast<size_t>(-1);
    if (!found) none = where;
    return found ? where : "";
}

}  // namespace

container_file::container_file(const std::string &path, bool locate)
    : path_(path), locate_(locate) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw tool_error(path + ": cannot open the video file: " + std::strerror(errno) + ".");
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd_);
        fd_ = -1;
        throw tool_error(path + ": not a DV stream, and a container file (AVI, QuickTime, " +
                         "Matroska) must be a regular file, not a pipe or a device.");
    }
    file_size_ = static_cast<uint64_t>(st.st_size);

    // DV behind other bytes (a stream cut inside a frame, another
    // program's header) is refused with where its first frame starts: it
    // is not read from there unasked.
    std::string none;
    const std::string not_from_start =
        path + ": not a DV stream from its first byte: its first DIF block is not the header " +
        "block of DIF sequence 0";
    const libav_api &av = libav(path);
    const int rc = av.avformat_open_input(&ctx_, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        ctx_ = nullptr;
        const std::string found = first_frame_found(fd_, file_size_, none);
        close(fd_);
        fd_ = -1;
        if (!found.empty()) throw tool_error(not_from_start + "; " + found + ".");
        throw tool_error(path + ": not a DV stream (its first DIF block is not a header " +
                         "block, and " + none + "), nor a container file FFmpeg's libavformat " +
                         "reads (" + libav_error_text(rc) + ").");
    }
    pkt_ = av.av_packet_alloc();
    ahead_ = av.av_packet_alloc();
    try {
        const std::string name = ctx_->iformat->name;
        if (name == "dv") {
            const std::string found = first_frame_found(fd_, file_size_, none);
            throw tool_error(not_from_start + "; " +
                             (found.empty() ? none + " (libavformat finds DV further in; cut the "
                                                     "bytes before the first frame)"
                                            : found) +
                             ".");
        }
        if (name == "avi")
            kind_ = container_kind::avi;
        else if (name.rfind("mov,", 0) == 0)
            kind_ = container_kind::quicktime;
        else if (name.rfind("matroska", 0) == 0)
            kind_ = container_kind::matroska;
        else
            throw tool_error(path + ": a " + ctx_->iformat->long_name +
                             " file; dvmux reads DV from raw DV streams and from AVI, " +
                             "QuickTime and Matroska files.");
        // The DV track, and what else the file holds.
        std::string videos;
        for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
            const AVCodecParameters *cp = ctx_->streams[i]->codecpar;
            if (cp->codec_type == AVMEDIA_TYPE_VIDEO && cp->codec_id == AV_CODEC_ID_DVVIDEO &&
                video_ < 0) {
                video_ = static_cast<int>(i);
                continue;
            }
            if (cp->codec_type == AVMEDIA_TYPE_VIDEO)
                videos +=
                    std::string(videos.empty() ? "" : ", ") + av.avcodec_get_name(cp->codec_id);
        }
        if (video_ < 0)
            throw tool_error(path + ": the " + kind_name() + " file holds no DV video track" +
                             (videos.empty() ? std::string(" (nor any video)")
                                             : " (its video is " + videos + ")") +
                             ".");
        const AVStream *vs = ctx_->streams[video_];
        const std::string tag = lower(fourcc_text(vs->codecpar->codec_tag));
        if (vs->codecpar->codec_tag && (tag == "dvsl" || tag == "dvhd"))
            throw tool_error(
                path + ": its DV track has the codec tag '" + fourcc_text(vs->codecpar->codec_tag) +
                "' (" + (tag == "dvsl" ? "high-compression SD-DVCR" : "HD-DVCR 1125/1250-line") +
                "), which is none of the DV profiles dvmux reads and writes.");
        if (kind_ == container_kind::avi) {
            // A type-1 AVI has one stream of type 'iavs' whose chunks are
            // whole DV frames; libavformat presents it as video plus audio
            // taken from the frames.
            uint8_t head[4096];
            const size_t n =
                static_cast<size_t>(std::max<ssize_t>(0, pread(fd_, head, sizeof head, 0)));
            for (size_t i = 0; i + 12 <= n; ++i)
                if (!std::memcmp(head + i, "strh", 4)) {
                    type1_ = !std::memcmp(head + i + 8, "iavs", 4);
                    break;
                }
        }
        stream_track_.assign(ctx_->nb_streams, -1);
        for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
            if (static_cast<int>(i) == video_) continue;
            const AVCodecParameters *cp = ctx_->streams[i]->codecpar;
            const char *codec = av.avcodec_get_name(cp->codec_id);
            const std::string label = "track " + std::to_string(i + 1) + " (" + codec;
            if (cp->codec_type == AVMEDIA_TYPE_AUDIO && std::strncmp(codec, "pcm_", 4) == 0 &&
                !type1_) {
                pcm_track t;
                t.stream = static_cast<int>(i);
                switch (cp->codec_id) {
                    case AV_CODEC_ID_PCM_S16LE:
                    case AV_CODEC_ID_PCM_S16BE:
                        t.sample_bytes = 2;
                        break;
                    case AV_CODEC_ID_PCM_S24LE:
                    case AV_CODEC_ID_PCM_S24BE:
                        t.sample_bytes = 3;
                        break;
                    case AV_CODEC_ID_PCM_S32LE:
                    case AV_CODEC_ID_PCM_S32BE:
                        t.sample_bytes = 4;
                        break;
                    default:
                        break;
                }
                t.big_endian = cp->codec_id == AV_CODEC_ID_PCM_S16BE ||
                               cp->codec_id == AV_CODEC_ID_PCM_S24BE ||
                               cp->codec_id == AV_CODEC_ID_PCM_S32BE;
                t.channels = static_cast<uint32_t>(cp->ch_layout.nb_channels);
                t.rate = static_cast<uint32_t>(cp->sample_rate);
                t.description = label + ", " + std::to_string(t.channels) + " channel" +
                                (t.channels == 1 ? "" : "s") + ", " + std::to_string(t.rate) +
                                " Hz)";
                stream_track_[i] = static_cast<int>(pcm_.size());
                pcm_.push_back(t);
                pcm_delta_.push_back(-1);
            } else if (cp->codec_type == AVMEDIA_TYPE_AUDIO) {
                others_.push_back(label + " audio)");
            } else if (cp->codec_type == AVMEDIA_TYPE_VIDEO) {
                others_.push_back(label + " video)");
            }
        }
        frame_hint_ = vs->nb_frames > 0 ? static_cast<uint64_t>(vs->nb_frames) : 0;
        for (const pcm_track &t : pcm_)
            if (locate_ && t.sample_bytes) read_ahead_ = kReadAhead;
        if (!next_packet())
            throw tool_error(path + ": the DV track of the " + kind_name() +
                             " file holds no frame.");
        have_pending_ = true;
        video_start_ = seconds_of(pkt_, vs);
        if (dvs_examine(pkt_->data, static_cast<size_t>(pkt_->size), &profile_) != DVS_OK)
            throw tool_error(path + ": the first packet of its DV track is not a DV frame: " +
                             profile_.why + ".");
        if (static_cast<uint32_t>(pkt_->size) != profile_.frame_size)
            throw tool_error(path + ": the packets of its DV track are not whole DV frames: the " +
                             "first holds " + std::to_string(pkt_->size) + " bytes where a " +
                             "frame of " + dvs_format_name(profile_.video_format) + " " +
                             dvs_system_name(profile_.dsf) + " holds " +
                             std::to_string(profile_.frame_size) + ".");
        // 720-line frames of two DIF channel blocks: when the second packet
        // goes on with DIF channels 2 and 3, two packets form one frame, as
        // the stream reader sees such a stream in raw DV.
        if (profile_.video_format == 5 && profile_.dif_channels == 2) {
            av.av_packet_move_ref(ahead_, pkt_);
            have_ahead_ = true;
            have_pending_ = next_packet();
            if (have_pending_ && pkt_->size == ahead_->size && pkt_->size >= 80 &&
                block_sct(pkt_->data) == 0 && block_dif_channel(pkt_->data) == 2) {
                std::vector<uint8_t> both(ahead_->data, ahead_->data + ahead_->size);
                both.insert(both.end(), pkt_->data, pkt_->data + pkt_->size);
                dvs_profile whole;
                if (dvs_examine(both.data(), both.size(), &whole) == DVS_OK &&
                    whole.dif_channels == 4) {
                    profile_ = whole;
                    paired_ = true;
                    frame_hint_ /= 2;
                }
            }
        }
        // For tests and measurements, DVMUX_CONTAINER_READ in the
        // environment picks one way: "packets" reads every file through its
        // packets, "index" refuses a file its index cannot read whole.
        const char *way = std::getenv("DVMUX_CONTAINER_READ");
        const std::string read_by = way ? way : "";
        require_index_ = read_by == "index";
        if (read_by != "packets") indexed_ = build_index();
        if (require_index_ && !indexed_)
            throw tool_error(path + ": the " + kind_name() +
                             " file cannot be read by its index (DVMUX_CONTAINER_READ=index).");
    } catch (...) {
        free_packets();
        close(fd_);
        throw;
    }
}

container_file::~container_file() {
    free_packets();
    if (fd_ >= 0) close(fd_);
}

void container_file::drop_queued() {
    const libav_api &av = libav(path_);
    if (given_) queued_.push_front(given_);
    given_ = nullptr;
    for (AVPacket *p : queued_) {
        av.av_packet_unref(p);
        spare_.push_back(p);
    }
    queued_.clear();
}

void container_file::free_packets() {
    const libav_api &av = libav(path_);
    drop_queued();
    for (AVPacket *&p : spare_) av.av_packet_free(&p);
    spare_.clear();
    av.av_packet_free(&ahead_);
    av.av_packet_free(&pkt_);
    av.avformat_close_input(&ctx_);
}

std::string container_file::kind_name() const {
    switch (kind_) {
        case container_kind::avi:
            return type1_ ? "type-1 AVI" : "type-2 AVI";
        case container_kind::quicktime:
            return "QuickTime";
        case container_kind::matroska:
            return "Matroska";
    }
    return "container";
}

void container_file::read_at(uint8_t *dst, size_t len, uint64_t offset) const {
    iovec part = {dst, len};
    read_at(&part, 1, offset);
}

void container_file::read_at(iovec *parts, int count, uint64_t offset) const {
    for (;;) {
        while (count > 0 && parts->iov_len == 0) {
            ++parts;
            --count;
        }
        if (count == 0) return;
        const ssize_t k = preadv(fd_, parts, count, static_cast<off_t>(offset));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0)
            throw tool_error(path_ + ": reading at byte offset " + std::to_string(offset) +
                             " failed: " + (k < 0 ? std::strerror(errno) : "the file is shorter") +
                             ".");
        offset += static_cast<uint64_t>(k);
        for (size_t n = static_cast<size_t>(k); n > 0;) {
            const size_t step = std::min(n, parts->iov_len);
            parts->iov_base = static_cast<uint8_t *>(parts->iov_base) + step;
            parts->iov_len -= step;
            n -= step;
            if (parts->iov_len == 0) {
                ++parts;
                --count;
            }
        }
    }
}

// A packet's bytes lie at its position plus the container's own header of
// the chunk (8 bytes in AVI, the block header in Matroska, none in
// QuickTime). The header's length is found once per track and checked
// again, with the bytes, for every packet.
uint64_t container_file::locate(const uint8_t *data, size_t size, int64_t pos, int64_t &delta,
                                bool whole) const {
    if (pos < 0) return kNotFound;
    const size_t head = whole ? size : std::min<size_t>(size, 480);
    const size_t tail = whole ? 0 : std::min<size_t>(size - head, 80);
    std::vector<uint8_t> buf(head + tail);
    auto matches = [&](uint64_t at) {
        if (at + size > file_size_) return false;
        read_at(buf.data(), head, at);
        if (std::memcmp(buf.data(), data, head)) return false;
        if (!tail) return true;
        read_at(buf.data() + head, tail, at + size - tail);
        return !std::memcmp(buf.data() + head, data + size - tail, tail);
    };
    const uint64_t p = static_cast<uint64_t>(pos);
    if (delta >= 0 && matches(p + static_cast<uint64_t>(delta)))
        return p + static_cast<uint64_t>(delta);
    for (int64_t k = 0; k <= 64; ++k)
        if (k != delta && matches(p + static_cast<uint64_t>(k))) {
            delta = k;
            return p + static_cast<uint64_t>(k);
        }
    return kNotFound;
}

void container_file::note_audio_packet(int stream) {
    if (static_cast<size_t>(stream) >= stream_track_.size())
        stream_track_.resize(static_cast<size_t>(stream) + 1, -1);
    // Streams that appear while reading are the ones libavformat makes of
    // the audio inside type-1 frames.
    const int t = stream_track_[static_cast<size_t>(stream)];
    if (t < 0) return;
    pcm_track &track = pcm_[static_cast<size_t>(t)];
    const uint32_t frame_bytes = track.frame_bytes();
    if (!track.started) {
        track.started = true;
        track.start_seconds = seconds_of(pkt_, ctx_->streams[stream]);
    }
    pcm_chunk c;
    c.track = static_cast<size_t>(t);
    c.size = static_cast<uint32_t>(pkt_->size);
    c.first_sample = track.next_sample;
    track.next_sample += frame_bytes ? c.size / frame_bytes : 0;
    if (!locate_ || !track.sample_bytes) return;
    c.offset = locate(pkt_->data, c.size, pkt_->pos, pcm_delta_[static_cast<size_t>(t)], true);
    if (c.offset == kNotFound)
        throw tool_error(path_ + ": the samples of " + track.description +
                         " are not stored in the file as they read (compressed or laced), so a " +
                         "copy cannot carry the new audio in them; write raw DV with -o OUT.dv.");
    if (c.offset < released_end_) return;  // handed out before, from the index
    found_chunk(c);
}

void container_file::found_chunk(const pcm_chunk &c) {
    std::lock_guard<std::mutex> lock(chunks_mutex_);
    chunks_.emplace_back(c, pcm_[c.track].start_seconds);
    ++chunks_met_;
}

bool container_file::next_packet() {
    const libav_api &av = libav(path_);
    for (;;) {
        av.av_packet_unref(pkt_);
        const int rc = av.av_read_frame(ctx_, pkt_);
        if (rc == AVERROR_EOF) return false;
        if (rc < 0)
            throw tool_error(path_ + ": reading the " + kind_name() + " file failed after frame " +
                             std::to_string(paired_ ? video_packets_ / 2 : video_packets_) + ": " +
                             libav_error_text(rc) + ".");
        if (pkt_->stream_index == video_) {
            ++video_packets_;
            return true;
        }
        if (ctx_->streams[pkt_->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            note_audio_packet(pkt_->stream_index);
    }
}

std::vector<uint8_t> container_file::first_frame() const {
    if (index_ != static_cast<uint64_t>(-1)) return {};
    // The first packet, and the second when they pair into one frame.
    const AVPacket *first = have_ahead_ ? ahead_ : pkt_;
    std::vector<uint8_t> out(first->data, first->data + first->size);
    if (paired_) out.insert(out.end(), pkt_->data, pkt_->data + pkt_->size);
    return out;
}

// The packets read at open come first, then the rest, read_ahead_ of them
// queued beyond the one handed out. The one handed out stays valid until
// the next call.
AVPacket *container_file::next_video() {
    const libav_api &av = libav(path_);
    if (given_) {
        av.av_packet_unref(given_);
        spare_.push_back(given_);
        given_ = nullptr;
    }
    auto queue = [&](AVPacket *from) {
        AVPacket *p = nullptr;
        if (!spare_.empty()) {
            p = spare_.back();
            spare_.pop_back();
        } else if (!(p = av.av_packet_alloc())) {
            throw tool_error(path_ + ": out of memory reading the " + kind_name() + " file.");
        }
        av.av_packet_move_ref(p, from);
        queued_.push_back(p);
    };
    if (have_ahead_) {
        have_ahead_ = false;
        queue(ahead_);
    }
    if (have_pending_) {
        have_pending_ = false;
        queue(pkt_);
    }
    while (queued_.size() <= read_ahead_ && !packets_ended_) {
        if (next_packet())
            queue(pkt_);
        else
            packets_ended_ = true;
    }
    if (queued_.empty()) return nullptr;
    given_ = queued_.front();
    queued_.pop_front();
    return given_;
}

// Copies a packet's bytes into the frame buffer at `at`; returns where they
// lie in the file (located, or as libavformat gives it).
uint64_t container_file::place(const AVPacket *p, size_t at) {
    const size_t size = static_cast<size_t>(p->size);
    auto where = [&] {
        return path_ + ": frame " + std::to_string(index_) + " (packet at byte " +
               std::to_string(p->pos) + ")";
    };
    if (at + size > profile_.frame_size || (paired_ && size > profile_.frame_size / 2))
        throw tool_error(where() + " holds " + std::to_string(size) + " bytes: the packets of " +
                         "its DV track are not whole DV frames of " +
                         std::to_string(paired_ ? profile_.frame_size / 2 : profile_.frame_size) +
                         " bytes.");
    std::memcpy(buf_at_ + at, p->data, size);
    if (!locate_) return static_cast<uint64_t>(std::max<int64_t>(0, p->pos));
    const uint64_t offset = locate(p->data, size, p->pos, video_delta_, false);
    if (offset == kNotFound)
        throw tool_error(where() + ": its bytes are not stored in the file as they read, so a " +
                         "copy cannot carry the new audio; write raw DV with -o OUT.dv.");
    return offset;
}

int container_file::read(uint8_t *buf, size_t &len, uint64_t &offset) {
    const int rc = read_frame(buf, len, offset);
    if (rc != DVS_END && locate_) {
        std::lock_guard<std::mutex> lock(chunks_mutex_);
        marks_.push_back(chunks_met_);
    }
    return rc;
}

int container_file::read_frame(uint8_t *buf, size_t &len, uint64_t &offset) {
    if (indexed_) {
        const int rc = read_indexed(buf, len, offset);
        if (rc == DVS_END || rc == DVS_TRUNCATED) return rc;
        if (rc == DVS_OK) return check_frame(buf, len, offset);
        // The index disagrees with the file: on with the packets.
    }
    AVPacket *p = next_video();
    if (!p)
        return kind_ == container_kind::matroska ? matroska_cut_frame(buf, len, offset) : DVS_END;
    ++index_;
    buf_at_ = buf;
    len = static_cast<size_t>(p->size);
    offset = place(p, 0);
    last_offset_ = offset;
    last_packet_ = {p->pos, p->size};
    if (paired_) {
        p = next_video();
        if (!p) {
            error_ = path_ + ": frame " + std::to_string(index_) + " (byte offset " +
                     std::to_string(offset) + "): the file ends after its first half";
            return DVS_TRUNCATED;
        }
        const uint64_t second = place(p, len);
        last_packet_ = {p->pos, p->size};
        len += static_cast<size_t>(p->size);
        if (locate_) {
            std::lock_guard<std::mutex> lock(chunks_mutex_);
            halves_.emplace_back(offset, second);
        }
    }
    return check_frame(buf, len, offset);
}

int container_file::ends_inside(size_t len, uint64_t offset) {
    error_ = path_ + ": the file ends inside frame " + std::to_string(index_) + " (byte offset " +
             std::to_string(offset) + "): " + std::to_string(len) + " of " +
             std::to_string(profile_.frame_size) + " bytes";
    return DVS_TRUNCATED;
}

// Matroska through the packets, at their end: libavformat leaves out a
// block the file ends inside, which the frames read by the blocks give as a
// frame cut short. So do these, its bytes read from the file.
int container_file::matroska_cut_frame(uint8_t *buf, size_t &len, uint64_t &offset) {
    matroska_block b;
    const size_t whole = paired_ ? profile_.frame_size / 2 : profile_.frame_size;
    if (cut_checked_ || last_packet_.first < 0) return DVS_END;
    cut_checked_ = true;
    if (!matroska_cut_block(*this, static_cast<uint64_t>(last_packet_.first),
                            static_cast<uint64_t>(last_packet_.second), b) ||
        b.size >= whole)
        return DVS_END;
    ++index_;
    len = b.size;
    offset = last_offset_ = b.data;
    read_at(buf, len, offset);
    return ends_inside(len, offset);
}

int container_file::check_frame(const uint8_t *buf, size_t len, uint64_t offset) {
    auto where = [&] {
        return path_ + ": frame " + std::to_string(index_) + " (byte offset " +
               std::to_string(offset) + "): ";
    };
    if (len < profile_.frame_size) {
        error_ = where() + "its packet holds " + std::to_string(len) +
                 " bytes, not a whole frame of " + std::to_string(profile_.frame_size);
        return DVS_BAD;
    }
    char why[300];
    if (!dvs_frame_matches(buf, &profile_, why, sizeof why)) {
        error_ = where() + why;
        return DVS_BAD;
    }
    return DVS_OK;
}

bool container_file::libav_items(std::vector<indexed_item> &items, std::vector<double> &frame_time,
                                 std::vector<double> &start) {
    const libav_api &av = libav(path_);
    AVStream *vs = ctx_->streams[video_];
    const int frames = av.avformat_index_get_entries_count(vs);
    if (frames <= 0 || (vs->nb_frames > 0 && frames != vs->nb_frames)) return false;
    for (int i = 0; i < frames; ++i) {
        const AVIndexEntry *e = av.avformat_index_get_entry(vs, i);
        if (!e || e->pos < chunk_head_ || (e->flags & AVINDEX_DISCARD_FRAME) ||
            static_cast<uint32_t>(e->size) != profile_.frame_size)
            return false;
        indexed_item it;
        it.offset = static_cast<uint64_t>(e->pos) + chunk_head_;
        it.size = static_cast<uint32_t>(e->size);
        // Frames in the order of time must lie in that order in the file.
        if (!items.empty() && it.offset <= items.back().offset) return false;
        items.push_back(it);
        frame_time.push_back(static_cast<double>(e->timestamp) * vs->time_base.num /
                             vs->time_base.den);
    }
    // The first frame is the first packet libavformat read.
    if (pkt_->pos >= 0 && items.front().offset != static_cast<uint64_t>(pkt_->pos)) return false;
    // PCM chunks are needed only for writing a copy, and only of the
    // tracks a copy rewrites.
    for (size_t t = 0; t < pcm_.size() && locate_; ++t) {
        const pcm_track &track = pcm_[t];
        if (!track.sample_bytes) continue;
        AVStream *st = ctx_->streams[track.stream];
        const int n = av.avformat_index_get_entries_count(st);
        const uint32_t frame_bytes = track.frame_bytes();
        if (n <= 0 || frame_bytes == 0 || track.rate == 0) return false;
        int64_t sample = 0;
        for (int i = 0; i < n; ++i) {
            const AVIndexEntry *e = av.avformat_index_get_entry(st, i);
            if (!e || e->pos < chunk_head_ || e->size <= 0 || (e->flags & AVINDEX_DISCARD_FRAME))
                return false;
            if (i == 0) {
                // AVI counts an audio stream's time in bytes: a track that
                // does not start at 0 is left to the packets.
                if (kind_ == container_kind::avi && e->timestamp != 0) return false;
                start[t] = kind_ == container_kind::avi ? 0
                                                        : static_cast<double>(e->timestamp) *
                                                              st->time_base.num / st->time_base.den;
            }
            indexed_item it;
            it.offset = static_cast<uint64_t>(e->pos) + chunk_head_;
            it.size = static_cast<uint32_t>(e->size);
            it.track = static_cast<int>(t);
            it.first_sample = sample;
            sample += it.size / frame_bytes;
            items.push_back(it);
        }
        // An AVI index that leaves chunks out falls short of the length its
        // stream header gives.
        if (kind_ == container_kind::avi && st->nb_frames > 0 && sample != st->nb_frames)
            return false;
        pcm_items_ = true;
    }
    return true;
}

// Matroska: the blocks of the DV and integer PCM tracks as the file's own
// Clusters hold them (Cues list only some), each block one frame or one
// PCM chunk, neither laced nor encoded. The Clusters are walked as the
// frames are read (read_indexed()), here only up to the first frame.
bool container_file::matroska_items(std::vector<indexed_item> &items,
                                    std::vector<double> &frame_time, std::vector<double> &start) {
    mkv_ = std::make_unique<matroska_state>(*this);
    matroska_layout &m = mkv_->layout;
    if (!mkv_->walker.start(m).empty()) return false;
    // libavformat makes a stream of each track entry, in order, and then
    // one of each attachment.
    size_t tracks = 0;
    while (tracks < ctx_->nb_streams &&
           ctx_->streams[tracks]->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT &&
           !(ctx_->streams[tracks]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        ++tracks;
    if (tracks != m.tracks.size()) return false;
    for (size_t i = 0; i < tracks; ++i) {
        const AVMediaType type = ctx_->streams[i]->codecpar->codec_type;
        const uint64_t want = type == AVMEDIA_TYPE_VIDEO ? 1 : type == AVMEDIA_TYPE_AUDIO ? 2 : 0;
        if ((want || m.tracks[i].type <= 2) && m.tracks[i].type != want) return false;
        for (size_t j = 0; j < i; ++j)
            if (m.tracks[j].number == m.tracks[i].number) return false;
    }
    if (static_cast<size_t>(video_) >= tracks || !m.tracks[static_cast<size_t>(video_)].plain)
        return false;
    mkv_->pcm_of.assign(tracks, -1);
    for (size_t t = 0; t < pcm_.size() && locate_; ++t) {
        const pcm_track &track = pcm_[t];
        if (!track.sample_bytes) continue;
        if (static_cast<size_t>(track.stream) >= tracks) return false;
        const matroska_track &mt = m.tracks[static_cast<size_t>(track.stream)];
        if (!mt.plain || mt.codec != (track.big_endian ? "A_PCM/INT/BIG" : "A_PCM/INT/LIT") ||
            track.channels == 0 || track.rate == 0)
            return false;
        mkv_->pcm_of[static_cast<size_t>(track.stream)] = static_cast<int>(t);
        pcm_items_ = true;
    }
    mkv_->samples.assign(pcm_.size(), -1);
    while (frame_time.empty())
        if (!mkv_->walker.next_cluster(m) || !matroska_blocks(items, frame_time, start))
            return false;
    if (frame_time.front() != video_start_) return false;
    mkv_->last_frame_time = frame_time.back();
    // The first frame is the first packet libavformat read.
    const auto first = std::find_if(items.begin(), items.end(),
                                    [](const indexed_item &it) { return it.track < 0; });
    std::vector<uint8_t> bytes(first->size);
    read_at(bytes.data(), bytes.size(), first->offset);
    return have_pending_ && !have_ahead_ && static_cast<size_t>(pkt_->size) == bytes.size() &&
           !std::memcmp(bytes.data(), pkt_->data, bytes.size());
}

// The items of the blocks the walk has met since the last call, the
// frames' times, and the time of each PCM track's first block.
bool container_file::matroska_blocks(std::vector<indexed_item> &items,
                                     std::vector<double> &frame_time, std::vector<double> &start) {
    matroska_layout &m = mkv_->layout;
    const size_t tracks = m.tracks.size();
    // A block's time counts TimestampScale nanoseconds, libavformat's time
    // base for every track.
    auto seconds = [&](int stream, int64_t time, double &out) {
        const AVRational tb = ctx_->streams[stream]->time_base;
        out = static_cast<double>(time) * tb.num / tb.den;
        return int64_t{tb.num} * 1000000000 == static_cast<int64_t>(m.timestamp_scale) * tb.den;
    };
    std::vector<int64_t> &samples = mkv_->samples;
    for (const matroska_block &b : m.blocks) {
        size_t entry = 0;
        while (entry < tracks && m.tracks[entry].number != b.track) ++entry;
        indexed_item it;
        it.offset = b.data;
        it.size = b.size;
        if (entry == static_cast<size_t>(video_)) {
            double at = 0;
            if (b.laced ||
                (b.cut ? b.size >= profile_.frame_size : b.size != profile_.frame_size) ||
                !seconds(video_, b.time, at))
                return false;
            it.cut = b.cut;
            frame_time.push_back(at);
        } else if (entry < tracks && mkv_->pcm_of[entry] >= 0) {
            const auto t = static_cast<size_t>(mkv_->pcm_of[entry]);
            if (b.laced) return false;
            if (b.cut) continue;  // copied as it is
            if (samples[t] < 0) {
                if (!seconds(pcm_[t].stream, b.time, start[t])) return false;
                samples[t] = 0;
            }
            it.track = static_cast<int>(t);
            it.first_sample = samples[t];
            samples[t] += b.size / pcm_[t].frame_bytes();
        } else {
            continue;
        }
        items.push_back(it);
    }
    m.blocks.clear();
    return true;
}

// The next Cluster of a Matroska file read by its blocks: 1 with its items
// added, 0 at the end, -1 when it cannot be read by them or holds PCM far
// in time from its frames.
int container_file::more_matroska_items() {
    if (!mkv_->walker.next_cluster(mkv_->layout)) return mkv_->walker.why().empty() ? 0 : -1;
    std::vector<double> frame_time = {mkv_->last_frame_time};
    std::vector<double> start(pcm_.size());
    for (size_t t = 0; t < pcm_.size(); ++t) start[t] = pcm_[t].start_seconds;
    const size_t from = items_.size();
    if (!matroska_blocks(items_, frame_time, start)) return -1;
    size_t frame = 0;
    for (size_t i = from; i < items_.size(); ++i) {
        const indexed_item &it = items_[i];
        if (it.track < 0) {
            ++frame;
            continue;
        }
        const auto t = static_cast<size_t>(it.track);
        pcm_[t].start_seconds = start[t];
        const double at = start[t] + static_cast<double>(it.first_sample) / pcm_[t].rate;
        if (std::fabs(at - frame_time[frame]) > kInterleaveSeconds) return -1;
    }
    mkv_->last_frame_time = frame_time.back();
    return 1;
}

bool container_file::build_index() {
    if (paired_) return false;
    chunk_head_ = kind_ == container_kind::avi ? 8 : 0;
    std::vector<indexed_item> items;
    std::vector<double> frame_time;             // seconds, of each frame
    std::vector<double> start(pcm_.size(), 0);  // of each PCM track's first chunk
    pcm_items_ = false;
    if (!(kind_ == container_kind::matroska ? matroska_items(items, frame_time, start)
                                            : libav_items(items, frame_time, start)))
        return false;
    std::stable_sort(items.begin(), items.end(), [](const indexed_item &a, const indexed_item &b) {
        return a.offset < b.offset;
    });
    // No two overlap, each lies inside the file (a file cut short is left
    // to the packets, which say where it ends), and each PCM chunk lies
    // near the frames of its time.
    uint64_t end = 0;
    size_t frame = 0;
    for (const indexed_item &it : items) {
        if (it.offset - chunk_head_ < end) return false;
        end = it.offset + it.size + (chunk_head_ ? it.size & 1u : 0u);
        if (end > file_size_) return false;
        if (it.track < 0) {
            ++frame;
            continue;
        }
        const pcm_track &track = pcm_[static_cast<size_t>(it.track)];
        const double at = start[static_cast<size_t>(it.track)] +
                          static_cast<double>(it.first_sample) / track.rate;
        const double near = frame_time[frame ? frame - 1 : 0];
        if (std::fabs(at - near) > kInterleaveSeconds) return false;
    }
    if (kind_ == container_kind::avi) {
        // The chunks are walked from the start of the 'movi' list.
        uint64_t at = 12;
        walked_ = 0;
        while (at + 12 <= file_size_ && at < items.front().offset) {
            uint8_t head[12];
            read_at(head, sizeof head, at);
            if (!std::memcmp(head, "LIST", 4) && !std::memcmp(head + 8, "movi", 4)) {
                walked_ = at + 12;
                break;
            }
            at += 8 + uint64_t{le32(head + 4)} + (le32(head + 4) & 1u);
        }
        if (!walked_) return false;
    }
    // From here on the index is what the frames and chunks are read by.
    for (size_t t = 0; t < pcm_.size(); ++t) {
        pcm_[t].started = pcm_items_ && pcm_[t].sample_bytes;
        pcm_[t].start_seconds = start[t];
        pcm_[t].next_sample = 0;
    }
    {
        std::lock_guard<std::mutex> lock(chunks_mutex_);
        chunks_.clear();
        chunks_met_ = 0;
    }
    items_ = std::move(items);
    next_item_ = 0;
    return true;
}

bool container_file::avi_ours(const uint8_t tag[4]) const {
    if (tag[0] < '0' || tag[0] > '9' || tag[1] < '0' || tag[1] > '9') return false;
    const size_t stream = static_cast<size_t>((tag[0] - '0') * 10 + (tag[1] - '0'));
    if (static_cast<int>(stream) == video_)
        return !std::memcmp(tag + 2, "dc", 2) || !std::memcmp(tag + 2, "db", 2);
    return pcm_items_ && stream < stream_track_.size() && stream_track_[stream] >= 0 &&
           pcm_[static_cast<size_t>(stream_track_[stream])].sample_bytes &&
           !std::memcmp(tag + 2, "wb", 2);
}

bool container_file::avi_chunk_is(const uint8_t head[8], const indexed_item &it) const {
    if (!avi_ours(head) || le32(head + 4) != it.size) return false;
    const size_t stream = static_cast<size_t>((head[0] - '0') * 10 + (head[1] - '0'));
    return it.track < 0 ? static_cast<int>(stream) == video_ : stream_track_[stream] == it.track;
}

// Walks the chunks from walked_ to `to`, the header of the next indexed
// chunk, descending into the lists that hold chunks ('movi', 'rec ', a
// further RIFF 'AVIX'): false when one of them is a chunk of the DV or a
// rewritten PCM track, or they do not end at `to`. To the end of the file
// (to_end), a last chunk that runs past it is let be.
bool container_file::avi_walk(uint64_t to, bool to_end) {
    uint64_t at = walked_;
    while (at < to) {
        if (to - at < 8) return to_end;
        uint8_t head[12] = {};
        peek(head, static_cast<size_t>(std::min<uint64_t>(to - at, sizeof head)), at);
        const uint32_t size = le32(head + 4);
        const bool list = !std::memcmp(head, "LIST", 4) || !std::memcmp(head, "RIFF", 4);
        if (list && to - at >= 12 &&
            (!std::memcmp(head + 8, "movi", 4) || !std::memcmp(head + 8, "rec ", 4) ||
             !std::memcmp(head + 8, "AVIX", 4))) {
            at += 12;
            continue;
        }
        if (avi_ours(head)) return false;
        at += 8 + uint64_t{size} + (size & 1u);
    }
    walked_ = std::max(walked_, at);
    return at == to || to_end;
}

bool container_file::release_pcm(const indexed_item &it) {
    if (chunk_head_) {
        if (!avi_walk(it.offset - chunk_head_, false)) return false;
        uint8_t head[8];
        peek(head, sizeof head, it.offset - chunk_head_);
        if (!avi_chunk_is(head, it)) return false;
        walked_ = it.offset + it.size + (it.size & 1u);
    }
    pcm_chunk c;
    c.track = static_cast<size_t>(it.track);
    c.offset = it.offset;
    c.size = it.size;
    c.first_sample = it.first_sample;
    found_chunk(c);
    released_end_ = std::max(released_end_, it.offset + it.size);
    return true;
}

void container_file::peek(uint8_t *dst, size_t len, uint64_t at) const {
    if (at >= gap_at_ && at + len <= gap_at_ + gap_.size())
        std::memcpy(dst, gap_.data() + (at - gap_at_), len);
    else
        read_at(dst, len, at);
}

int container_file::read_indexed(uint8_t *buf, size_t &len, uint64_t &offset) {
    // Matroska: more Clusters are walked until a frame is next, or the walk
    // ends.
    while (mkv_) {
        size_t k = next_item_;
        while (k < items_.size() && items_[k].track >= 0) ++k;
        if (k < items_.size()) break;
        const int more = more_matroska_items();
        if (more > 0) continue;
        mkv_.reset();
        if (more == 0) break;
        switch_to_packets();
        return -1;
    }
    // An AVI's chunks from the last frame to the next (PCM chunks, the
    // frame's own header) are read with the frame, in one read, and
    // checked from memory.
    size_t next = next_item_;
    while (next < items_.size() && items_[next].track >= 0) ++next;
    bool have_frame = false;
    gap_.clear();
    if (chunk_head_ && next < items_.size() && items_[next].offset >= walked_ &&
        items_[next].offset - walked_ <= kGapRead) {
        gap_.resize(static_cast<size_t>(items_[next].offset - walked_));
        gap_at_ = walked_;
        iovec parts[2] = {{gap_.data(), gap_.size()}, {buf, items_[next].size}};
        read_at(parts, 2, walked_);
        have_frame = true;
    }
    // The PCM chunks stored before the next frame are handed out first.
    for (; next_item_ < items_.size() && items_[next_item_].track >= 0; ++next_item_)
        if (!release_pcm(items_[next_item_])) {
            switch_to_packets();
            return -1;
        }
    if (next_item_ == items_.size()) {
        if (chunk_head_ && !avi_walk(file_size_, true)) {
            switch_to_packets();
            return -1;
        }
        return DVS_END;
    }
    const indexed_item &f = items_[next_item_];
    const uint64_t at = f.offset - chunk_head_;
    if (chunk_head_ && !avi_walk(at, false)) {
        switch_to_packets();
        return -1;
    }
    // Else the chunk's header and the frame in one read, the frame
    // straight into the caller's buffer.
    uint8_t head[8];
    if (have_frame) {
        peek(head, chunk_head_, at);
    } else {
        iovec parts[2] = {{head, chunk_head_}, {buf, f.size}};
        read_at(parts, 2, at);
    }
    if (chunk_head_ && !avi_chunk_is(head, f)) {
        switch_to_packets();
        return -1;
    }
    walked_ = f.offset + f.size + (chunk_head_ ? f.size & 1u : 0u);
    ++next_item_;
    ++index_;
    len = f.size;
    offset = f.offset;
    last_offset_ = offset;
    return f.cut ? ends_inside(len, offset) : DVS_OK;
}

// From the index to the packets, where the index disagrees with the
// file: the file is opened again and read through the frames already
// handed out, whose PCM chunks are not handed out again.
void container_file::switch_to_packets() {
    if (require_index_)
        throw tool_error(path_ + ": its index disagrees with its chunks after frame " +
                         std::to_string(index_) + " (DVMUX_CONTAINER_READ=index).");
    const libav_api &av = libav(path_);
    indexed_ = false;
    const uint64_t done = index_ + 1;
    av.av_packet_unref(pkt_);
    av.av_packet_unref(ahead_);
    have_pending_ = have_ahead_ = false;
    drop_queued();
    packets_ended_ = false;
    video_packets_ = 0;
    av.avformat_close_input(&ctx_);
    const int rc = av.avformat_open_input(&ctx_, path_.c_str(), nullptr, nullptr);
    if (rc < 0) {
        ctx_ = nullptr;
        throw tool_error(path_ + ": reading the " + kind_name() + " file again failed (" +
                         libav_error_text(rc) + ").");
    }
    for (pcm_track &t : pcm_) t.next_sample = 0;
    std::fill(pcm_delta_.begin(), pcm_delta_.end(), -1);
    video_delta_ = -1;
    for (uint64_t k = 0; k < done; ++k) {
        if (!next_packet())
            throw tool_error(path_ + ": its index gives more frames than its chunks hold (" +
                             std::to_string(k) + " of " + std::to_string(done) + ").");
        if (k + 1 < done || !locate_) continue;
        const uint64_t at =
            locate(pkt_->data, static_cast<size_t>(pkt_->size), pkt_->pos, video_delta_, false);
        if (at != last_offset_)
            throw tool_error(path_ + ": its index and its chunks disagree about frame " +
                             std::to_string(k) + " (byte offset " + std::to_string(last_offset_) +
                             " or " + std::to_string(at) +
                             "), so a copy cannot be made safely; write raw DV with -o OUT.dv.");
    }
}

uint64_t container_file::take_second_half(uint64_t first_offset) {
    std::lock_guard<std::mutex> lock(chunks_mutex_);
    for (size_t i = 0; i < halves_.size(); ++i)
        if (halves_[i].first == first_offset) {
            const uint64_t second = halves_[i].second;
            halves_.erase(halves_.begin(), halves_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return second;
        }
    throw tool_error(path_ + ": the second half of the frame at byte offset " +
                     std::to_string(first_offset) + " was never read.");
}

void container_file::take_chunks(std::vector<pcm_chunk> &out, uint64_t frame) {
    std::lock_guard<std::mutex> lock(chunks_mutex_);
    if (frame < marks_from_ || frame - marks_from_ >= marks_.size())
        throw tool_error(path_ + ": frame " + std::to_string(frame) +
                         " is written before it was read.");
    const uint64_t met = marks_[static_cast<size_t>(frame - marks_from_)];
    marks_.erase(marks_.begin(),
                 marks_.begin() + static_cast<std::ptrdiff_t>(frame - marks_from_) + 1);
    marks_from_ = frame + 1;
    move_chunks(out, static_cast<size_t>(met - chunks_taken_));
}

void container_file::take_chunks(std::vector<pcm_chunk> &out) {
    std::lock_guard<std::mutex> lock(chunks_mutex_);
    move_chunks(out, chunks_.size());
}

// Called with chunks_mutex_ held.
void container_file::move_chunks(std::vector<pcm_chunk> &out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // From the track's own count to the video's: the track's first
        // packet may start before or after the first frame.
        pcm_chunk c = chunks_[i].first;
        const pcm_track &t = pcm_[c.track];
        c.first_sample += std::llround((chunks_[i].second - video_start_) * t.rate);
        out.push_back(c);
    }
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(n));
    chunks_taken_ += n;
}

}  // namespace dvtool
