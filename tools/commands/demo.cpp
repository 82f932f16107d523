// dvmux demo: colour bars encoded with FFmpeg's DV video encoder
// (libavcodec), a distinct sine tone on every audio channel the profile
// carries, muxed with the library into a DV file. FFmpeg's libraries are
// loaded only when a frame is to be encoded (ffmpeg_runtime.h).

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/tool_error.h"
#include "commands/commands.h"
#include "dv/profiles.h"
#include "engine/mux_engine.h"
#include "input/ffmpeg_runtime.h"
#include "output/output_file.h"

using namespace dvtool;

namespace {

struct demo_profile {
    const char *name;
    int video_format;
    int width, height;
    int rate_num, rate_den;  // video frame rate
    AVPixelFormat pix;
    uint32_t channels;
    const char *rates;  // sample rates the format allows
};

// Every profile FFmpeg's DV video encoder can make. Its 4:1:1 720x480
// frames serve both IEC 61834 and SMPTE 314M 25 Mb/s at 525/60; the
// header blocks' APT tells them apart.
const demo_profile kProfiles[] = {
    {"iec25-625", 1, 720, 576, 25, 1, AV_PIX_FMT_YUV420P, 2, "32000, 44100, 48000 Hz"},
    {"iec25-525", 1, 720, 480, 30000, 1001, AV_PIX_FMT_YUV411P, 2, "32000, 44100, 48000 Hz"},
    {"smpte25-625", 2, 720, 576, 25, 1, AV_PIX_FMT_YUV411P, 2, "48000 Hz"},
    {"smpte25-525", 2, 720, 480, 30000, 1001, AV_PIX_FMT_YUV411P, 2, "48000 Hz"},
    {"smpte50-625", 3, 720, 576, 25, 1, AV_PIX_FMT_YUV422P, 4, "48000 Hz"},
    {"smpte50-525", 3, 720, 480, 30000, 1001, AV_PIX_FMT_YUV422P, 4, "48000 Hz"},
    {"smpte100-1080-625", 4, 1440, 1080, 25, 1, AV_PIX_FMT_YUV422P, 8, "48000 Hz"},
    {"smpte100-1080-525", 4, 1280, 1080, 30000, 1001, AV_PIX_FMT_YUV422P, 8, "48000 Hz"},
    {"smpte100-720-625", 5, 960, 720, 50, 1, AV_PIX_FMT_YUV422P, 8, "48000 Hz"},
    {"smpte100-720-525", 5, 960, 720, 60000, 1001, AV_PIX_FMT_YUV422P, 8, "48000 Hz"},
};

// Tone of each audio channel, Hz: 1 kHz left, 400 Hz right, and so on.
const double kTones[8] = {1000, 400, 1500, 600, 2000, 800, 2500, 300};

const char kHelp[] =
    "Usage: dvmux demo [OPTION]...\n"
    "Make a DV file of colour bars, encoded with FFmpeg's DV video encoder, with a\n"
    "distinct sine tone on every audio channel the profile carries (1 kHz on the\n"
    "first, 400 Hz on the second, then 1.5 kHz, 600 Hz, 2 kHz, 800 Hz, 2.5 kHz,\n"
    "300 Hz), written into the frames by the library at 48 kHz.\n"
    "\n"
    "  -o, --output=FILE    output file (default: demo.dv)\n"
    "  -p, --profile=NAME   DV profile (default: iec25-625); 'list' names them all\n"
    "  -s, --seconds=N      length in seconds, 1 to 3600 (default: 10)\n"
    "  -j, --jobs=N         threads (default: the number of cores)\n"
    "  -q, --quiet          no progress or summary\n"
    "  -h, --help           show this help and exit\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

void list_profiles() {
    std::printf("%-18s %-30s %-7s %-11s %s\n", "PROFILE", "FORMAT", "SYSTEM", "FRAMES/S", "AUDIO");
    for (const demo_profile &p : kProfiles) {
        char fps[32];
        if (p.rate_den == 1)
            std::snprintf(fps, sizeof fps, "%d", p.rate_num);
        else
            std::snprintf(fps, sizeof fps, "%.2f", static_cast<double>(p.rate_num) / p.rate_den);
        std::string audio =
            std::string(p.rates) + ", up to " + std::to_string(p.channels) + " channels";
        if (p.video_format == 1) audio += " (4 at 32 kHz 12-bit)";
        std::printf("%-18s %-30s %-7s %-11s %s\n", p.name, dvs_format_name(p.video_format),
                    p.rate_num == 25 || p.rate_num == 50 ? "625/50" : "525/60", fps, audio.c_str());
    }
    std::printf("The demo writes 48000 Hz audio on every channel the profile carries.\n");
}

// Sine tones, one per channel, at -12 dBFS.
class tone_source final : public audio_source {
  public:
    tone_source(uint32_t channels, uint32_t rate, uint64_t frames)
        : ch_(channels), rate_(rate), frames_(frames) {
        name_ = "tones";
    }
    uint32_t channels() const override { return ch_; }
    uint32_t rate() const override { return rate_; }
    int64_t frames() const override { return static_cast<int64_t>(frames_); }
    size_t read(double *dst, size_t n) override {
        if (n > frames_ - pos_) n = static_cast<size_t>(frames_ - pos_);
        for (size_t i = 0; i < n; ++i, ++pos_)
            for (uint32_t c = 0; c < ch_; ++c)
                dst[i * ch_ + c] =
                    0.25 * std::sin(2.0 * M_PI * kTones[c] * static_cast<double>(pos_) / rate_);
        return n;
    }
    std::string describe() const override { return "tones"; }

