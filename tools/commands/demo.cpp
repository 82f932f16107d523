// dvmux demo: test clips. Colour bars encoded with FFmpeg's DV video encoder
// (libavcodec), audio written into the frames by the library, in every
// audio mode a profile carries and in a timeline of segments, with the
// faults real tapes carry written afterwards, time code and recording date
// packs, and a manifest of all of it (tools/demo). FFmpeg's libraries are
// loaded only when a frame is to be encoded (ffmpeg_runtime.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/duration.h"
#include "cli/options.h"
#include "cli/tool_error.h"
#include "commands/commands.h"
#include "demo/clip_plan.h"
#include "demo/clip_renderer.h"
#include "demo/clip_timeline.h"
#include "demo/manifest.h"
#include "demo/signals.h"
#include "dv/dv_stream.h"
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

const char kHelp[] =
    "Usage: dvmux demo [OPTION]...\n"
    "Make a DV test clip: colour bars, encoded with FFmpeg's DV video encoder, with\n"
    "audio written into the frames by the library in any mode the profile carries,\n"
    "a timeline of segments that change the mode, the faults real tapes carry, time\n"
    "code and recording date packs, and a manifest that says where everything is.\n"
    "By default: ten seconds of IEC 61834 25 Mb/s 625/50 with 48 kHz 16-bit locked\n"
    "audio on every channel the profile carries, a distinct tone on each (1 kHz,\n"
    "400 Hz, 1.5 kHz, 600 Hz, 2 kHz, 800 Hz, 2.5 kHz, 300 Hz) at -12 dBFS.\n"
    "\n"
    "Clip:\n"
    "  -o, --output=FILE      output file (default: demo.dv), always raw DV (a\n"
    "                         warning says so under .avi, .mov, .mkv or .mp4)\n"
    "  -p, --profile=NAME     DV profile (default: iec25-625); 'list' names them all\n"
    "  -s, --seconds=N        length in seconds, 1 to 3600 (default: 10)\n"
    "  -n, --frames=N         length in frames instead, 1 to 216000\n"
    "      --manifest=FILE    write the clip's manifest (JSON) to FILE\n"
    "  -j, --jobs=N           threads (default: the number of cores)\n"
    "  -q, --quiet            no progress, warning or summary (errors only)\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "Audio mode (of the whole clip, or of frame 0 up to the first segment):\n"
    "      --rate=HZ          32000, 44100 or 48000 (default: 48000); 44.1 kHz is\n"
    "                         always unlocked; the SMPTE profiles carry 48000 only\n"
    "      --12bit            12-bit nonlinear samples (IEC 61834 at 32000 Hz only)\n"
    "      --unlocked         unlocked audio (IEC 61834 only)\n"
    "      --drift=HZ|libdv   unlocked counts of a recorder clocked at HZ (e.g.\n"
    "                         47999), or libdv's 1919 samples in every 25th frame\n"
    "      --channels=N       channels (default: all the mode carries)\n"
    "      --slots=LIST       where they go, DIF channel.slot in input order, e.g.\n"
    "                         0.0,0.2 (slots 0 and 2: the two halves of the DIF\n"
    "                         channel; 1 and 3: a 12-bit pair's second member)\n"
    "      --signal=KIND      tone, sweep (20 Hz to 20 kHz), noise or silence\n"
    "      --level=DBFS       peak level, -96 to 0 (default: -12)\n"
    "      --mute=LIST        channels (from 1) to send as digital silence\n"
    "\n"
    "Timeline:\n"
    "      --segment=SEG      from a frame on, change the mode, as a tape recorded in\n"
    "                         several sessions does: FRAME:KEY[=VALUE]:..., keys\n"
    "                         rate, 12bit, 16bit, locked, unlocked, drift, channels,\n"
    "                         slots (or auto), signal, level, mute (or none),\n"
    "                         video-only (no audio), rec-start; given several\n"
    "                         times, in order\n"
    "      --segments=FILE    segments from a file, one per line, # comments\n"
    "      --rec-start=FRAME  a recording starts at FRAME (REC ST 0 in the AAUX and\n"
    "                         VAUX source control packs)\n"
    "\n"
    "Faults, written after the library's call; FAULT is KIND[:KEY=VALUE]...:\n"
    "      --fault=FAULT      KIND error-code (whole blocks of 0x8000, 0x800 at 12\n"
    "                         bits), repeated-value, no-source-pack, no-control-pack,\n"
    "                         af-size (AF_SIZE claims another count), tf1 (TF1 says\n"
    "                         the opposite); keys frames=FIRST[-LAST], dif=LIST (DIF\n"
    "                         channels; default: those carrying audio), seq=even|odd\n"
    "                         (block and pack faults), value=N (repeated-value),\n"
    "                         samples=N (af-size); may be given several times\n"
    "\n"
    "Time packs:\n"
    "      --timecode=HH:MM:SS:FF        time code of frame 0 (default: 00:00:00:00)\n"
    "      --timecode-jump=FRAME=TC      from FRAME on, go on from TC\n"
    "      --date=YYYY-MM-DDTHH:MM:SS    write recording date and time packs\n"
    "                                    (subcode, VAUX, AAUX) from this moment on\n"
    "      --date-jump=FRAME=DATETIME    from FRAME on, go on from DATETIME\n"
    "\n"
    "Examples:\n"
    "  dvmux demo                                           the default clip\n"
    "  dvmux demo -p iec25-525 --rate 32000 --12bit         12-bit four-channel\n"
    "  dvmux demo --rate 44100 --signal sweep               44.1 kHz sweep\n"
    "  dvmux demo -p smpte100-1080-625 --channels 5 --mute 3,4\n"
    "  dvmux demo --drift 47999 --manifest drift.json       unlocked, drifting\n"
    "  dvmux demo -p iec25-525 -n 30 --rate 44100 \\\n"
    "      --segment 3:rate=32000:12bit:channels=4:rec-start \\\n"
    "      --segment 20:video-only --segment 25:rate=48000:16bit:channels=2\n"
    "  dvmux demo -n 50 --fault error-code:frames=10-19:seq=even \\\n"
    "      --fault no-source-pack:frames=30 --fault tf1:frames=40 \\\n"
    "      --fault af-size:frames=45 --manifest faults.json\n"
    "  dvmux demo --timecode 10:00:00:00 --timecode-jump 125=10:30:00:00 \\\n"
    "      --date 2026-12-24T09:30:00 --rec-start 125\n"
    "\n"
    "The manifest's format is described in docs/demo-manifest.md and dvmux(1).\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

