// dvmux extract: the audio of a DV file as an audio file, written through
// libsndfile with the exact per-frame sample counts of the stream.
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/tool_error.h"
#include "commands/commands.h"
#include "container/video_frames.h"
#include "dv/dv_file_audio.h"
#include "output/output_file.h"

namespace {

using namespace dvtool;

const char kExtractHelp[] =
    "Usage: dvmux extract [OPTION]... FILE.dv -o OUT\n"
    "Write the audio of a DV file into an audio file, at the file's sample rate,\n"
    "with exactly the samples every frame carries (no resampling). 12-bit\n"
    "nonlinear samples are expanded to 16 bits.\n"
    "FILE.dv may also be an AVI, QuickTime or Matroska file with a DV track.\n"
    "\n"
    "  -o, --output OUT      the file to write; its extension picks the format:\n"
    "                        .wav (RF64 for 4 GiB and more), .rf64, .w64, .aif/.aiff,\n"
    "                        .flac, .caf, .au; 16-bit samples\n"
    "  -c, --channels LIST   the channels to write, in this order, numbered from 1\n"
    "                        as probe lists them (DIF channel 0 first half, second\n"
    "                        half, DIF channel 1, ...; a 12-bit pair counts two):\n"
    "                        e.g. 1,2 or 3-4 (default: all)\n"
    "  -s, --split           when the audio mode changes, go on in a new file:\n"
    "                        OUT-1.wav, OUT-2.wav, ... (without it, extract stops at\n"
    "                        the change: OUT holds the complete audio before it, and\n"
    "                        the exit status is 1)\n"
    "      --format NAME     read the frames as this profile (see dvmux probe --help)\n"
    "  -q, --quiet           no summary on stderr\n"
    "  -h, --help            show this help and exit\n"
    "\n"
    "A frame whose packs are missing inside the audio is written as silence of the\n"
    "count the stream's sequence calls for, and counted in the summary; a last\n"
    "frame cut short is left out.\n"
    "Exit status: 0 success, 1 failure (or a mode change without --split),\n"
    "2 usage error.\n";

// A format for libsndfile by the extension of the output's name.
int major_format_of(const std::string &path, bool &rf64_auto) {
    rf64_auto = false;
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "wav") {
        rf64_auto = true;
        return SF_FORMAT_RF64;
    }
    if (ext == "rf64") return SF_FORMAT_RF64;
    if (ext == "w64") return SF_FORMAT_W64;
    if (ext == "aif" || ext == "aiff") return SF_FORMAT_AIFF;
    if (ext == "flac") return SF_FORMAT_FLAC;
    if (ext == "caf") return SF_FORMAT_CAF;
    if (ext == "au" || ext == "snd") return SF_FORMAT_AU;
    return 0;
}

// One audio file, written by libsndfile through the writer of every output
// file (a temporary name renamed into place when complete; a FIFO or device
// written directly).
class AudioOut {
  public:
    AudioOut(const std::string &path, int major, bool rf64_auto, unsigned channels, uint32_t rate)
        : out_(path), channels_(channels) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate);
        info.channels = static_cast<int>(channels);
        info.format = major | SF_FORMAT_PCM_16;
        sf_ = sf_open_fd(out_.fd(), SFM_WRITE, &info, SF_FALSE);
        if (!sf_) {
            const std::string why = sf_strerror(nullptr);
            throw tool_error(path + ": cannot write this format" +
                             (out_.direct() ? " to a pipe or device (.au and .flac can be)" : "") +
                             ": " + why);
        }
        if (rf64_auto) sf_command(sf_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    AudioOut(const AudioOut &) = delete;
    AudioOut &operator=(const AudioOut &) = delete;
    ~AudioOut() {
        if (sf_) sf_close(sf_);
    }

    void write(const std::vector<int16_t> &pcm) {
        const sf_count_t frames = static_cast<sf_count_t>(pcm.size() / channels_);
        if (frames && sf_writef_short(sf_, pcm.data(), frames) != frames)
            throw tool_error(path() + ": cannot write the output: " + sf_strerror(sf_));
        samples_ += static_cast<uint64_t>(frames);
    }
    void finish() {
        const int rc = sf_close(sf_);
        sf_ = nullptr;
        if (rc != 0) throw tool_error(path() + ": cannot write the output: " + sf_error_number(rc));
        out_.commit();
    }
    uint64_t samples() const { return samples_; }
    const std::string &path() const { return out_.target(); }

  private:
    atomic_output out_;
    SNDFILE *sf_ = nullptr;
    unsigned channels_ = 1;
    uint64_t samples_ = 0;
};