  private:
    uint32_t ch_, rate_;
    uint64_t frames_, pos_ = 0;
};

// The same encoded frame, count times.
class repeat_frames final : public frame_source {
  public:
    repeat_frames(std::vector<uint8_t> frame, uint64_t count, unsigned frames_per_label)
        : frame_(std::move(frame)), count_(count), per_label_(frames_per_label) {
        dvs_examine(frame_.data(), frame_.size(), &profile_);
    }
    const dvs_profile &profile() const override { return profile_; }
    int read(uint8_t *buf, size_t &len, uint64_t &offset) override {
        if (done_ == count_) return DVS_END;
        std::memcpy(buf, frame_.data(), frame_.size());
        write_timecode(buf, frame_.size(), done_ / per_label_);
        len = frame_.size();
        offset = done_ * frame_.size();
        ++done_;
        return DVS_OK;
    }
    uint64_t frame_count_hint() const override { return count_; }
    std::string last_error() const override { return ""; }

  private:
    static uint8_t bcd(uint64_t v) { return static_cast<uint8_t>((v / 10) << 4 | v % 10); }
    // The time code pack (0x13) of frame label n in every SSYB of every
    // subcode block, non-drop-frame, as a camcorder records it.
    void write_timecode(uint8_t *buf, size_t len, uint64_t n) const {
        const uint64_t fps = profile_.dsf ? 25 : 30;
        const uint8_t pack[5] = {0x13, bcd(n % fps), static_cast<uint8_t>(0x80 | bcd(n / fps % 60)),
                                 static_cast<uint8_t>(0x80 | bcd(n / fps / 60 % 60)),
                                 static_cast<uint8_t>(0xC0 | bcd(n / fps / 3600 % 24))};
        for (size_t seq = 0; seq + DVS_SEQUENCE_SIZE <= len; seq += DVS_SEQUENCE_SIZE)
            for (size_t blk = 1; blk <= 2; ++blk) {
                uint8_t *b = buf + seq + blk * DVS_BLOCK_SIZE;
                if (dvs_sct(b) != 1) continue;
                for (size_t ssyb = 0; ssyb < 6; ++ssyb) std::memcpy(b + 3 + 8 * ssyb + 3, pack, 5);
            }
    }
    std::vector<uint8_t> frame_;
    uint64_t count_, done_ = 0;
    unsigned per_label_;
    dvs_profile profile_{};
};

// 75% colour bars: white, yellow, cyan, green, magenta, red, blue.
void draw_bars(uint8_t *rgb, int w, int h, int stride) {
    static const uint8_t kBars[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                        {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t *c = kBars[x * 7 / w];
            std::memcpy(rgb + y * stride + 3 * x, c, 3);
        }
}

std::string av_text(const ffmpeg_api &av, int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av.av_strerror(err, buf, sizeof buf);
    return buf;
}

// Encodes one frame of colour bars with FFmpeg's DV video encoder.
std::vector<uint8_t> encode_bars(const demo_profile &p) {
    const ffmpeg_api &av = ffmpeg();
    av.av_log_set_level(AV_LOG_ERROR);
    const AVCodec *codec = av.avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    if (!codec) throw tool_error("this libavcodec has no DV video encoder");
    AVCodecContext *ctx = av.avcodec_alloc_context3(codec);
    AVFrame *frame = av.av_frame_alloc();
    AVPacket *pkt = av.av_packet_alloc();
    SwsContext *sws = nullptr;
    std::vector<uint8_t> out;
    std::string err;
    try {
        if (!ctx || !frame || !pkt) throw tool_error("out of memory");
        ctx->width = p.width;
        ctx->height = p.height;
        ctx->pix_fmt = p.pix;
        ctx->time_base = AVRational{p.rate_den, p.rate_num};
        ctx->framerate = AVRational{p.rate_num, p.rate_den};
        ctx->thread_count = 1;
        int rc = av.avcodec_open2(ctx, codec, nullptr);
        if (rc < 0)
            throw tool_error("FFmpeg's DV video encoder refused " + std::string(p.name) + ": " +
                             av_text(av, rc));
        frame->format = p.pix;
        frame->width = p.width;
        frame->height = p.height;
        if ((rc = av.av_frame_get_buffer(frame, 0)) < 0)
            throw tool_error("out of memory: " + av_text(av, rc));
        std::vector<uint8_t> rgb(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 3);
        draw_bars(rgb.data(), p.width, p.height, p.width * 3);
        sws = av.sws_getContext(p.width, p.height, AV_PIX_FMT_RGB24, p.width, p.height, p.pix,
                                SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws) throw tool_error("libswscale cannot convert to the encoder's pixel format");
        const uint8_t *src[1] = {rgb.data()};
        const int src_stride[1] = {p.width * 3};
        av.sws_scale(sws, src, src_stride, 0, p.height, frame->data, frame->linesize);
        frame->pts = 0;
        if ((rc = av.avcodec_send_frame(ctx, frame)) < 0 ||
            (rc = av.avcodec_send_frame(ctx, nullptr)) < 0)
            throw tool_error("FFmpeg's DV video encoder failed: " + av_text(av, rc));
        if ((rc = av.avcodec_receive_packet(ctx, pkt)) < 0)
            throw tool_error("FFmpeg's DV video encoder gave no frame: " + av_text(av, rc));
        out.assign(pkt->data, pkt->data + pkt->size);
    } catch (const tool_error &e) {
        err = e.what();
    }
    av.sws_freeContext(sws);
    av.av_packet_free(&pkt);
    av.av_frame_free(&frame);
    av.avcodec_free_context(&ctx);
    if (!err.empty()) throw tool_error(err);
    return out;
}

int run(int argc, char **argv) {
    const command_line cl = parse_command_line(argc, argv,
                                               {
                                                   {'o', 'o', "output", true},
                                                   {'p', 'p', "profile", true},
                                                   {'s', 's', "seconds", true},
                                                   {'j', 'j', "jobs", true},
                                                   {'q', 'q', "quiet", false},
                                               });
    if (cl.help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    std::string output = "demo.dv", profile = "iec25-625";
    uint64_t seconds = 10, jobs = 0;
    bool quiet = false;
    for (const given_option &g : cl.options) {
        switch (g.id) {
            case 'o':
                output = g.value;
                break;
            case 'p':
                profile = g.value;
                break;
            case 's':
                seconds = number_value("seconds", g.value, 1, 3600);
                break;
            case 'j':
                jobs = number_value("jobs", g.value, 1, 256);
                break;
            case 'q':
                quiet = true;
                break;
        }
    }
    no_more_operands(cl.operands, 0, "the demo makes its own video and audio");
    if (profile == "list") {
        list_profiles();
        return 0;
    }
    const demo_profile *p = nullptr;
    for (const demo_profile &q : kProfiles)
        if (profile == q.name) p = &q;
    if (!p)
        throw usage_error("unknown profile '" + profile +
                          "'; 'dvmux demo --profile list' names them");

    install_signal_cleanup();
    std::vector<uint8_t> bars = encode_bars(*p);
    // APT and AP1-AP3 as the claimed profile has them: 0 IEC 61834, 1 SMPTE.
    set_application_ids(bars.data(), bars.size(), p->video_format == 1 ? 0 : 1);
    const uint64_t frames =
        (seconds * static_cast<uint64_t>(p->rate_num) + static_cast<uint64_t>(p->rate_den) / 2) /
        static_cast<uint64_t>(p->rate_den);
    repeat_frames video(std::move(bars), frames, p->video_format == 5 ? 2 : 1);
    const dvs_profile &prof = video.profile();
    if (prof.video_format != p->video_format)
        throw tool_error(std::string("FFmpeg's encoder made ") +
                         dvs_format_name(prof.video_format) + " frames for " + p->name + " (" +
                         prof.why + ")");

    mux_plan plan;
    plan.video_format = static_cast<uint8_t>(p->video_format);
    plan.video_name = output;
    plan.threads =
        jobs ? static_cast<unsigned>(jobs) : std::max(1u, std::thread::hardware_concurrency());
    plan.pair_720 = p->video_format == 5 && prof.dif_channels == 2;
    plan.schedule.rate = 48000;
    plan.schedule.pal = prof.dsf == 1;
    const uint64_t periods = plan.pair_720 ? (frames + 1) / 2 : frames;
    const uint64_t samples = samples_before_period(plan.schedule, periods);
    dv_mux_settings &st = plan.settings;
    st.channels = static_cast<uint8_t>(p->channels);
    st.sample_rate = 48000;
    st.bits_per_sample = 16;
    st.stride_floor = st.sample_stride = static_cast<int32_t>(2 * p->channels);
    st.auto_slot_map = 1;

    std::vector<std::unique_ptr<audio_source>> tones;
    tones.push_back(std::make_unique<tone_source>(p->channels, 48000, samples));
    std::vector<uint32_t> map;
    for (uint32_t i = 0; i < p->channels; ++i) map.push_back(i);
    audio_mixer audio(std::move(tones), map);

    progress_line bar(!quiet, frames);
    atomic_output out(output);
    const mux_result r = run_mux(
        video, audio, [&](const uint8_t *d, size_t n, uint64_t) { out.write(d, n); }, plan,
        [&](uint64_t f) { bar.update(f); });
    out.commit();
    bar.finish();
    if (!quiet) {
        std::string tones_text;
        for (uint32_t i = 0; i < p->channels; ++i)
            tones_text += (i ? ", " : "") + std::to_string(static_cast<int>(kTones[i])) + " Hz";
        std::printf(
            "Wrote %s: %llu frames (%s) of colour bars, %s %s (profile %s), with "
            "48000 Hz 16-bit locked audio, %u channels (per DIF channel: %s), tones %s.\n",
            output.c_str(), static_cast<unsigned long long>(r.frames),
            seconds_text(static_cast<double>(r.frames) * p->rate_den / p->rate_num).c_str(),
            dvs_format_name(p->video_format), dvs_system_name(prof.dsf), p->name, p->channels,
            describe_slot_map(r.slot_map).c_str(), tones_text.c_str());
    }
    return 0;
}

}  // namespace

int dvtool::cmd_demo(int argc, char **argv) {
    return run_subcommand("demo", [&] { return run(argc, argv); });
}