void list_profiles() {
    std::printf("%-18s %-30s %-7s %-11s %s\n", "PROFILE", "FORMAT", "SYSTEM", "PICTURES/S",
                "AUDIO");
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
    std::printf(
        "A frame of the 720-line profiles holds two pictures: -n counts frames, 25 or 29.97\n"
        "a second.\n"
        "By default the demo writes 48000 Hz audio on every channel the profile carries.\n");
}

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

// What the command line asked for, before the profile is known.
struct demo_request {
    std::string output = "demo.dv", profile = "iec25-625", manifest;
    uint64_t seconds = 10, frames = 0, jobs = 0;
    bool quiet = false, help = false;
    segment base;
    std::vector<segment_line> segments;      // --segment and --segments, in order
    std::vector<std::string> segment_files;  // the --segments files read
    std::vector<std::string> faults;
    std::vector<uint64_t> rec_starts;
    time_plan times;
};

enum long_only {
    kRate = 256,
    kTwelveBit,
    kUnlocked,
    kDrift,
    kChannels,
    kSlots,
    kSignal,
    kLevel,
    kMute,
    kSegment,
    kSegments,
    kRecStart,
    kFault,
    kManifest,
    kTimecode,
    kTimecodeJump,
    kDate,
    kDateJump,
};

// Applies a mode option of the command line to the base segment.
void mode_option(segment &base, const char *key, const std::string *value) {
    try {
        apply_mode_key(key, value, base.mode);
    } catch (const usage_error &e) {
        throw usage_error(std::string("--") + key + ": " + e.what());
    }
}

