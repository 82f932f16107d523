// Per-frame cost of dv_muxaudio against two references measured in the same
// run on the same frames and samples:
//   floor/   copies the input sample bytes once and fills the audio DIF
//            blocks once (memcpy/memset of the bytes a call must touch);
//   ffmpeg/  FFmpeg's DV muxer (libavformat) muxing the same PCM into the same
//            DV frame, written to memory through a custom AVIOContext.
//   portable/, avx2/, avx512/  the library with that audio kernel forced
//            (internal entry), for each kernel the CPU runs.
// bench/table.py joins them into one table with the ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "api/mux_call.h"
#include "audio/audio_kernels.h"
#include "dvmux.h"

namespace {

// ---------------------------------------------------------------------------
// Profiles: one DV video format at one system, with the picture parameters
// that make FFmpeg's dvvideo encoder and DV muxer pick the same profile.
// ---------------------------------------------------------------------------
struct profile {
    const char *name;
    uint8_t video_format;
    bool is_625;
    uint32_t dif_channels;  // DIF channel blocks per frame
    int width;
    int height;
    AVPixelFormat pix_fmt;
    AVRational frame_duration;  // seconds per frame
};

const profile PROFILES[] = {
    {"iec25_525", DVMUX_VIDEO_IEC_25, false, 1, 720, 480, AV_PIX_FMT_YUV411P, {1001, 30000}},
    {"iec25_625", DVMUX_VIDEO_IEC_25, true, 1, 720, 576, AV_PIX_FMT_YUV420P, {1, 25}},
    {"314m25_525", DVMUX_VIDEO_SMPTE_25, false, 1, 720, 480, AV_PIX_FMT_YUV411P, {1001, 30000}},
    {"314m25_625", DVMUX_VIDEO_SMPTE_25, true, 1, 720, 576, AV_PIX_FMT_YUV411P, {1, 25}},
    {"314m50_525", DVMUX_VIDEO_SMPTE_50, false, 2, 720, 480, AV_PIX_FMT_YUV422P, {1001, 30000}},
    {"314m50_625", DVMUX_VIDEO_SMPTE_50, true, 2, 720, 576, AV_PIX_FMT_YUV422P, {1, 25}},
    {"370m100_1080_525",
     DVMUX_VIDEO_SMPTE_100A,
     false,
     4,
     1280,
     1080,
     AV_PIX_FMT_YUV422P,
     {1001, 30000}},
    {"370m100_1080_625", DVMUX_VIDEO_SMPTE_100A, true, 4, 1440, 1080, AV_PIX_FMT_YUV422P, {1, 25}},
    {"370m100_720_525",
     DVMUX_VIDEO_SMPTE_100B,
     false,
     2,
     960,
     720,
     AV_PIX_FMT_YUV422P,
     {1001, 60000}},
    {"370m100_720_625", DVMUX_VIDEO_SMPTE_100B, true, 2, 960, 720, AV_PIX_FMT_YUV422P, {1, 50}},
};

uint32_t channel_block_size(const profile &p) { return p.is_625 ? 144000 : 120000; }
uint32_t frame_size(const profile &p) { return channel_block_size(p) * p.dif_channels; }

// One DV frame per profile, encoded once by libavcodec's dvvideo encoder from
// a moving pattern. Both the library and FFmpeg's muxer get this frame.
std::vector<uint8_t> encode_video_frame(const profile &p) {
    std::vector<uint8_t> out;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    if (codec == nullptr) {
        return out;
    }
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->width = p.width;
    ctx->height = p.height;
    ctx->pix_fmt = p.pix_fmt;
    ctx->time_base = p.frame_duration;
    AVFrame *picture = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        picture->format = p.pix_fmt;
        picture->width = p.width;
        picture->height = p.height;
        if (av_frame_get_buffer(picture, 0) == 0) {
            for (int plane = 0; plane < 3; ++plane) {
                const int rows =
                    (plane > 0 && p.pix_fmt == AV_PIX_FMT_YUV420P) ? p.height / 2 : p.height;
                for (int y = 0; y < rows; ++y) {
                    uint8_t *row = picture->data[plane] + y * picture->linesize[plane];
                    for (int x = 0; x < picture->linesize[plane]; ++x) {
                        row[x] = static_cast<uint8_t>(x * (plane + 1) + 3 * y);
                    }
                }
            }
            if (avcodec_send_frame(ctx, picture) == 0 && avcodec_receive_packet(ctx, packet) == 0) {
                out.assign(packet->data, packet->data + packet->size);
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&picture);
    avcodec_free_context(&ctx);
    return out;
}

// A frame with valid header blocks only, for a profile the encoder refuses.
std::vector<uint8_t> header_only_frame(const profile &p) {
    std::vector<uint8_t> out(frame_size(p), 0);
    for (uint32_t d = 0; d < p.dif_channels; ++d) {
        uint8_t *header = out.data() + d * channel_block_size(p);
        header[0] = 0x1F;
        // FSC is bit 4 of byte 1, FSP bit 3: DIF channel 0 (0,1), 1 (1,1),
        // 2 (0,0), 3 (1,0); the low bits are reserved ones.
        header[1] = static_cast<uint8_t>(((d & 1u) << 3) | (d < 2 ? 0x04 : 0x00) | 0x03);
        header[3] = p.is_625 ? 0xBF : 0x3F;
    }
    return out;
}

const std::vector<uint8_t> &video_frame(const profile &p) {
    static std::vector<std::vector<uint8_t>> frames(std::size(PROFILES));
    const size_t index = static_cast<size_t>(&p - PROFILES);
    if (frames[index].empty()) {
        frames[index] = encode_video_frame(p);
        if (frames[index].size() != frame_size(p)) {
            frames[index] = header_only_frame(p);
        }
    }
    return frames[index];
}

// ---------------------------------------------------------------------------
// Audio modes and the cases built from them.
// ---------------------------------------------------------------------------
// Per-channel sample counts of successive frames (a short cycle of counts
// that the mode accepts; FFmpeg is fed its own cumulative share instead).
std::vector<uint32_t> sample_counts(bool is_625, uint32_t rate) {
    if (is_625) {
        switch (rate) {
            case 32000:
                return {1280};
            case 44100:
                return {1764};
            default:
                return {1920};
        }
    }
    switch (rate) {
        case 32000:
            return {1066, 1068, 1068};
        case 44100:
            return {1470, 1472, 1471};
        default:
            return {1600, 1602, 1602, 1602, 1602};
    }
}

enum class map_kind { automatic, caller };

struct bench_case {
    const profile *video;
    uint32_t rate;
    int32_t bits;
    uint8_t channels;
    bool unlocked;
    map_kind map;
    bool strided;
    int32_t slot_map[4][4];
    std::string name;
};

// A caller map that differs from the automatic one where the stream type
// allows a different layout.
void caller_slot_map(const profile &p, int32_t bits, uint8_t channels, int32_t map[4][4]) {
    std::memset(map, 0, sizeof(int32_t) * 16);
    const auto set = [&](int d, int s) { map[d][s] = 1; };
    if (bits == 12) {
        if (channels == 1) {
            set(0, 2);
        } else if (channels == 2) {
            set(0, 0);
            set(0, 2);
        } else {
            set(0, 0);
            set(0, 1);
            set(0, 2);
            set(0, 3);
        }
        return;
    }
    const uint32_t last = p.video_format == DVMUX_VIDEO_SMPTE_100A ? 3 : p.dif_channels > 1 ? 1 : 0;
    switch (channels) {
        case 1:
            set(static_cast<int>(last), 2);
            break;
        case 2:
            set(0, 0);
            if (last == 0) {
                set(0, 2);
            } else {
                set(static_cast<int>(last == 3 ? 2 : 1), 0);
            }
            break;
        case 4:
            if (last == 3) {
                for (int d = 0; d < 4; ++d) {
                    set(d, 0);
                }
            } else {
                set(0, 0);
                set(0, 2);
                set(1, 0);
                set(1, 2);
            }
            break;
        default:
            for (int d = 0; d < 4; ++d) {
                set(d, 0);
                set(d, 2);
            }
    }
}

std::vector<bench_case> all_cases() {
    std::vector<bench_case> cases;
    for (const profile &p : PROFILES) {
        struct mode {
            uint32_t rate;
            int32_t bits;
            bool unlocked;
            std::vector<uint8_t> channels;
        };
        std::vector<mode> modes;
        switch (p.video_format) {
            case DVMUX_VIDEO_IEC_25:
                modes = {{32000, 16, false, {1, 2}},
                         {44100, 16, true, {1, 2}},
                         {48000, 16, false, {1, 2}},
                         {32000, 12, false, {1, 2, 4}}};
                break;
            case DVMUX_VIDEO_SMPTE_25:
                modes = {{48000, 16, false, {1, 2}}};
                break;
            case DVMUX_VIDEO_SMPTE_50:
                modes = {{48000, 16, false, {1, 2, 4}}};
                break;
            case DVMUX_VIDEO_SMPTE_100A:
                modes = {{48000, 16, false, {1, 2, 4, 8}}};
                break;
            default:  // 720-line: two DIF channels per frame
                modes = {{48000, 16, false, {1, 2, 4}}};
                break;
        }
        for (const mode &m : modes) {
            for (uint8_t ch : m.channels) {
                for (map_kind map : {map_kind::automatic, map_kind::caller}) {
                    for (bool strided : {false, true}) {
                        if (strided && ch == 8) {
                            continue;  // 16 bytes is both the widest stride and 8 samples
                        }
                        bench_case c{};
                        c.video = &p;
                        c.rate = m.rate;
                        c.bits = m.bits;
                        c.channels = ch;
                        c.unlocked = m.unlocked;
                        c.map = map;
                        c.strided = strided;
                        if (map == map_kind::caller) {
                            caller_slot_map(p, m.bits, ch, c.slot_map);
                        }
                        c.name = std::string(p.name) + "/" + std::to_string(m.rate / 1000) +
                                 (m.rate == 44100 ? ".1" : "") + "k/" + std::to_string(m.bits) +
                                 "b" + (m.unlocked ? "u" : "") + "/" + std::to_string(ch) + "ch/" +
                                 (map == map_kind::automatic ? "auto" : "caller") + "/" +
                                 (strided ? "stride16" : "packed");
                        cases.push_back(c);
                    }
                }
            }
        }
    }
    return cases;
}

int32_t stride_of(const bench_case &c) { return c.strided ? 16 : 2 * c.channels; }

// Deterministic PCM with full-scale peaks: a few tones per channel.
std::vector<uint8_t> make_samples(const bench_case &c, uint32_t max_n) {
    const auto stride = static_cast<uint32_t>(stride_of(c));
    std::vector<uint8_t> buf(static_cast<size_t>(max_n) * stride, 0);
    uint32_t state = 12345;
    for (uint32_t f = 0; f < max_n; ++f) {
        for (uint32_t j = 0; j < c.channels; ++j) {
            state = state * 1103515245u + 12345u;
            const auto v = static_cast<uint16_t>(state >> 16);
            buf[f * stride + 2 * j] = static_cast<uint8_t>(v & 0xFF);
            buf[f * stride + 2 * j + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    return buf;
}

// The sample buffers of one case in one block: pristine samples, the buffer
// handed to the call and the floor's copy target, each 4 KiB aligned and set
// 1 KiB apart modulo 4 KiB, so that no case's copies run into 4 KiB address
// aliasing that another case escapes.
struct sample_buffers {
    std::vector<uint8_t> arena;
    uint8_t *pristine;
    uint8_t *samples;
    uint8_t *scratch;
    size_t size;

    explicit sample_buffers(const std::vector<uint8_t> &data) : size(data.size()) {
        const size_t slot = (size + 4095) / 4096 * 4096 + 4096;
        arena.assign(3 * slot + 4096, 0);
        auto base = reinterpret_cast<uintptr_t>(arena.data());
        base = (base + 4095) / 4096 * 4096;
        pristine = reinterpret_cast<uint8_t *>(base);
        samples = reinterpret_cast<uint8_t *>(base + slot + 1024);
        scratch = reinterpret_cast<uint8_t *>(base + 2 * slot + 2048);
        std::memcpy(pristine, data.data(), size);
        std::memcpy(samples, data.data(), size);
    }
    void restore() { std::memcpy(samples, pristine, size); }
};

dv_mux_settings settings_of(const bench_case &c) {
    dv_mux_settings s{};
    s.channels = c.channels;
    s.sample_rate = c.rate;
    s.bits_per_sample = c.bits;
    s.stride_floor = 2 * c.channels;
    s.auto_slot_map = c.map == map_kind::automatic ? 1 : 0;
    s.unlocked_audio = c.unlocked ? 1 : 0;
    s.sample_stride = stride_of(c);
    std::memcpy(s.slot_map, c.slot_map, sizeof s.slot_map);
    return s;
}

// The sample counts of successive frames, round and round: the library's
// loop and the floor's step through them alike, with no division per frame.
class sample_cycle {
  public:
    explicit sample_cycle(const std::vector<uint32_t> &counts) : counts_(counts) {}
    uint32_t next() {
        const uint32_t n = counts_[at_];
        at_ = at_ + 1 == counts_.size() ? 0 : at_ + 1;
        return n;
    }

  private:
    const std::vector<uint32_t> &counts_;
    size_t at_ = 0;
};

uint32_t max_count(const std::vector<uint32_t> &counts) {
    uint32_t m = 0;
    for (uint32_t n : counts) {
        m = n > m ? n : m;
    }
    return m;
}

// ---------------------------------------------------------------------------
// dvmux
// ---------------------------------------------------------------------------
// kernel: {} for the public entry (the kernels the CPU picks), else the
// internal entry with those kernels forced.
void bench_dvmux(benchmark::State &state, const bench_case &c, dvmux::kernel_set kernel) {
    std::vector<uint8_t> frame = video_frame(*c.video);
    const std::vector<uint32_t> counts = sample_counts(c.video->is_625, c.rate);
    sample_buffers buffers(make_samples(c, max_count(counts)));
    dv_video_settings video{};
    video.video_format = c.video->video_format;
    const auto frame_len = static_cast<uint32_t>(frame.size());
    // One settings record for every call, as a host keeps it: the call
    // writes nothing in it but an automatic slot map, the same every time.
    // (Built per call, its zeroing cost more than a tenth of the call
    // outside the data writer, and its stores stalled the call's first
    // loads.)
    dv_mux_settings settings = settings_of(c);

    sample_cycle cycle(counts);
    for (auto _ : state) {
        const uint32_t n = cycle.next();
        if (c.bits == 12) {
            // A 12-bit call converts the samples in place: hand over the
            // 16-bit samples again, as a host does.
            buffers.restore();
        }
        const int32_t code =
            kernel.data == nullptr
                ? dv_muxaudio(frame.data(), frame_len, buffers.samples, n * c.channels, &settings,
                              &video)
                : dvmux::mux_with_kernel(kernel, frame.data(), frame_len, buffers.samples,
                                         n * c.channels, &settings, &video);
        if (code != DVMUX_OK) {
            state.SkipWithError(("dv_muxaudio returned " + std::to_string(code)).c_str());
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame_len);
}

// ---------------------------------------------------------------------------
// The floor: touch what a call must touch, once, with memcpy and memset.
// ---------------------------------------------------------------------------
void bench_floor(benchmark::State &state, const bench_case &c) {
    std::vector<uint8_t> frame = video_frame(*c.video);
    const std::vector<uint32_t> counts = sample_counts(c.video->is_625, c.rate);
    const std::vector<uint8_t> pristine = make_samples(c, max_count(counts));
    sample_buffers buffers(pristine);
    const auto stride = static_cast<uint32_t>(stride_of(c));
    const uint32_t frame_len = static_cast<uint32_t>(frame.size());

    // The DIF channels that receive audio blocks: those whose slot_map row
    // has a set entry, as the call would lay them out.
    dv_mux_settings probe = settings_of(c);
    if (c.map == map_kind::automatic) {
        std::vector<uint8_t> f = frame;
        std::vector<uint8_t> s = pristine;
        dv_video_settings video{};
        video.video_format = c.video->video_format;
        dv_muxaudio(f.data(), frame_len, s.data(), counts[0] * c.channels, &probe, &video);
    }
    std::vector<uint8_t *> blocks;
    const uint32_t sequences = c.video->is_625 ? 12 : 10;
    for (uint32_t d = 0; d < c.video->dif_channels; ++d) {
        bool audio = false;
        for (int s = 0; s < 4; ++s) {
            audio = audio || probe.slot_map[d][s] == 1;
        }
        if (!audio) {
            continue;
        }
        uint8_t *block = frame.data() + d * channel_block_size(*c.video);
        for (uint32_t q = 0; q < sequences; ++q) {
            for (uint32_t k = 0; k < 9; ++k) {
                blocks.push_back(block + 12000 * q + 480 + 1280 * k);
            }
        }
    }

    sample_cycle cycle(counts);
    for (auto _ : state) {
        const uint32_t n = cycle.next();
        if (c.bits == 12) {
            buffers.restore();
        }
        // The sample bytes lie in (n - 1) * stride + 2 * channels bytes.
        std::memcpy(buffers.scratch, buffers.samples, (n - 1) * stride + 2u * c.channels);
        for (uint8_t *b : blocks) {
            std::memset(b, 0xFF, 80);
        }
        for (uint32_t d = 0; d < c.video->dif_channels; ++d) {
            frame[d * channel_block_size(*c.video) + 5] &= 0x7F;
        }
        benchmark::DoNotOptimize(buffers.scratch);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame_len);
}

// ---------------------------------------------------------------------------
// FFmpeg's DV muxer, writing to memory.
// ---------------------------------------------------------------------------
struct memory_sink {
    std::vector<uint8_t> buffer;  // one frame; each frame overwrites the last
    size_t at = 0;
    uint64_t total = 0;
};

int sink_write(void *opaque, uint8_t *buf, int size) {
    auto *sink = static_cast<memory_sink *>(opaque);
    auto left = static_cast<size_t>(size);
    while (left > 0) {
        const size_t room = sink->buffer.size() - sink->at;
        const size_t chunk = left < room ? left : room;
        std::memcpy(sink->buffer.data() + sink->at, buf, chunk);
        sink->at = (sink->at + chunk) % sink->buffer.size();
        buf += chunk;
        left -= chunk;
    }
    sink->total += static_cast<uint64_t>(size);
    return size;
}

struct ffmpeg_muxer {
    AVFormatContext *format = nullptr;
    AVIOContext *io = nullptr;
    memory_sink sink;
    std::vector<AVStream *> audio;
    AVStream *video = nullptr;
    std::string error;

    ~ffmpeg_muxer() {
        if (format != nullptr) {
            avformat_free_context(format);
        }
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Opens the muxer for the profile with `pairs` stereo streams (or one
    // mono stream when pairs is 0); false with the reason when FFmpeg refuses.
    bool open(const profile &p, uint32_t rate, uint32_t pairs) {
        sink.buffer.resize(frame_size(p));
        if (avformat_alloc_output_context2(&format, nullptr, "dv", nullptr) < 0) {
            error = "no dv muxer";
            return false;
        }
        constexpr int IO_SIZE = 1 << 16;
        auto *io_buffer = static_cast<unsigned char *>(av_malloc(IO_SIZE));
        io = avio_alloc_context(io_buffer, IO_SIZE, 1, &sink, nullptr, sink_write, nullptr);
        io->direct = 1;  // hand whole frames to the sink, no extra copy
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;

        video = avformat_new_stream(format, nullptr);
        video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        video->codecpar->codec_id = AV_CODEC_ID_DVVIDEO;
        video->codecpar->width = p.width;
        video->codecpar->height = p.height;
        video->codecpar->format = p.pix_fmt;
        video->time_base = p.frame_duration;
        video->avg_frame_rate = av_inv_q(p.frame_duration);
        const uint32_t streams = pairs == 0 ? 1 : pairs;
        for (uint32_t a = 0; a < streams; ++a) {
            AVStream *st = avformat_new_stream(format, nullptr);
            st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
            st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
            st->codecpar->sample_rate = static_cast<int>(rate);
            av_channel_layout_default(&st->codecpar->ch_layout, pairs == 0 ? 1 : 2);
            st->time_base = AVRational{1, static_cast<int>(rate)};
            audio.push_back(st);
        }
        av_log_set_level(AV_LOG_QUIET);
        const int r = avformat_write_header(format, nullptr);
        if (r < 0) {
            char text[128];
            av_strerror(r, text, sizeof text);
            error = text;
            return false;
        }
        return true;
    }
};

struct ffmpeg_case {
    const profile *video;
    uint32_t rate;
    uint32_t channels;  // 1 (one mono stream) or 2 per stereo stream
    std::string name;
};

void bench_ffmpeg(benchmark::State &state, const ffmpeg_case &c) {
    ffmpeg_muxer mux;
    if (!mux.open(*c.video, c.rate, c.channels / 2)) {
        state.SkipWithError(("not supported by FFmpeg: " + mux.error).c_str());
        for (auto _ : state) {
        }
        return;
    }
    std::vector<uint8_t> frame = video_frame(*c.video);
    const uint32_t per_stream = c.channels == 1 ? 1 : 2;
    const uint32_t max_n = 2048;
    const uint32_t streams = static_cast<uint32_t>(mux.audio.size());
    // The same PCM as the library's packed case, split into stereo pairs.
    bench_case like{};
    like.channels = static_cast<uint8_t>(c.channels);
    const std::vector<uint8_t> interleaved = make_samples(like, max_n);
    std::vector<std::vector<uint8_t>> pcm(streams);
    for (uint32_t a = 0; a < streams; ++a) {
        pcm[a].resize(static_cast<size_t>(max_n) * per_stream * 2);
        for (uint32_t f = 0; f < max_n; ++f) {
            std::memcpy(&pcm[a][f * per_stream * 2],
                        &interleaved[(f * c.channels + a * per_stream) * 2], per_stream * 2);
        }
    }

    AVPacket *packet = av_packet_alloc();
    int64_t frames = 0;
    int64_t fed = 0;  // samples per stream handed over so far
    const auto feed = [&](int64_t count) {
        const auto n = static_cast<int>(count);
        for (uint32_t a = 0; a < streams; ++a) {
            av_packet_unref(packet);
            packet->data = pcm[a].data();
            packet->size = n * static_cast<int>(per_stream) * 2;
            packet->stream_index = mux.audio[a]->index;
            packet->pts =
                av_rescale_q(fed, AVRational{1, static_cast<int>(c.rate)}, mux.audio[a]->time_base);
            packet->dts = packet->pts;
            packet->duration =
                av_rescale_q(n, AVRational{1, static_cast<int>(c.rate)}, mux.audio[a]->time_base);
            if (av_write_frame(mux.format, packet) < 0) {
                return false;
            }
        }
        fed += count;
        return true;
    };
    const auto write_video = [&]() {
        av_packet_unref(packet);
        packet->data = frame.data();
        packet->size = static_cast<int>(frame.size());
        packet->stream_index = mux.video->index;
        packet->pts = av_rescale_q(frames, c.video->frame_duration, mux.video->time_base);
        packet->dts = packet->pts;
        packet->duration = av_rescale_q(1, c.video->frame_duration, mux.video->time_base);
        ++frames;
        return av_write_frame(mux.format, packet) >= 0;
    };

    // Warm-up, not timed: top the audio up in small steps until each video
    // packet has become a DV frame, to learn how many samples per frame the
    // muxer takes for this profile (720-line frames take more than their
    // picture duration's share).
    bool ok = true;
    constexpr int64_t WARM_UP = 20;
    for (int64_t f = 0; f < WARM_UP && ok; ++f) {
        ok = write_video();
        for (int step = 0; ok && mux.sink.total < static_cast<uint64_t>(frames) * frame.size();
             ++step) {
            ok = step < 100 && feed(50);
        }
    }
    const int64_t warm_fed = fed;
    const int64_t warm_frames = frames;
    // Then each frame gets its share of what the warm-up needed, plus a
    // cushion, so that every video packet completes one DV frame.
    const auto share_until = [&](int64_t frame_count) {
        return warm_fed + (frame_count - warm_frames) * warm_fed / warm_frames + 200;
    };
    for (auto _ : state) {
        if (!ok) {
            state.SkipWithError("FFmpeg's muxer did not complete its warm-up frames");
            break;
        }
        ok = feed(share_until(frames + 1) - fed) && write_video();
        if (!ok) {
            state.SkipWithError("av_write_frame failed");
            break;
        }
    }
    av_packet_unref(packet);
    av_packet_free(&packet);
    if (ok && mux.sink.total < static_cast<uint64_t>(frames - 1) * frame.size()) {
        state.SkipWithError(("FFmpeg wrote " + std::to_string(mux.sink.total) + " bytes for " +
                             std::to_string(frames) + " frames of " + std::to_string(frame.size()))
                                .c_str());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(frame.size()));
}

// Each audio kernel, forced through the internal entry, beside the public
// entry: a kernel the CPU lacks is left out (table.py marks it "-").
constexpr std::pair<dvmux::kernel_id, const char *> KERNELS[] = {
    {dvmux::kernel_id::portable, "portable"},
    {dvmux::kernel_id::avx2, "avx2"},
    {dvmux::kernel_id::avx512, "avx512"}};

// call/: everything a call does but write the audio data, with the kernels
// the CPU picks (their 12-bit conversion included) and a data writer that
// writes nothing and takes the block heads on itself: the per-call cost
// outside the data writer.
void write_no_data(const dvmux::audio_job &job) { benchmark::DoNotOptimize(job.channel_block); }

dvmux::kernel_set without_data_writer(dvmux::kernel_set k) {
    k.data = write_no_data;
    k.writes_heads = true;
    k.frame = nullptr;
    return k;
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    static const std::vector<bench_case> cases = all_cases();
    for (const bench_case &c : cases) {
        benchmark::RegisterBenchmark(("dvmux/" + c.name).c_str(), bench_dvmux, c,
                                     dvmux::kernel_set{});
        for (const auto &[id, kernel_name] : KERNELS) {
            if (dvmux::kernel_supported(id)) {
                benchmark::RegisterBenchmark((std::string(kernel_name) + "/" + c.name).c_str(),
                                             bench_dvmux, c, dvmux::kernels_of(id));
            }
        }
        benchmark::RegisterBenchmark(("floor/" + c.name).c_str(), bench_floor, c);
        benchmark::RegisterBenchmark(("call/" + c.name).c_str(), bench_dvmux, c,
                                     without_data_writer(dvmux::pick_kernels()));
    }
    // FFmpeg: every profile and 16-bit mode, with one mono stream or one
    // stereo stream per pair of channels; it refuses what it cannot write.
    static std::vector<ffmpeg_case> peers;
    for (const bench_case &c : cases) {
        if (c.bits != 16 || c.map != map_kind::automatic || c.strided) {
            continue;
        }
        ffmpeg_case f{c.video, c.rate, c.channels,
                      std::string(c.video->name) + "/" + std::to_string(c.rate / 1000) +
                          (c.rate == 44100 ? ".1" : "") + "k/" + std::to_string(c.channels) + "ch"};
        peers.push_back(f);
    }
    for (const ffmpeg_case &f : peers) {
        benchmark::RegisterBenchmark(("ffmpeg/" + f.name).c_str(), bench_ffmpeg, f);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