std::string part_name(const std::string &out, unsigned part) {
    const size_t dot = out.rfind('.');
    return out.substr(0, dot) + "-" + std::to_string(part) + out.substr(dot);
}

// One output segment: a run of frames of one audio mode.
struct Segment {
    AudioMode mode;
    uint32_t rate = 0;
    bool locked = false;
    unsigned channels = 0;
    std::vector<uint32_t> counts;  // per-frame samples so far
    uint64_t first_frame = 0;
    uint64_t silent_frames = 0;

    // Samples of a frame that carries none: what the stream's sequence calls
    // for (the count of one period earlier in a locked 525/60 sequence), else
    // the count of the frame before, else the nominal count.
    uint32_t predicted(double frame_seconds) const {
        const size_t period = locked ? std::max(1u, locked_counts(mode.dsf, rate).length) : 1;
        if (counts.size() >= period) return counts[counts.size() - period];
        return static_cast<uint32_t>(rate * frame_seconds + 0.5);
    }
};

int extract(int argc, char **argv) {
    enum { FORMAT = 256 };
    const command_line cl = parse_command_line(argc, argv,
                                               {
                                                   {'o', 'o', "output", true},
                                                   {'c', 'c', "channels", true},
                                                   {'s', 's', "split", false},
                                                   {FORMAT, 0, "format", true},
                                                   {'q', 'q', "quiet", false},
                                               });
    if (cl.help) {
        std::fputs(kExtractHelp, stdout);
        return 0;
    }
    std::string out, channel_text;
    bool split = false, quiet = false;
    int format = 0;
    for (const given_option &g : cl.options) {
        switch (g.id) {
            case 'o':
                out = g.value;
                break;
            case 'c':
                channel_text = g.value;
                break;
            case 's':
                split = true;
                break;
            case FORMAT:
                format = video_format_value(g.value);
                break;
            case 'q':
                quiet = true;
                break;
        }
    }
    if (cl.operands.empty()) throw usage_error("no DV file given");
    no_more_operands(cl.operands, 1, "one DV file at a time");
    const std::string &in = cl.operands[0];
    std::vector<unsigned> chosen;
    bool rf64_auto = false;
    const int major = out.empty() ? 0 : major_format_of(out, rf64_auto);
    if (out.empty()) throw usage_error("no output file given (-o OUT)");
    if (!major)
        throw usage_error(
            "the output's extension names no audio format this command writes (.wav, .rf64, "
            ".w64, .aiff, .flac, .caf, .au)");
    if (!channel_text.empty() && !parse_channel_list(channel_text, chosen))
        throw usage_error("--channels takes a list such as 1,2 or 3-4, channels numbered from 1");

    install_signal_cleanup();
    DvAudioFile file;
    std::string error;
    if (!open_dv_audio(file, in, format, error)) throw tool_error(error);
    const double fsec = file.frame_seconds();

    std::vector<std::string> written;
    int status = 0;
    try {
        std::unique_ptr<AudioOut> sink;
        Segment seg;
        bool have_seg = false;
        unsigned part = 0;
        uint64_t leading_silent = 0, frames = 0;
        std::vector<std::string> notes;

        auto start_segment = [&](const StreamFrame &sf, const AudioMode &m) {
            seg = Segment{};
            seg.mode = m;
            seg.first_frame = sf.index;
            seg.channels = sf.audio.channel_count();
            for (const HalfMode &h : m.halves) {
                if (!h.channels) continue;
                if (seg.rate && h.rate != seg.rate) {
                    throw tool_error(in + ": frame " + std::to_string(sf.index) +
                                     " carries audio at two sample rates (" +
                                     std::to_string(seg.rate) + " and " + std::to_string(h.rate) +
                                     " Hz); one audio file cannot hold both");
                }
                seg.rate = h.rate;
                seg.locked = h.locked;
            }
            for (unsigned c : chosen) {
                if (c >= seg.channels) {
                    throw tool_error(in + ": --channels asks for channel " + std::to_string(c + 1) +
                                     ", but frame " + std::to_string(sf.index) + " carries " +
                                     std::to_string(seg.channels) + " channel" +
                                     (seg.channels == 1 ? "" : "s"));
                }
            }
            const unsigned out_channels =
                chosen.empty() ? seg.channels : static_cast<unsigned>(chosen.size());
            const std::string name = split ? part_name(out, ++part) : out;
            // .wav: plain WAV when the whole file surely stays below 4 GiB,
            // else RF64 (which turns into WAV if it stays small after all).
            int fmt = major;
            const uint64_t hint = file.frame_count_hint();
            const double bytes =
                static_cast<double>(hint) * (seg.rate * fsec + 50) * out_channels * 2;
            const bool small = hint && bytes < 4.0e9;
            if (rf64_auto && small) fmt = SF_FORMAT_WAV;
            sink =
                std::make_unique<AudioOut>(name, fmt, rf64_auto && !small, out_channels, seg.rate);
            have_seg = true;
        };
        auto write_frame = [&](const FrameAudio *fa, uint32_t n) {
            // Every channel of the segment: from its half when the frame
            // carries that half, else silence.
            std::vector<int16_t> all(size_t{n} * seg.channels, 0);
            size_t base = 0, hi = 0;
            if (fa) {
                for (const DifChannelAudio &dc : fa->dif_channels) {
                    for (const HalfAudio &h : dc.half) {
                        const unsigned want =
                            hi < seg.mode.halves.size() ? seg.mode.halves[hi].channels : 0;
                        if (want && h.channels == want) {
                            const uint32_t have =
                                std::min<uint32_t>(n, static_cast<uint32_t>(h.pcm.size() / want));
                            for (uint32_t i = 0; i < have; ++i) {
                                for (unsigned c = 0; c < want; ++c) {
                                    all[size_t{i} * seg.channels + base + c] =
                                        h.pcm[size_t{i} * want + c];
                                }
                            }
                        }
                        base += want;
                        ++hi;
                    }
                }
            }
            if (chosen.empty()) {
                sink->write(all);
            } else {
                std::vector<int16_t> pick(size_t{n} * chosen.size());
                for (uint32_t i = 0; i < n; ++i) {
                    for (size_t j = 0; j < chosen.size(); ++j) {
                        pick[i * chosen.size() + j] = all[size_t{i} * seg.channels + chosen[j]];
                    }
                }
                sink->write(pick);
            }
            seg.counts.push_back(n);
        };
        auto finish_segment = [&]() {
            sink->finish();
            written.push_back(
                sink->path() + ": " + std::to_string(seg.counts.size()) + " frames, " +
                std::to_string(sink->samples()) + " samples per channel (" +
                std::to_string(static_cast<double>(sink->samples()) / seg.rate).substr(0, 8) +
                " s) at " + std::to_string(seg.rate) + " Hz" +
                (seg.silent_frames ? ", " + std::to_string(seg.silent_frames) +
                                         (seg.silent_frames == 1 ? " frame" : " frames") +
                                         " without audio written as silence"
                                   : ""));
            sink.reset();
            have_seg = false;
        };

        StreamFrame sf;
        while (file.next(sf, error)) {
            if (sf.status == DVS_TRUNCATED) {
                // The stream's last frame, cut short: not a frame to play.
                notes.push_back(sf.problem + "; that frame is left out");
                break;
            }
            ++frames;
            const AudioMode m = audio_mode_of(sf.audio);
            const bool any = sf.audio.channel_count() > 0;
            if (!have_seg) {
                if (!any) {
                    ++leading_silent;
                    continue;
                }
                start_segment(sf, m);
                // Frames before the first audio: silence of the nominal count.
                for (uint64_t i = 0; i < leading_silent; ++i) {
                    write_frame(nullptr, seg.predicted(fsec));
                    ++seg.silent_frames;
                }
                leading_silent = 0;
            } else if (any && !mode_continues(m, seg.mode)) {
                const std::string change = in + ": the audio mode changes at frame " +
                                           std::to_string(sf.index) + " (byte offset " +
                                           std::to_string(sf.offset) + ") from " +
                                           seg.mode.describe() + " to " + m.describe();
                if (!split) {
                    finish_segment();
                    throw tool_error(change +
                                     "; the output holds the audio before it; use --split to write "
                                     "every part");
                }
                notes.push_back(change);
                finish_segment();
                start_segment(sf, m);
            }
            if (any) {
                write_frame(&sf.audio, sf.audio.samples_per_channel());
            } else {
                write_frame(nullptr, seg.predicted(fsec));
                ++seg.silent_frames;
            }
        }
        if (!error.empty()) throw tool_error(error);
        if (!have_seg) {
            throw tool_error(in + ": no frame of the " + std::to_string(frames) +
                             " carries audio; nothing to extract");
        }
        finish_segment();
        if (!quiet) {
            for (const std::string &n : notes) say(n);
        }
    } catch (const tool_error &e) {
        // The parts written before a failure are complete files: say so
        // after the failure.
        say(e.what());
        status = 1;
    }
    if (!quiet)
        for (const std::string &w : written) say("wrote " + w);
    return status;
}

}  // namespace

int dvtool::cmd_extract(int argc, char **argv) {
    return run_subcommand("extract", [&] { return extract(argc, argv); });
}