demo_request parse_args(int argc, char **argv) {
    const command_line cl = parse_command_line(
        argc, argv,
        {
            {'o', 'o', "output", true},        {'p', 'p', "profile", true},
            {'s', 's', "seconds", true},       {'n', 'n', "frames", true},
            {'j', 'j', "jobs", true},          {'q', 'q', "quiet", false},
            {kRate, 0, "rate", true},          {kTwelveBit, 0, "12bit", false},
            {kUnlocked, 0, "unlocked", false}, {kDrift, 0, "drift", true},
            {kChannels, 0, "channels", true},  {kSlots, 0, "slots", true},
            {kSignal, 0, "signal", true},      {kLevel, 0, "level", true},
            {kMute, 0, "mute", true},          {kSegment, 0, "segment", true},
            {kSegments, 0, "segments", true},  {kRecStart, 0, "rec-start", true},
            {kFault, 0, "fault", true},        {kManifest, 0, "manifest", true},
            {kTimecode, 0, "timecode", true},  {kTimecodeJump, 0, "timecode-jump", true},
            {kDate, 0, "date", true},          {kDateJump, 0, "date-jump", true},
        });
    demo_request r;
    r.help = cl.help;
    if (r.help) return r;
    for (const given_option &g : cl.options) {
        const std::string &arg = g.value;
        switch (g.id) {
            case 'o':
                r.output = arg;
                break;
            case 'p':
                r.profile = arg;
                break;
            case 's':
                r.seconds = number_value("seconds", arg, 1, 3600);
                break;
            case 'n':
                r.frames = number_value("frames", arg, 1, 216000);
                break;
            case 'j':
                r.jobs = number_value("jobs", arg, 1, 256);
                break;
            case 'q':
                r.quiet = true;
                break;
            case kRate:
                mode_option(r.base, "rate", &arg);
                break;
            case kTwelveBit:
                mode_option(r.base, "12bit", nullptr);
                break;
            case kUnlocked:
                mode_option(r.base, "unlocked", nullptr);
                break;
            case kDrift:
                mode_option(r.base, "drift", &arg);
                break;
            case kChannels:
                mode_option(r.base, "channels", &arg);
                break;
            case kSlots:
                mode_option(r.base, "slots", &arg);
                break;
            case kSignal:
                mode_option(r.base, "signal", &arg);
                break;
            case kLevel:
                mode_option(r.base, "level", &arg);
                break;
            case kMute:
                mode_option(r.base, "mute", &arg);
                break;
            case kSegment:
                r.segments.push_back({arg, ""});
                break;
            case kSegments:
                for (segment_line &s : read_segment_file(arg)) r.segments.push_back(std::move(s));
                r.segment_files.push_back(arg);
                break;
            case kRecStart:
                r.rec_starts.push_back(number_value("rec-start", arg, 0, UINT32_MAX));
                break;
            case kFault:
                r.faults.push_back(arg);
                break;
            case kManifest:
                r.manifest = arg;
                break;
            case kTimecode:
                r.times.start = parse_timecode(arg);
                break;
            case kTimecodeJump: {
                const auto [frame, tc] = parse_frame_assignment(arg, "--timecode-jump");
                r.times.jumps.push_back({frame, parse_timecode(tc)});
                break;
            }
            case kDate:
                r.times.date = parse_date_time(arg);
                break;
            case kDateJump: {
                const auto [frame, d] = parse_frame_assignment(arg, "--date-jump");
                r.times.date_jumps.push_back({frame, parse_date_time(d)});
                break;
            }
        }
    }
    no_more_operands(cl.operands, 0, "the demo makes its own video and audio");
    if (!r.times.date_jumps.empty() && !r.times.date)
        throw usage_error("--date-jump needs --date, the recording date the clip starts with");
    if (!r.manifest.empty() && r.manifest == r.output)
        throw usage_error("the manifest and the clip cannot both be '" + r.output + "'");
    if (!r.manifest.empty() && r.output != "-" && same_file(r.manifest, r.output))
        throw usage_error("the manifest '" + r.manifest + "' and the clip '" + r.output +
                          "' are one file");
    // A --segments file is the user's own timeline: never written over.
    for (const std::string &f : r.segment_files)
        for (const auto &[out, what] :
             {std::pair<std::string, const char *>{r.output, "clip"}, {r.manifest, "manifest"}})
            if (!out.empty() && (out == f || same_file(out, f)))
                throw tool_error(f + ": is the --segments input; give the " + what +
                                 " another name");
    return r;
}

// The base segment, the segments and the record starts, in frame order.
std::vector<segment> timeline_segments(const demo_request &r) {
    std::vector<segment> segs{r.base};
    for (const segment_line &s : r.segments) {
        try {
            add_segment(segs, s.text);
        } catch (const usage_error &e) {
            if (s.origin.empty()) throw;
            throw usage_error(s.origin + ": " + e.what());
        }
    }
    for (uint64_t f : r.rec_starts) {
        size_t i = 0;
        while (i + 1 < segs.size() && segs[i + 1].first_frame <= f) ++i;
        if (segs[i].first_frame == f) {
            segs[i].rec_start = true;
            continue;
        }
        segment copy = segs[i];
        copy.first_frame = f;
        copy.rec_start = true;
        segs.insert(segs.begin() + static_cast<std::ptrdiff_t>(i) + 1, copy);
    }
    return segs;
}

