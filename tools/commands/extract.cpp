// dvmux extract: the audio of DV files as audio files, written through
// libsndfile with the exact per-frame sample counts of the stream; error
// codes concealed, kept or muted; optionally resampled into one continuous
// file; with MD5 checksums of the PCM, per part and per frame.
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/duration.h"
#include "cli/frame_runs.h"
#include "cli/options.h"
#include "cli/tool_error.h"
#include "commands/commands.h"
#include "container/video_frames.h"
#include "dv/dv_file_audio.h"
#include "dv/error_conceal.h"
#include "dvmux.h"
#include "output/md5.h"
#include "output/output_file.h"
#include "output/text_output.h"

namespace dvtool {

namespace {

const char kExtractHelp[] =
    "Usage: dvmux extract [OPTION]... FILE.dv -o OUT\n"
    "  or:  dvmux extract [OPTION]... FILE.dv... --output-dir DIR\n"
    "Write the audio of DV files into audio files, at the file's sample rate, with\n"
    "exactly the samples every frame carries. 12-bit nonlinear samples are expanded\n"
    "to 16 bits. FILE '-' reads standard input; FILE may also be an AVI, QuickTime\n"
    "or Matroska file with a DV track.\n"
    "\n"
    "  -o, --output OUT      the file to write; its extension picks the format:\n"
    "                        .wav (RF64 for 4 GiB and more), .rf64, .w64, .aif/.aiff\n"
    "                        (under 4 GiB), .flac, .caf, .au; 16-bit samples. '-':\n"
    "                        standard output, as Sun/NeXT .au, which a pipe can\n"
    "                        carry; so is a device (/dev/null, for the checksums\n"
    "                        alone: --framemd5 - -o /dev/null)\n"
    "  -d, --output-dir DIR  one file per input in DIR, named after the input with\n"
    "                        its extension replaced by --type's\n"
    "  -t, --type EXT        the format for --output-dir (default: wav)\n"
    "  -c, --channels LIST   the channels to write, in this order, numbered from 1\n"
    "                        as probe lists them (DIF channel 0 first half, second\n"
    "                        half, DIF channel 1, ...; a 12-bit pair counts two):\n"
    "                        e.g. 1,2 or 3-4 (default: all)\n"
    "  -e, --errors MODE     samples holding the error code (0x8000, 0x800 at 12\n"
    "                        bits): conceal (default: interpolate between the good\n"
    "                        samples around them, as decks do; runs longer than\n"
    "                        10 ms are muted), keep (write them as they are), or\n"
    "                        mute (write zeros)\n"
    "  -s, --split           when the audio settings change, go on in a new file:\n"
    "                        OUT-1.wav, OUT-2.wav, ... (without it or --rate,\n"
    "                        extract stops at the change with exit status 1 and\n"
    "                        writes no OUT; a file already there is left as it was)\n"
    "  -r, --rate HZ         one continuous file at HZ across changes of settings:\n"
    "                        every part resampled (libsoxr) unless already at HZ,\n"
    "                        with the channels of the widest part (narrower parts\n"
    "                        padded with silence); kept on the video's clock: a\n"
    "                        part short of its frames' duration is filled out with\n"
    "                        silence, said where and how much in the summary\n"
    "      --md5 FILE        write the MD5 of every output file's PCM (16-bit\n"
    "                        little-endian, interleaved) to FILE ('-': standard\n"
    "                        output), one line per file\n"
    "      --framemd5 FILE   write the MD5 of every frame's PCM to FILE ('-':\n"
    "                        standard output), in the text format of FFmpeg's\n"
    "                        framemd5 muxer, to compare line for line with\n"
    "                        ffmpeg -i F.dv -map 0:a:0 -c:a pcm_s16le -f framemd5 -\n"
    "      --format NAME     read the frames as this profile (see dvmux probe --help)\n"
    "  -q, --quiet           no progress line, notes or summary on stderr (errors\n"
    "                        only)\n"
    "  -h, --help            show this help and exit\n"
    "\n"
    "A half whose source packs are lost while its audio blocks are there is read\n"
    "with the settings of the rest of its frame, or, where the whole frame lost\n"
    "them, of the same half in the frames either side when they agree (the count\n"
    "from the locked sequence); the summary names those channels and frames.\n"
    "A frame whose packs are missing inside the audio and cannot be read so is\n"
    "written as silence of the count the stream's sequence calls for, and counted\n"
    "in the summary (as are, named, the channels of a half whose packs are missing\n"
    "while others carry audio, and apart, those of a half whose packs say it\n"
    "carries nothing there); a last frame cut short is left out (but for the\n"
    "whole first picture of a 720-line pair: its audio is written, the channels of\n"
    "the missing picture silent).\n"
    "The summary counts the frames whose audio is damaged, by the names probe gives\n"
    "its findings (error_code_samples, missing_source_pack, ...).\n"
    "Exit status: 0 success, 1 failure (or a change of settings without --split\n"
    "or --rate; with several inputs, the others are still extracted), 2 usage\n"
    "error.\n";

struct ExtractOptions {
    std::vector<std::string> inputs;
    std::string output, output_dir, type = "wav", md5, framemd5;
    std::vector<unsigned> channels;  // 0-based; empty: all
    ErrorHandling errors = ErrorHandling::conceal;
    bool split = false, quiet = false;
    uint32_t rate = 0;  // 0: the file's own
    int video_format = 0;
};

// An existing character device (/dev/null), which takes any bytes front to
// back: under a name without an audio file's extension, the .au stream.
bool is_device(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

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

std::string part_name(const std::string &out, unsigned part) {
    const size_t dot = out.rfind('.');
    return out.substr(0, dot) + "-" + std::to_string(part) + out.substr(dot);
}

std::string base_name(const std::string &path) {
    if (path == "-") return "stdin";
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// AIFF gives its sizes in 32 bits (FORM and SSND chunks): the sample bytes
// it can hold, less room for its header. libsndfile writes a longer file
// without a word, whose sizes wrap around (readers see a few seconds).
constexpr uint64_t kAiffMaxSampleBytes = 0xFFFFFFFFull - 4096;

// The sentence for audio that AIFF cannot hold; `what` says how long it is.
std::string aiff_too_long(const std::string &path, const std::string &what) {
    return path + ": AIFF holds at most 4 GiB of samples, and " + what +
           "; write .wav (RF64 from 4 GiB), .w64, .caf or .flac";
}

// An audio file written through libsndfile: into the descriptor of an
// output that appears only when complete, or onto standard output.
// libsndfile's words for the last failure of sf (nullptr: of the last
// open); a failure of the system's (a full disk, a closed pipe) in the
// words the other writers use, from err, the errno it left.
std::string sndfile_failure(SNDFILE *sf, int err) {
    const std::string text = sf_strerror(sf);
    if (sf_error(sf) == SF_ERR_SYSTEM && err && text.find(std::strerror(err)) != std::string::npos)
        return errno_text(err);
    // The FLAC encoder's own words for a write the system refused name a
    // fault of its own ("initialization of the flac decoder").
    if (err == ENOSPC || err == EDQUOT || err == EIO || err == EFBIG) return errno_text(err);
    return text;
}

constexpr const char *kNotToAPipe =
    "cannot write this format to a pipe or device (.au and .flac can be)";

class AudioOut {
  public:
    AudioOut(std::string path, int major, bool rf64_auto, unsigned channels, uint32_t rate)
        : path_(std::move(path)), channels_(channels), aiff_(major == SF_FORMAT_AIFF) {
        int fd = STDOUT_FILENO;
        // A FIFO takes only the formats written front to back: refused before
        // it is opened, which waits for a reader that would get nothing.
        struct stat st;
        if (path_ != "-" && major != SF_FORMAT_AU && major != SF_FORMAT_FLAC &&
            stat(path_.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
            throw tool_error(path_ + ": " + kNotToAPipe +
                             ": its header is completed at the end, which a pipe cannot take");
        if (path_ != "-") {
            file_ = std::make_unique<atomic_output>(path_);
            fd = file_->fd();
        }
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate);
        info.channels = static_cast<int>(channels);
        info.format = major | SF_FORMAT_PCM_16;
        sf_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
        if (!sf_) {
            const int err = errno;
            // The header could not be written (a full disk), whatever the format.
            if (sf_error(nullptr) == SF_ERR_SYSTEM)
                throw tool_error(output_name(path_) +
                                 ": cannot write: " + sndfile_failure(nullptr, err));
            const bool stream = !file_ || file_->direct();
            throw tool_error(output_name(path_) + ": " +
                             (stream ? kNotToAPipe : "cannot write this format") + ": " +
                             sf_strerror(nullptr));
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
        if (frames && sf_writef_short(sf_, pcm.data(), frames) != frames) {
            const int err = errno;
            throw tool_error(output_name(path_) + ": writing failed: " + sndfile_failure(sf_, err));
        }
        samples_ += static_cast<uint64_t>(frames);
        if (aiff_ && samples_ * channels_ * 2 > kAiffMaxSampleBytes)
            throw tool_error(aiff_too_long(path_, "the audio runs past that after " +
                                                      std::to_string(samples_) +
                                                      " samples per channel"));
    }
    void finish() {
        const int rc = sf_close(sf_);
        sf_ = nullptr;
        if (rc != 0)
            throw tool_error(output_name(path_) + ": writing failed while closing the file");
        if (file_) file_->commit();
    }
    uint64_t samples() const { return samples_; }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    std::unique_ptr<atomic_output> file_;
    SNDFILE *sf_ = nullptr;
    unsigned channels_;
    bool aiff_;
    uint64_t samples_ = 0;
};

// libsoxr from one rate to another, interleaved 16-bit.
class Resampler {
  public:
    Resampler(uint32_t from, uint32_t to, unsigned channels) : channels_(channels) {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_ = soxr_create(from, to, channels, &err, &io, &q, nullptr);
        if (!soxr_ || err) throw tool_error(std::string("the resampler failed: ") + err);
        ratio_ = double(to) / double(from);
    }
    ~Resampler() { soxr_delete(soxr_); }
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    // Resamples in (nullptr: drains what is left) into out.
    void run(const std::vector<int16_t> *in, std::vector<int16_t> &out) {
        out.clear();
        const size_t n = in ? in->size() / channels_ : 0;
        size_t done_in = 0;
        for (;;) {
            const size_t room = static_cast<size_t>(double(n - done_in) * ratio_) + 256;
            const size_t have = out.size();
            out.resize(have + room * channels_);
            size_t idone = 0, odone = 0;
            const soxr_error_t err =
                in ? soxr_process(soxr_, in->data() + done_in * channels_, n - done_in, &idone,
                                  out.data() + have, room, &odone)
                   : soxr_process(soxr_, nullptr, 0, nullptr, out.data() + have, room, &odone);
            if (err) throw tool_error(std::string("the resampler failed: ") + err);
            out.resize(have + odone * channels_);
            done_in += idone;
            if (in ? done_in >= n && odone < room : odone == 0) break;
        }
    }

  private:
    soxr_t soxr_ = nullptr;
    unsigned channels_;
    double ratio_ = 1;
};

// Findings that say a frame's audio is damaged, by probe's names: blocks
// missing, misplaced or out of place; samples a deck could not read, or
// concealed by holding a value; packs lost or garbled. Not counted here:
// the settings a writer chose (lock mode, 50/60 flag, AUDIO MODE, TF1 with
// packs), and a frame without audio or cut short, which the summary states
// on their own.
bool damages_audio(Fault f) {
    switch (f) {
        case Fault::not_header_block:
        case Fault::duplicate_dif_channel:
        case Fault::block_id_mismatch:
        case Fault::frame_layout:
        case Fault::missing_source_pack:
        case Fault::source_pack_differs:
        case Fault::halves_disagree:
        case Fault::reserved_sample_rate:
        case Fault::unsupported_quantisation:
        case Fault::unsupported_mode:
        case Fault::af_size_out_of_range:
        case Fault::locked_sequence_broken:
        case Fault::tf1_audio_without_packs:
        case Fault::error_code_samples:
        case Fault::repeated_value_block:
            return true;
        default:
            return false;
    }
}

// The frames with damaged audio, per finding, for the summary.
struct DamagedFrames {
    std::map<Fault, FrameRuns> by_fault;
    FrameRuns all;
    void add(const StreamFrame &sf) {
        bool any = false;
        for (const Finding &f : sf.audio.findings) {
            if (!damages_audio(f.fault)) continue;
            by_fault[f.fault].add(sf.index, 1);
            any = true;
        }
        if (any) all.add(sf.index, 1);
    }
    // "3 frames had damaged audio: error_code_samples (frames 10-11,40), ..."
    std::string text() const {
        std::string s = std::to_string(all.frames) + (all.frames == 1 ? " frame" : " frames") +
                        " had damaged audio:";
        const char *sep = " ";
        for (const auto &[fault, runs] : by_fault) {
            s += sep + std::string(fault_name(fault)) + " (frame" +
                 (runs.frames == 1 ? " " : "s ") + runs.text() + ")";
            sep = ", ";
        }
        return s + "; dvmux probe places each";
    }
};

// The settings of a run of frames that one output part holds.
struct Part {
    AudioMode mode;
    uint32_t rate = 0;
    bool locked = false;
    unsigned channels = 0;              // of the frames
    std::vector<int16_t> error_values;  // per channel of the frames
    std::deque<uint32_t> counts;        // the last period of per-frame counts
    uint64_t frames = 0;

    // Samples of a frame that carries none: what the stream's sequence calls
    // for (the count of one period earlier in a locked 525/60 sequence), else
    // the count of the frame before, else the nominal count.
    uint32_t predicted(double frame_seconds) const {
        const size_t period = locked ? std::max(1u, locked_counts(mode.dsf, rate).length) : 1;
        if (counts.size() >= period) return counts[counts.size() - period];
        return static_cast<uint32_t>(rate * frame_seconds + 0.5);
    }
    void count(uint32_t n) {
        counts.push_back(n);
        if (counts.size() > 15) counts.pop_front();
        ++frames;
    }
};

Part part_of(const std::string &in, const StreamFrame &sf, const AudioMode &m) {
    Part p;
    p.mode = m;
    p.channels = sf.audio.channel_count();
    for (const HalfMode &h : m.halves) {
        if (!h.channels) continue;
        if (p.rate && h.rate != p.rate) {
            throw tool_error(in + ": frame " + std::to_string(sf.index) +
                             " carries audio at two sample rates (" + std::to_string(p.rate) +
                             " and " + std::to_string(h.rate) + " Hz); one audio file cannot " +
                             "hold both");
        }
        p.rate = h.rate;
        p.locked = h.locked;
        const int16_t err = h.bits == 12 ? expand_nonlinear12(0x800) : int16_t{-32768};
        for (unsigned c = 0; c < h.channels; ++c) p.error_values.push_back(err);
    }
    return p;
}

// Every channel of the part for one frame: from its half when the frame
// carries that half, else silence.
// `silent`: the channels (numbered from 1) of a frame with audio that got
// silence for some or all of its samples, their half being absent from the
// frame (its packs lost) or short of the frame's count.
// `none`: those whose half says it carries nothing in the frame, as a
// recording with fewer channels writes it: AUDIO MODE 0xF in its source
// packs, or no AAUX pack in a DIF channel whose TF1 says it has no audio.
// `recovered`: by where their settings came from, the channels (numbered
// from 1) read from a half that lost its source packs.
std::vector<int16_t> frame_samples(const Part &p, const FrameAudio *fa, uint32_t n,
                                   std::set<unsigned> &silent, std::set<unsigned> &none,
                                   std::map<std::string, std::set<unsigned>> &recovered) {
    std::vector<int16_t> all(size_t{n} * p.channels, 0);
    if (!fa) return all;
    size_t base = 0, hi = 0;
    auto mark = [&](std::set<unsigned> &set, unsigned want) {
        for (unsigned c = 0; c < want; ++c) set.insert(static_cast<unsigned>(base + c + 1));
    };
    auto lost = [&](unsigned want) { mark(silent, want); };
    for (const DifChannelAudio &dc : fa->dif_channels) {
        for (const HalfAudio &h : dc.half) {
            const unsigned want = hi < p.mode.halves.size() ? p.mode.halves[hi].channels : 0;
            if (want && h.channels == want) {
                const uint32_t have =
                    std::min<uint32_t>(n, static_cast<uint32_t>(h.pcm.size() / want));
                for (uint32_t i = 0; i < have; ++i) {
                    for (unsigned c = 0; c < want; ++c) {
                        all[size_t{i} * p.channels + base + c] = h.pcm[size_t{i} * want + c];
                    }
                }
                if (have < n) lost(want);
                if (h.settings_from != SettingsFrom::own)
                    for (unsigned c = 0; c < want; ++c)
                        recovered[settings_origin(dc, h)].insert(
                            static_cast<unsigned>(base + c + 1));
            } else if (want) {
                const bool carries_none = h.source_packs ? h.source.audio_mode == 0xF
                                                         : dc.tf1_no_audio && !h.control_packs;
                mark(carries_none ? none : silent, want);
            }
            base += want;
            ++hi;
        }
    }
    for (; hi < p.mode.halves.size(); base += p.mode.halves[hi++].channels)
        lost(p.mode.halves[hi].channels);
    return all;
}

// Channels first-to-last of `from` (width `in`) into `width` channels:
// the chosen ones (indexes into from's channels) or all, padded with
// silence for channels the part does not have.
std::vector<int16_t> pick(const std::vector<int16_t> &from, unsigned in,
                          const std::vector<unsigned> &chosen, unsigned width) {
    const size_t n = in ? from.size() / in : 0;
    std::vector<int16_t> out(n * width, 0);
    for (size_t i = 0; i < n; ++i) {
        for (unsigned j = 0; j < width; ++j) {
            const unsigned c = chosen.empty() ? j : chosen[j];
            if (c < in) out[i * width + j] = from[i * in + c];
        }
    }
    return out;
}

const char *layout_name_of(unsigned channels) {
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : nullptr;
}

// The frame checksums, in the text of FFmpeg's framemd5 muxer: a header of
// comments, then per packet (here per DV frame) the stream, dts and pts and
// duration in samples, the size in bytes, and the MD5 of the s16le PCM.
class FrameMd5 {
  public:
    explicit FrameMd5(const std::string &target) : out_(target) {}
    void start(unsigned stream, uint32_t rate, unsigned channels) {
        std::string h;
        if (stream == 0) {
            h += "#format: frame checksums\n#version: 2\n#hash: MD5\n";
            h += "#software: dvmux " + std::to_string(DVMUX_VERSION_MAJOR) + "." +
                 std::to_string(DVMUX_VERSION_MINOR) + "." + std::to_string(DVMUX_VERSION_PATCH) +
                 "\n";
        }
        const std::string k = std::to_string(stream);
        h += "#tb " + k + ": 1/" + std::to_string(rate) + "\n#media_type " + k + ": audio\n";
        h += "#codec_id " + k + ": pcm_s16le\n#sample_rate " + k + ": " + std::to_string(rate) +
             "\n";
        const char *layout = layout_name_of(channels);
        h += "#channel_layout_name " + k + ": " +
             (layout ? std::string(layout) : std::to_string(channels) + " channels") + "\n";
        if (stream == 0) h += "#stream#, dts,        pts, duration,     size, hash\n";
        out_.write(h);
        stream_ = stream;
        pts_ = 0;
    }
    void frame(const std::vector<int16_t> &pcm, unsigned channels) {
        const size_t n = channels ? pcm.size() / channels : 0;
        if (!n) return;
        const std::vector<uint8_t> bytes = le_bytes(pcm);
        md5_.update(bytes.data(), bytes.size());
        char line[160];
        std::snprintf(line, sizeof line, "%u, %10llu, %10llu, %8zu, %8zu, %s\n", stream_,
                      static_cast<unsigned long long>(pts_), static_cast<unsigned long long>(pts_),
                      n, bytes.size(), md5_.hex().c_str());
        out_.write(line);
        pts_ += n;
    }
    void commit() { out_.commit(); }

    static std::vector<uint8_t> le_bytes(const std::vector<int16_t> &pcm) {
        std::vector<uint8_t> b(pcm.size() * 2);
        for (size_t i = 0; i < pcm.size(); ++i) {
            const auto u = static_cast<uint16_t>(pcm[i]);
            b[2 * i] = static_cast<uint8_t>(u & 0xFF);
            b[2 * i + 1] = static_cast<uint8_t>(u >> 8);
        }
        return b;
    }

  private:
    text_output out_;
    Md5 md5_;
    unsigned stream_ = 0;
    uint64_t pts_ = 0;
};

// The widest channel count and the rate of the file's parts, read from the
// packs alone (a first pass, for --rate).
unsigned widest_channels(const std::string &in, int video_format) {
    DvAudioFile file;
    std::string error;
    if (!open_dv_audio(file, in, video_format, error)) throw tool_error(error);
    unsigned widest = 0;
    StreamFrame sf;
    while (file.next(sf, error, false)) widest = std::max(widest, sf.audio.channel_count());
    if (!error.empty()) throw tool_error(error);
    return widest;
}

// Extracts one input. The summary: `notes` on the stream, `wrote` on each
// output file and on the error codes handled.
void extract_one(const ExtractOptions &o, const std::string &in, const std::string &out,
                 text_output *md5_out, FrameMd5 *framemd5, std::vector<std::string> &notes,
                 std::vector<std::string> &wrote) {
    set_interrupt_note("");  // an earlier input's parts have been named
    bool rf64_auto = false;
    int major = out == "-" ? SF_FORMAT_AU : major_format_of(out, rf64_auto);
    if (!major) major = SF_FORMAT_AU;  // a device named without an audio extension
    const unsigned widest = o.rate && o.channels.empty() ? widest_channels(in, o.video_format) : 0;

    DvAudioFile file;
    std::string error;
    if (!open_dv_audio(file, in, o.video_format, error)) throw tool_error(error);
    const double fsec = file.frame_seconds();
    // Frames per second as the file is cut into frames.
    const dvs_profile &prof = file.profile();
    rate_fraction frame_rate{prof.dsf ? 25u : 30000u, prof.dsf ? 1u : 1001u};
    if (file.video_format() == 5 && prof.dif_channels <= 2) frame_rate.num *= 2;

    std::unique_ptr<AudioOut> sink;
    std::unique_ptr<ErrorConcealer> concealer;
    std::unique_ptr<Resampler> resampler;
    Md5 md5;
    Part part;
    bool have_part = false;
    unsigned part_number = 0, out_channels = 0;
    uint64_t leading_silent = 0, frames = 0, silent_in_output = 0;
    std::deque<uint64_t> held;  // frame numbers inside the concealer
    FrameRuns concealed, muted;
    DamagedFrames damaged;
    uint64_t first_frame_of_output = 0;
    unsigned widest_seen = 0;  // channels of the widest part read so far
    // With --rate, for the summary: the frames of each part rate resampled,
    // and those of each set of output channels a narrower part leaves silent.
    // Each in the order first met.
    std::vector<std::pair<uint32_t, FrameRuns>> resampled;
    std::vector<std::pair<std::string, FrameRuns>> padded;
    // The frames in which channels of a frame with audio got silence, their
    // half lost (no source pack) or short, for each set of such channels.
    std::vector<std::pair<std::string, FrameRuns>> lost;
    // Likewise the channels read from a half that lost its source packs,
    // with the words for where its settings came from.
    std::vector<std::pair<std::pair<std::string, std::string>, FrameRuns>> read_with;
    auto runs_of = [](auto &list, const auto &key) -> FrameRuns & {
        for (auto &[k, runs] : list)
            if (k == key) return runs;
        return list.emplace_back(key, FrameRuns{}).second;
    };
    std::string silent_channels;  // of the current part, e.g. "3-4"
    progress_line progress(!o.quiet, file.frame_count_hint());

    // The channels the output has: the chosen ones, or all of the part (with
    // --rate: of the widest part).
    auto width_of = [&](const Part &p) {
        return !o.channels.empty() ? static_cast<unsigned>(o.channels.size())
               : o.rate            ? widest
                                   : p.channels;
    };
    uint64_t output_frames = 0;  // frames whose audio the output holds
    // Samples into the output and its checksums.
    auto write_out = [&](const std::vector<int16_t> &pcm) {
        if (framemd5) framemd5->frame(pcm, out_channels);
        if (md5_out) {
            const std::vector<uint8_t> b = FrameMd5::le_bytes(pcm);
            md5.update(b.data(), b.size());
        }
        sink->write(pcm);
    };
    auto emit = [&](std::vector<int16_t> samples, uint64_t frame) {
        concealed.add(frame, concealer->concealed());
        muted.add(frame, concealer->muted());
        // All channels as they are: no copy to pick them.
        std::vector<int16_t> chosen = o.channels.empty() && out_channels == part.channels
                                          ? std::move(samples)
                                          : pick(samples, part.channels, o.channels, out_channels);
        if (resampler) {
            std::vector<int16_t> r;
            resampler->run(&chosen, r);
            chosen.swap(r);
        }
        write_out(chosen);
    };
    auto drain = [&]() {
        // The concealer's last frame, then the resampler's tail.
        std::vector<int16_t> last;
        if (concealer && concealer->flush(last)) {
            emit(std::move(last), held.front());
            held.pop_front();
        }
        if (resampler) {
            std::vector<int16_t> tail;
            resampler->run(nullptr, tail);
            write_out(tail);
            resampler.reset();
        }
    };
    // With --rate, one file on the video's clock: where a part ends (at a
    // change, or at the end) the output should hold the whole samples of
    // the duration of the frames so far at the output rate. A part's own
    // samples may fall short of its frames' duration (each recording's
    // locked sequence starts again at a change; unlocked audio drifts), so
    // the shortfall is filled with silence there and said so; audio running
    // longer is never cut, and said so too.
    auto keep_to_video_clock = [&](const std::string &where, bool at_end) {
        if (!o.rate) return;
        drain();
        // Duration of the frames at the output rate, as a fraction /num.
        const uint64_t exact = output_frames * uint64_t{o.rate} * frame_rate.den;
        const uint64_t due = exact / frame_rate.num,
                       most = (exact + frame_rate.num - 1) / frame_rate.num;
        const uint64_t have = sink->samples();
        const std::string counts = ": the first " + frames_text(output_frames, frame_rate) +
                                   " last " + std::to_string(due) + " samples at " +
                                   std::to_string(o.rate) + " Hz, their audio " +
                                   std::to_string(have);
        if (have < due) {
            const uint64_t pad = due - have;
            write_out(std::vector<int16_t>(pad * out_channels, 0));
            notes.push_back(in + ": " + std::to_string(pad) + " sample" + (pad == 1 ? "" : "s") +
                            " of silence per channel added " + where +
                            " to keep the file on the video's clock" + counts);
        } else if (have > most) {
            notes.push_back(in + ": the audio " + where + " runs " + std::to_string(have - most) +
                            " sample" + (have - most == 1 ? "" : "s") + " over the video's clock" +
                            counts + "; none is dropped" +
                            (at_end ? "" : ", so the audio after it is that much late"));
        }
    };
    auto open_output = [&](const Part &p) {
        out_channels = width_of(p);
        const uint32_t rate = o.rate ? o.rate : p.rate;
        const std::string name = o.split ? part_name(out, ++part_number) : out;
        // .wav: plain WAV when the whole file surely stays below 4 GiB,
        // else RF64 (which turns into WAV if it stays small after all).
        int fmt = major;
        const uint64_t hint = file.frame_count_hint();
        const double bytes = static_cast<double>(hint) * (rate * fsec + 50) * out_channels * 2;
        const bool small = hint && bytes < 4.0e9;
        if (rf64_auto && small) fmt = SF_FORMAT_WAV;
        // AIFF that surely cannot hold one file of all the frames' audio
        // (the fewest samples a frame carries, 50 under its rate's share):
        // refused before anything is written.
        const double fewest = static_cast<double>(hint) * (rate * fsec - 50) * out_channels * 2;
        if (fmt == SF_FORMAT_AIFF && !o.split && fewest > double(kAiffMaxSampleBytes)) {
            char gib[32];
            std::snprintf(gib, sizeof gib, "%.1f GiB", fewest / 1073741824.0);
            throw tool_error(aiff_too_long(name, "the " + std::to_string(hint) + " frames of " +
                                                     in + " carry at least " + gib + " of them"));
        }
        sink = std::make_unique<AudioOut>(name, fmt, rf64_auto && !small, out_channels, rate);
        if (framemd5) framemd5->start(o.split ? part_number - 1 : 0, rate, out_channels);
    };
    // With --split, the parts written whole so far, which a signal leaves:
    // the note it prints names them, as their summary lines come only at
    // the end.
    std::string first_part;
    uint64_t first_part_frame = 0;
    auto close_output = [&](uint64_t last_frame) {
        drain();
        sink->finish();
        if (o.split) {
            const std::string name = output_name(sink->path());
            if (first_part.empty()) first_part = name, first_part_frame = first_frame_of_output;
            const bool one = first_part == name;
            set_interrupt_note(message_line(
                "interrupted; " + (one ? name : first_part + " to " + name) + " (frames " +
                std::to_string(first_part_frame) + "-" + std::to_string(last_frame) + ") " +
                (one ? "was written whole and is kept" : "were written whole and are kept")));
        }
        const uint32_t rate = o.rate ? o.rate : part.rate;
        const std::string digest = md5_out ? md5.hex() : "";
        std::string s = output_name(sink->path()) + ": frames " +
                        std::to_string(first_frame_of_output) + "-" + std::to_string(last_frame) +
                        ", " + samples_text(sink->samples(), rate, frame_rate) + " per channel, " +
                        std::to_string(out_channels) + " channel" + (out_channels == 1 ? "" : "s");
        if (silent_in_output) {
            s += ", " + std::to_string(silent_in_output) +
                 (silent_in_output == 1 ? " frame" : " frames") +
                 " without audio written as silence";
        }
        std::string from;
        for (const auto &[r, runs] : resampled)
            from +=
                (from.empty() ? "" : " and ") + std::to_string(r) + " Hz in frames " + runs.text();
        if (!from.empty()) s += ", resampled (libsoxr) from " + from;
        for (const auto &[chans, runs] : padded)
            s += ", " + chans + " silent in " + frames_word(runs) + runs.text() +
                 " (the stream carries fewer there)";
        for (const auto &[what, runs] : read_with)
            s += ", " +
                 read_without_packs_text(what.first, frames_word(runs) + runs.text(), what.second);
        for (const auto &[chans, runs] : lost)
            s += ", " + chans + " written as silence in " + frames_word(runs) + runs.text() +
                 " (unreadable there: no source pack and no settings to read them with, or fewer "
                 "samples than the frame's)";
        if (md5_out) {
            md5_out->write(digest + "  " + sink->path() + "  frames " +
                           std::to_string(first_frame_of_output) + "-" +
                           std::to_string(last_frame) + ", " + std::to_string(sink->samples()) +
                           " samples per channel, " + std::to_string(out_channels) + " channels, " +
                           std::to_string(rate) + " Hz, s16le PCM\n");
            s += ", PCM MD5 " + digest;
        }
        wrote.push_back(s);
        silent_in_output = 0;
        lost.clear();
        read_with.clear();
        sink.reset();
    };
    auto start_part = [&](const StreamFrame &sf, const AudioMode &m, bool new_output) {
        part = part_of(in, sf, m);
        widest_seen = std::max(widest_seen, part.channels);
        // With --rate a part narrower than a chosen channel gets silence
        // there (the channel is checked against every part at the end).
        for (unsigned c : o.channels) {
            if (!o.rate && c >= part.channels) {
                throw tool_error(in + ": --channels asks for channel " + std::to_string(c + 1) +
                                 ", but frame " + std::to_string(sf.index) + " carries " +
                                 std::to_string(part.channels) + " channel" +
                                 (part.channels == 1 ? "" : "s"));
            }
        }
        if (new_output) {
            first_frame_of_output = sf.index;
            open_output(part);
        }
        concealer = std::make_unique<ErrorConcealer>(o.errors, part.error_values, part.rate / 100);
        if (o.rate && part.rate != o.rate) {
            resampler = std::make_unique<Resampler>(part.rate, o.rate, out_channels);
        }
        // Named as the stream numbers them (and --channels takes them).
        std::set<unsigned> lacking;
        for (unsigned j = 0; j < out_channels; ++j) {
            const unsigned c = o.channels.empty() ? j : o.channels[j];
            if (c >= part.channels) lacking.insert(c + 1);
        }
        silent_channels = lacking.empty() ? "" : channels_text(lacking);
        have_part = true;
    };
    auto write_frame = [&](const FrameAudio *fa, uint32_t n, uint64_t index) {
        std::set<unsigned> silent, none;
        std::map<std::string, std::set<unsigned>> recovered;
        std::vector<int16_t> all = frame_samples(part, fa, n, silent, none, recovered);
        // Said of the channels the output holds.
        auto written_only = [&](std::set<unsigned> &chans) {
            if (!o.channels.empty())
                std::erase_if(chans, [&](unsigned c) {
                    return std::find(o.channels.begin(), o.channels.end(), c - 1) ==
                           o.channels.end();
                });
        };
        written_only(silent);
        written_only(none);
        if (!silent.empty()) runs_of(lost, channels_text(silent)).add(index, 1);
        if (!none.empty()) runs_of(padded, channels_text(none)).add(index, 1);
        for (auto &[origin, chans] : recovered) {
            written_only(chans);
            if (!chans.empty())
                runs_of(read_with, std::make_pair(channels_text(chans), origin)).add(index, 1);
        }
        part.count(n);
        ++output_frames;
        if (o.rate && part.rate != o.rate) runs_of(resampled, part.rate).add(index, 1);
        if (!silent_channels.empty()) runs_of(padded, silent_channels).add(index, 1);
        held.push_back(index);
        std::vector<int16_t> ready;
        if (concealer->push(std::move(all), ready)) {
            emit(std::move(ready), held.front());
            held.pop_front();
        }
    };

    StreamFrame sf;
    uint64_t last_index = 0;
    while (file.next(sf, error)) {
        if (sf.status == DVS_TRUNCATED) {
            // The stream's last frame, cut short: not a frame to play. But
            // a 720-line frame of four DIF channels is two pictures, and a
            // stream may end after the first: its DIF channels 0 and 1 are
            // whole, and their audio is written, the channels of DIF
            // channels 2 and 3 being silence for that period.
            const AudioMode m = audio_mode_of(sf.audio);
            const bool first_picture =
                have_part && file.video_format() == 5 && file.profile().dif_channels == 4 &&
                sf.audio.dif_channels.size() == 2 && sf.audio.dif_channels[0].number == 0 &&
                sf.audio.dif_channels[1].number == 1 && sf.audio.channel_count() > 0 &&
                sf.audio.bytes_read == file.profile().frame_size / 2 &&
                mode_continues(m, part.mode);
            if (!first_picture) {
                notes.push_back(sf.problem + "; that frame is left out");
                break;
            }
            unsigned whole = 0;
            for (size_t h = 0; h < 4 && h < part.mode.halves.size(); ++h)
                whole += part.mode.halves[h].channels;
            const uint32_t n = sf.audio.samples_per_channel();
            std::string text = sf.problem +
                               ", the first of its two pictures whole: its audio is "
                               "written";
            if (whole < part.channels)
                text += ", and channel" + std::string(part.channels - whole > 1 ? "s " : " ") +
                        std::to_string(whole + 1) +
                        (part.channels - whole > 1 ? "-" + std::to_string(part.channels) : "") +
                        " (DIF channels 2 and 3, in the picture that is missing) are " +
                        std::to_string(n) + " samples of silence there";
            notes.push_back(text);
            ++frames;
            write_frame(&sf.audio, n, sf.index);
            last_index = sf.index;
            break;
        }
        ++frames;
        progress.update(frames);
        damaged.add(sf);
        const AudioMode m = audio_mode_of(sf.audio);
        const bool any = sf.audio.channel_count() > 0;
        if (!have_part) {
            if (!any) {
                ++leading_silent;
                continue;
            }
            start_part(sf, m, true);
            first_frame_of_output = sf.index - leading_silent;
            // Frames before the first audio: silence of their duration at
            // the part's rate, in whole samples that add up as the video's
            // clock runs (1601 and 1602 at 525/60, 48 kHz: 8008 in five
            // frames), so the audio after them is not late by a rounding.
            const uint64_t per = uint64_t{part.rate} * frame_rate.den;
            for (uint64_t i = 0; i < leading_silent; ++i) {
                const uint64_t n = (i + 1) * per / frame_rate.num - i * per / frame_rate.num;
                write_frame(nullptr, static_cast<uint32_t>(n), sf.index - leading_silent + i);
                ++silent_in_output;
            }
            leading_silent = 0;
        } else if (any && !mode_continues(m, part.mode)) {
            const std::string change = in + ": the audio mode changes at frame " +
                                       std::to_string(sf.index) + " (byte offset " +
                                       std::to_string(sf.offset) + ") from " +
                                       part.mode.describe() + " to " + m.describe();
            if (!o.split && !o.rate) {
                // One file holds one mode: the output is not committed, so
                // the temporary file goes and a file already at the path
                // stays as it was. On standard output the audio before the
                // change has gone out already.
                const std::string target = sink->path();
                sink.reset();
                throw tool_error(change + "; " +
                                 (target == "-" ? "standard output got only the audio before it"
                                                : target + " was not written") +
                                 "; use --split to write every part, or --rate to resample "
                                 "them into one file");
            }
            notes.push_back(change);
            if (o.split) {
                close_output(last_index);
                start_part(sf, m, true);
            } else {
                keep_to_video_clock("before frame " + std::to_string(sf.index) + " (byte offset " +
                                        std::to_string(sf.offset) + ")",
                                    false);
                start_part(sf, m, false);
            }
        }
        if (any) {
            write_frame(&sf.audio, sf.audio.samples_per_channel(), sf.index);
        } else {
            write_frame(nullptr, part.predicted(fsec), sf.index);
            ++silent_in_output;
        }
        last_index = sf.index;
    }
    progress.finish();
    if (!error.empty()) throw tool_error(error);
    if (!have_part) {
        throw tool_error(in + ": no frame of the " + std::to_string(frames) +
                         " carries audio; nothing to extract");
    }
    // --rate pads a part narrower than a chosen channel with silence, but a
    // channel no part carries is a slip (--channels 7 for 1), not a
    // channel of silence to deliver as if it had been read.
    for (unsigned c : o.channels) {
        if (c < widest_seen) continue;
        const std::string target = sink->path();
        sink.reset();
        throw tool_error(
            in + ": --channels asks for channel " + std::to_string(c + 1) +
            ", but no frame carries more than " + std::to_string(widest_seen) + " channel" +
            (widest_seen == 1 ? "" : "s") + "; " +
            (target == "-" ? "standard output got it as silence" : target + " was not written"));
    }
    keep_to_video_clock("at the end", true);
    close_output(last_index);
    if (damaged.all.frames) wrote.push_back(in + ": " + damaged.text());
    if (concealed.samples || muted.samples) {
        std::string s = in + ": ";
        if (concealed.samples) {
            s += std::to_string(concealed.samples) +
                 " error-code samples concealed by interpolation in frames " + concealed.text();
        }
        if (muted.samples) {
            s += std::string(concealed.samples ? "; " : "") + std::to_string(muted.samples) +
                 (o.errors == ErrorHandling::mute
                      ? " error-code samples muted in frames "
                      : " error-code samples muted (runs longer than 10 ms) in frames ") +
                 muted.text();
        }
        wrote.push_back(s);
    }
}

ExtractOptions parse(int argc, char **argv) {
    enum { MD5 = 256, FRAMEMD5, FORMAT };
    const command_line cl = parse_command_line(argc, argv,
                                               {
                                                   {'o', 'o', "output", true},
                                                   {'d', 'd', "output-dir", true},
                                                   {'t', 't', "type", true},
                                                   {'c', 'c', "channels", true},
                                                   {'e', 'e', "errors", true},
                                                   {'s', 's', "split", false},
                                                   {'r', 'r', "rate", true},
                                                   {MD5, 0, "md5", true},
                                                   {FRAMEMD5, 0, "framemd5", true},
                                                   {FORMAT, 0, "format", true},
                                                   {'q', 'q', "quiet", false},
                                               });
    if (cl.help) {
        std::fputs(kExtractHelp, stdout);
        std::exit(0);
    }
    ExtractOptions o;
    std::string channel_text;
    for (const given_option &g : cl.options) {
        switch (g.id) {
            case 'o':
                o.output = g.value;
                break;
            case 'd':
                o.output_dir = g.value;
                break;
            case 't':
                o.type = g.value;
                break;
            case 'c':
                channel_text = g.value;
                break;
            case 'e':
                if (g.value == "conceal") {
                    o.errors = ErrorHandling::conceal;
                } else if (g.value == "keep") {
                    o.errors = ErrorHandling::keep;
                } else if (g.value == "mute") {
                    o.errors = ErrorHandling::mute;
                } else {
                    throw usage_error("--errors takes conceal, keep or mute, not '" + g.value +
                                      "'");
                }
                break;
            case 's':
                o.split = true;
                break;
            case 'r':
                o.rate = static_cast<uint32_t>(number_value("rate", g.value, 1000, 384000));
                break;
            case MD5:
                o.md5 = g.value;
                break;
            case FRAMEMD5:
                o.framemd5 = g.value;
                break;
            case FORMAT:
                o.video_format = video_format_value(g.value);
                break;
            case 'q':
                o.quiet = true;
                break;
            default:
                break;
        }
    }
    o.inputs = cl.operands;
    bool rf64 = false;
    if (o.inputs.empty()) throw usage_error("no DV file given");
    if (!o.output.empty() && !o.output_dir.empty()) {
        throw usage_error("-o and --output-dir exclude each other");
    }
    if (o.output.empty() && o.output_dir.empty()) {
        throw usage_error(
            "no output given (-o OUT, or --output-dir DIR; -o /dev/null for the checksums "
            "alone)");
    }
    if (o.inputs.size() > 1 && o.output_dir.empty()) {
        throw usage_error("several inputs need --output-dir DIR (one output file each)");
    }
    if (o.output == "/dev/stdout") o.output = "-";
    if (!o.output.empty() && o.output != "-" && !major_format_of(o.output, rf64) &&
        !is_device(o.output)) {
        throw usage_error(
            "the output's extension names no audio format this command writes (.wav, .rf64, "
            ".w64, .aiff, .flac, .caf, .au)");
    }
    if (!o.output_dir.empty()) {
        if (!major_format_of("x." + o.type, rf64)) {
            throw usage_error(
                "--type names no audio format this command writes (wav, rf64, w64, "
                "aiff, flac, caf, au)");
        }
        require_output_dir(o.output_dir);
    }
    if (o.output == "-" && o.split) {
        throw usage_error("--split writes several files; standard output takes one");
    }
    if (o.split && is_device(o.output)) {
        throw usage_error("--split writes several files; the device " + o.output + " takes one");
    }
    if (o.split && o.rate) throw usage_error("--split and --rate exclude each other");
    const bool stdout_audio = o.output == "-";
    if (stdout_audio && (o.md5 == "-" || o.framemd5 == "-")) {
        throw usage_error("the audio goes to standard output; write the checksums to a file");
    }
    if (o.md5 == "-" && o.framemd5 == "-") {
        throw usage_error("--md5 and --framemd5 cannot both go to standard output");
    }
    if (!o.framemd5.empty() && o.inputs.size() > 1) {
        throw usage_error("--framemd5 holds the frames of one input");
    }
    if (o.rate && o.channels.empty() && channel_text.empty()) {
        for (const std::string &in : o.inputs) {
            if (in == "-") {
                throw usage_error(
                    "--rate on standard input needs --channels (the widest part cannot be "
                    "known before the end)");
            }
        }
    }
    if (!channel_text.empty() && !parse_channel_list(channel_text, o.channels)) {
        throw usage_error("--channels takes a list such as 1,2 or 3-4, channels numbered from 1");
    }
    return o;
}

std::string output_for(const ExtractOptions &o, const std::string &in) {
    if (o.output_dir.empty()) return o.output;
    std::string base = base_name(in);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    return o.output_dir + "/" + base + "." + o.type;
}

}  // namespace

int cmd_extract(int argc, char **argv) {
    return run_subcommand("extract", [&] {
        const ExtractOptions o = parse(argc, argv);
        std::set<std::string> outputs;
        for (const std::string &in : o.inputs) {
            if (!outputs.insert(output_for(o, in)).second) {
                throw usage_error("two inputs would be written to '" + output_for(o, in) + "'");
            }
        }
        // Every file written, with what it is: none may be an input, nor two
        // of them one file, as the one renamed into place last would
        // replace the other (--md5 naming the tape replaced the tape).
        std::vector<std::pair<std::string, std::string>> written;
        for (const std::string &in : o.inputs)
            if (output_for(o, in) != "-") written.emplace_back(output_for(o, in), "the audio file");
        if (!o.md5.empty() && o.md5 != "-") written.emplace_back(o.md5, "the --md5 file");
        if (!o.framemd5.empty() && o.framemd5 != "-")
            written.emplace_back(o.framemd5, "the --framemd5 file");
        for (size_t i = 0; i < written.size(); ++i) {
            const auto &[path, what] = written[i];
            for (const std::string &in : o.inputs)
                if (in != "-" && (path == in || same_file(path, in)))
                    throw tool_error(path + ": is the input; give " + what + " another name");
            for (size_t j = 0; j < i; ++j)
                if (written[j].second != what &&
                    (path == written[j].first || same_file(path, written[j].first)))
                    throw usage_error(what + " and " + written[j].second + " cannot both be '" +
                                      path + "'");
        }
        install_signal_cleanup();
        std::unique_ptr<text_output> md5_out;
        std::unique_ptr<FrameMd5> framemd5;
        if (!o.md5.empty()) md5_out = std::make_unique<text_output>(o.md5);
        if (!o.framemd5.empty()) framemd5 = std::make_unique<FrameMd5>(o.framemd5);
        int status = 0;
        for (const std::string &in : o.inputs) {
            std::vector<std::string> notes, wrote;
            auto tell = [&] {
                if (o.quiet) return;
                for (const std::string &s : notes) say(s);
                for (const std::string &s : wrote) {
                    say((s.rfind(in + ": ", 0) == 0 ? "" : "wrote ") + s);
                }
            };
            try {
                extract_one(o, in, output_for(o, in), md5_out.get(), framemd5.get(), notes, wrote);
            } catch (const tool_error &e) {
                tell();
                say(e.what());
                status = 1;
                if (o.inputs.size() == 1) return status;
                continue;
            }
            tell();
        }
        if (md5_out) md5_out->commit();
        if (framemd5) framemd5->commit();
        return status;
    });
}

}  // namespace dvtool