std::string mode_text(const clip_timeline &t, const audio_mode &m, unsigned seg) {
    int32_t map[4][4];
    std::memcpy(map, t.slot_maps[seg].data(), sizeof map);
    std::string text = std::to_string(m.rate) + " Hz " + (m.twelve_bit ? "12-bit " : "16-bit ") +
                       (m.is_unlocked() ? "unlocked" : "locked");
    if (m.drift == drift_kind::rate)
        text += ", drifting at " + std::to_string(m.drift_rate) + " Hz";
    if (m.drift == drift_kind::libdv) text += ", drifting as libdv's 1919 every 25th frame";
    text += " audio, " + std::to_string(t.channels[seg]) +
            " channels (per DIF channel: " + describe_slot_map(map) + ")";
    if (m.signal != signal_kind::tone) return text + ", " + signal_name(m.signal);
    text += ", tones ";
    for (uint32_t i = 0; i < t.channels[seg]; ++i)
        text += (i ? ", " : "") + std::to_string(static_cast<int>(tone_frequency(i))) + " Hz";
    return text;
}

// Renders every frame on `threads` threads, a batch at a time, and hands
// the frames to the output in order.
std::vector<unsigned> render_clip(const clip_renderer &r, const clip_timeline &t, unsigned threads,
                                  atomic_output &out, progress_line &bar) {
    const uint64_t periods = t.periods.size();
    const size_t batch = 4 * threads;
    std::vector<std::vector<uint8_t>> bufs(batch, std::vector<uint8_t>(r.period_bytes()));
    std::vector<std::vector<unsigned>> changed(batch);
    std::vector<unsigned> all;
    for (uint64_t p0 = 0; p0 < periods; p0 += batch) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(batch, periods - p0));
        std::vector<std::exception_ptr> errors(threads);
        std::vector<std::thread> pool;
        for (unsigned k = 0; k < threads; ++k)
            pool.emplace_back([&, k] {
                std::vector<int16_t> pcm;
                try {
                    for (size_t i = k; i < n; i += threads) {
                        changed[i].clear();
                        r.render(p0 + i, bufs[i].data(), pcm, changed[i]);
                    }
                } catch (...) {
                    errors[k] = std::current_exception();
                }
            });
        for (std::thread &th : pool) th.join();
        for (const std::exception_ptr &e : errors)
            if (e) std::rethrow_exception(e);
        for (size_t i = 0; i < n; ++i) {
            out.write(bufs[i].data(), bufs[i].size());
            all.insert(all.end(), changed[i].begin(), changed[i].end());
        }
        bar.update(p0 + n);
    }
    return all;
}

int run(int argc, char **argv) {
    demo_request req = parse_args(argc, argv);
    if (req.help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (req.profile == "list") {
        list_profiles();
        return 0;
    }
    const demo_profile *p = nullptr;
    for (const demo_profile &q : kProfiles)
        if (req.profile == q.name) p = &q;
    if (!p)
        throw usage_error("unknown profile '" + req.profile +
                          "'; 'dvmux demo --profile list' names them");

    clip_plan plan;
    plan.segments = timeline_segments(req);
    for (const std::string &f : req.faults) plan.faults.push_back(parse_fault(f));
    plan.times = req.times;
    // A frame is a DV frame as readers cut the file: from the header block of
    // DIF channel 0 to the next. FFmpeg's encoder makes 720-line pictures of
    // two DIF channels; two of them, the second renumbered to DIF channels 2
    // and 3, make one frame (one audio period) of 25 or 29.97 a second.
    const bool pair_720 = p->video_format == 5;
    const uint64_t rate_num = static_cast<uint64_t>(p->rate_num) / (pair_720 ? 2 : 1);
    const uint64_t rate_den = static_cast<uint64_t>(p->rate_den);
    const uint64_t frames =
        req.frames ? req.frames : (req.seconds * rate_num + rate_den / 2) / rate_den;
    for (uint64_t f : req.rec_starts)
        if (f >= frames)
            throw usage_error("--rec-start " + std::to_string(f) + " lies beyond the clip's " +
                              std::to_string(frames) + " frames");
    // A jump past the end would stand in the manifest, for a checker to
    // find, without being in the clip.
    auto check_jump = [&](uint64_t f, const char *option) {
        if (f >= frames)
            throw usage_error(std::string(option) + " at frame " + std::to_string(f) +
                              " lies beyond the clip's " + std::to_string(frames) + " frames");
    };
    for (const auto &j : req.times.jumps) check_jump(j.first, "--timecode-jump");
    for (const auto &j : req.times.date_jumps) check_jump(j.first, "--date-jump");
    // The profile's rules, before any frame is encoded.
    format_rules rules;
    rules.video_format = p->video_format;
    rules.dsf = p->rate_num == 25 || p->rate_num == 50 ? 1 : 0;
    rules.dif_channels = p->video_format == 1 || p->video_format == 2 ? 1
                         : p->video_format == 3                       ? 2
                                                                      : 4;
    const clip_timeline timeline = build_timeline(plan, rules, frames);
    // Time code counts 25 or 30 frames a second: FF past that is no label
    // of this clip (it was carried into the next second without a word).
    const unsigned labels = rules.dsf ? 25 : 30;
    auto check_frames = [&](const timecode &tc, const std::string &option) {
        if (tc.frames >= labels)
            throw usage_error(option + ": frame " + std::to_string(tc.frames) +
                              " of a second, but " + (rules.dsf ? "625/50" : "525/60") +
                              " time code counts frames 0 to " + std::to_string(labels - 1));
    };
    check_frames(plan.times.start, "--timecode");
    for (const auto &[frame, tc] : plan.times.jumps)
        check_frames(tc, "--timecode-jump at frame " + std::to_string(frame));

    install_signal_cleanup();
    std::vector<uint8_t> bars = encode_bars(*p);
    // APT and AP1-AP3 as the claimed profile has them: 0 IEC 61834, 1 SMPTE.
    set_application_ids(bars.data(), bars.size(), p->video_format == 1 ? 0 : 1);
    dvs_profile prof{};
    dvs_examine(bars.data(), bars.size(), &prof);
    if (prof.video_format != p->video_format || prof.dsf != rules.dsf ||
        prof.dif_channels * (pair_720 ? 2u : 1u) != rules.dif_channels)
        throw tool_error(std::string("FFmpeg's encoder made ") +
                         dvs_format_name(prof.video_format) + " frames of " +
                         std::to_string(prof.dif_channels) + " DIF channels for " + p->name + " (" +
                         prof.why + ")");
    std::vector<uint8_t> frame_video = bars;
    if (pair_720) {
        frame_video.insert(frame_video.end(), bars.begin(), bars.end());
        renumber_dif_channels(frame_video.data() + bars.size(), bars.size(), 2);
    }

    clip_info info;
    info.file = req.output;
    info.profile = p->name;
    info.frame_size = frame_video.size();
    info.labels_per_second = rules.dsf ? 25 : 30;
    const clip_renderer renderer(plan, timeline, info, std::move(frame_video));
    const unsigned threads = req.jobs ? static_cast<unsigned>(req.jobs)
                                      : std::max(1u, std::thread::hardware_concurrency());

    progress_line bar(!req.quiet, frames);
    atomic_output out(req.output);
    const std::vector<unsigned> changed = render_clip(renderer, timeline, threads, out, bar);
    std::unique_ptr<atomic_output> manifest;
    if (!req.manifest.empty()) {
        const std::string json = manifest_json(info, plan, timeline, changed);
        manifest = std::make_unique<atomic_output>(req.manifest);
        manifest->write(reinterpret_cast<const uint8_t *>(json.data()), json.size());
    }
    out.commit();
    if (manifest) manifest->commit();
    bar.finish();
    const std::string misnamed = raw_dv_under_container_name(req.output);
    if (!misnamed.empty() && !req.quiet) say(misnamed);
    if (!req.quiet) {
        const rate_fraction fps{static_cast<uint32_t>(rate_num), static_cast<uint32_t>(rate_den)};
        std::string what = "Wrote " + output_name(req.output) +
                           (misnamed.empty() ? "" : " (a raw DV stream)") + ": " +
                           frames_text(frames, fps) + " of colour bars, " +
                           dvs_format_name(p->video_format) + " " + dvs_system_name(rules.dsf) +
                           " (profile " + p->name + "), with ";
        if (plan.segments.size() == 1 && !plan.segments[0].video_only)
            what += mode_text(timeline, plan.segments[0].mode, 0);
        else
            what += std::to_string(plan.segments.size()) + " segments";
        if (!plan.faults.empty())
            what += "; " + std::to_string(plan.faults.size()) +
                    (plan.faults.size() == 1 ? " fault" : " faults");
        if (manifest) what += "; manifest " + req.manifest;
        std::fprintf(stderr, "%s.\n", what.c_str());
    }
    return 0;
}

}  // namespace

int dvtool::cmd_demo(int argc, char **argv) {
    return run_subcommand("demo", [&] { return run(argc, argv); });
}
