// dvmux probe: what a DV file holds in its audio DIF blocks, and everything
// found inconsistent there, as a short table or as JSON (JSON.md).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/tool_error.h"
#include "commands/commands.h"
#include "container/video_frames.h"
#include "dv/dv_file_audio.h"
#include "output/output_file.h"
#include "report/html/reader_timeline.h"
#include "report/json_out.h"

namespace {

using namespace dvtool;

const char kProbeHelp[] =
    "Usage: dvmux probe [OPTION]... FILE.dv\n"
    "Show the profile and the audio of a DV file and every inconsistency found in\n"
    "its audio DIF blocks: for each DIF channel and half, AUDIO MODE, channels,\n"
    "rate, sample width, lock mode, samples per frame and the locked sequence they\n"
    "follow, emphasis; findings are listed by frame.\n"
    "FILE.dv may also be an AVI, QuickTime or Matroska file with a DV track.\n"
    "\n"
    "  -j, --json          print JSON instead of a table (format: tools/report/JSON.md)\n"
    "  -f, --frames        also report every frame, and findings per DIF sequence\n"
    "      --format NAME   read the frames as this profile: iec25, smpte25, smpte50,\n"
    "                      smpte100-1080, smpte100-720 (default: detected)\n"
    "      --html FILE     also write a timeline of the audio as one self-contained\n"
    "                      HTML page: settings, error codes, packs, drift, levels\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Exit status: 0 the file was read (findings do not change it), 1 it could not\n"
    "be read or is not a DV stream, 2 usage error.\n";

// A finding aggregated over frames: where, and in which frames.
struct FindingKey {
    Fault fault;
    int dif_channel, half, sequence, block;
    bool operator<(const FindingKey &o) const {
        return std::tie(fault, dif_channel, half, sequence, block) <
               std::tie(o.fault, o.dif_channel, o.half, o.sequence, o.block);
    }
};
struct FindingRuns {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // frame ranges, inclusive
    uint64_t frames = 0;
    uint64_t count = 0;
    // Frames come in increasing order; one frame may add several times.
    void add(uint64_t frame, uint32_t n) {
        if (ranges.empty() || ranges.back().second + 1 < frame) {
            ranges.emplace_back(frame, frame);
            ++frames;
        } else if (ranges.back().second + 1 == frame) {
            ranges.back().second = frame;
            ++frames;
        }
        count += n;
    }
};

// What one half carried over the whole file.
struct HalfSummary {
    uint64_t frames_with_packs = 0;
    uint64_t frames_with_audio = 0;
    std::set<unsigned> audio_modes, channels, rates, bits;
    std::set<bool> locked, emphasis;
    uint32_t samples_min = UINT32_MAX, samples_max = 0;
    uint8_t dsf = 0;
    bool broken = false;
};

struct ModeSegment {
    uint64_t first, last;
    AudioMode mode;
    unsigned channels;
};

std::string sequence_kind(const HalfSummary &h) {
    if (!h.frames_with_audio) return "none";
    if (h.locked.count(false)) return h.locked.size() > 1 ? "mixed" : "unlocked";
    if (h.dsf == 0 && h.rates.size() == 1 && *h.rates.begin() == 48000)
        return "five-frame 1600/1602";
    if (h.dsf == 0 && h.rates.size() == 1 && *h.rates.begin() == 32000)
        return "fifteen-frame 1066/1068";
    return "fixed";
}

std::string set_text(const std::set<unsigned> &s) {
    std::string out;
    for (unsigned v : s) out += (out.empty() ? "" : "/") + std::to_string(v);
    return out.empty() ? "-" : out;
}

std::string ranges_text(const std::vector<std::pair<uint64_t, uint64_t>> &r, size_t limit) {
    std::string out;
    for (size_t i = 0; i < r.size() && i < limit; ++i) {
        out += (i ? "," : "") + std::to_string(r[i].first);
        if (r[i].second != r[i].first) out += "-" + std::to_string(r[i].second);
    }
    if (r.size() > limit) out += ",...";
    return out;
}

std::string place_text(int v) { return v < 0 ? "-" : std::to_string(v); }

// The five bytes of a pack (header and PC1 to PC4) as ten hex digits.
std::string pack_hex(const uint8_t (&b)[5]) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4]);
    return hex;
}

void json_source(JsonOut &j, const SourcePack &s) {
    j.begin_object("source_pack");
    j.field("bytes", pack_hex(s.bytes))
        .field("lf", unsigned{s.lf})
        .field("af_size", unsigned{s.af_size});
    j.field("chn", unsigned{s.chn}).field("audio_mode", unsigned{s.audio_mode});
    j.field("fifty_sixty", unsigned{s.system}).field("stype", unsigned{s.stype});
    j.field("smp", unsigned{s.smp}).field("qu", unsigned{s.qu});
    if (s.layout == PackLayout::iec61834) {
        j.field("sm", unsigned{s.sm}).field("pa", unsigned{s.pa}).field("ml", unsigned{s.ml});
        j.field("ef", unsigned{s.ef}).field("tc", unsigned{s.tc});
    } else {
        j.field("pc2_bit8", unsigned{s.smpte_pc2_bit8});
    }
    j.end_object();
}

void json_control(JsonOut &j, const ControlPack &c) {
    j.begin_object("control_pack");
    j.field("bytes", pack_hex(c.bytes))
        .field("cgms", unsigned{c.cgms})
        .field("rec_st", unsigned{c.rec_st});
    j.field("rec_end", unsigned{c.rec_end})
        .field("drf", unsigned{c.drf})
        .field("speed", unsigned{c.speed});
    if (c.layout == PackLayout::iec61834) {
        j.field("isr", unsigned{c.isr}).field("cmp", unsigned{c.cmp}).field("ss", unsigned{c.ss});
        j.field("rec_mode", unsigned{c.rec_mode}).field("insert_ch", unsigned{c.insert_ch});
        j.field("genre_category", unsigned{c.genre});
    } else {
        j.field("pc1_bits2_1", unsigned{c.smpte_pc1_bits2_1})
            .field("pc2_bit6", unsigned{c.smpte_pc2_bit6});
        j.field("pc2_bit5", unsigned{c.smpte_pc2_bit5});
    }
    j.end_object();
}

void json_finding(JsonOut &j, const Finding &f) {
    j.begin_object().field("fault", fault_name(f.fault)).field("text", fault_text(f.fault));
    j.field("dif_channel", int{f.dif_channel}).field("half", int{f.half});
    j.field("sequence", int{f.sequence}).field("block", int{f.block});
    j.field("count", unsigned{f.count}).field("value", unsigned{f.value});
    j.end_object();
}

std::string frame_json(const StreamFrame &sf) {
    JsonOut j;
    j.begin_object()
        .field("type", "frame")
        .field("frame", uint64_t{sf.index})
        .field("offset", uint64_t{sf.offset});
    j.field("bytes", uint64_t{sf.audio.bytes_read});
    j.field("channels", sf.audio.channel_count())
        .field("samples", unsigned{sf.audio.samples_per_channel()});
    j.begin_array("dif_channels");
    for (const DifChannelAudio &dc : sf.audio.dif_channels) {
        j.begin_object().field("dif_channel", unsigned{dc.number}).field("dsf", unsigned{dc.dsf});
        j.field("apt", unsigned{dc.apt}).field("tf1", unsigned{dc.tf1_no_audio ? 1u : 0u});
        j.field("layout", layout_name(dc.layout));
        j.begin_array("halves");
        for (int h = 0; h < 2; ++h) {
            const HalfAudio &a = dc.half[h];
            j.begin_object().field("half", h);
            j.field("source_packs", unsigned{a.source_packs})
                .field("control_packs", unsigned{a.control_packs});
            if (a.source_packs) json_source(j, a.source);
            if (a.control_packs) json_control(j, a.control);
            j.field("channels", unsigned{a.channels});
            if (a.channels) {
                j.field("rate", unsigned{a.rate})
                    .field("bits", unsigned{a.bits})
                    .field("locked", a.locked);
                j.field("emphasis", a.emphasis).field("samples", unsigned{a.samples});
                j.field("error_samples", unsigned{a.error_samples});
                j.field("repeated_blocks", unsigned{a.repeated_blocks});
            }
            j.end_object();
        }
        j.end_array().end_object();
    }
    j.end_array();
    j.begin_array("findings");
    for (const Finding &f : sf.audio.findings) json_finding(j, f);
    j.end_array();
    if (!sf.problem.empty()) j.field("problem", sf.problem);
    j.end_object();
    return j.text();
}

int probe(int argc, char **argv) {
    enum { FORMAT = 256, HTML };
    const command_line cl = parse_command_line(argc, argv,
                                               {
                                                   {'j', 'j', "json", false},
                                                   {'f', 'f', "frames", false},
                                                   {FORMAT, 0, "format", true},
                                                   {HTML, 0, "html", true},
                                               });
    if (cl.help) {
        std::fputs(kProbeHelp, stdout);
        return 0;
    }
    bool json = false, frames = false;
    int format = 0;
    std::string html_path;
    for (const given_option &g : cl.options) {
        if (g.id == 'j') json = true;
        if (g.id == 'f') frames = true;
        if (g.id == FORMAT) format = video_format_value(g.value);
        if (g.id == HTML) html_path = g.value;
    }
    if (cl.operands.empty()) throw usage_error("no DV file given");
    no_more_operands(cl.operands, 1, "one DV file at a time");
    const std::string &path = cl.operands[0];

    DvAudioFile file;
    std::string error;
    if (!open_dv_audio(file, path, format, error)) throw tool_error(error);

    std::map<unsigned, HalfSummary> halves;  // by DIF channel * 2 + half
    std::map<FindingKey, FindingRuns> found;
    std::vector<ModeSegment> modes;
    std::vector<std::string> frame_lines;
    std::optional<dvreport::html::ReaderTimeline> timeline;
    if (!html_path.empty()) timeline.emplace(file.frame_seconds());
    uint64_t count = 0, bad = 0, truncated = 0;
    StreamFrame sf;
    while (file.next(sf, error)) {
        ++count;
        if (timeline) timeline->add(sf);
        if (sf.status == DVS_BAD) ++bad;
        if (sf.status == DVS_TRUNCATED) ++truncated;
        if (json && frames) std::printf("%s\n", frame_json(sf).c_str());
        if (!json && frames) {
            std::string counts;
            for (const DifChannelAudio &dc : sf.audio.dif_channels) {
                for (int h = 0; h < 2; ++h) {
                    if (dc.half[h].channels) {
                        counts += (counts.empty() ? "" : " ") + std::to_string(dc.number) + "." +
                                  std::to_string(h) + ":" + std::to_string(dc.half[h].samples);
                    }
                }
            }
            char line[256];
            std::snprintf(line, sizeof line, "%-7llu %-11llu %-3u %-8zu %s",
                          static_cast<unsigned long long>(sf.index),
                          static_cast<unsigned long long>(sf.offset), sf.audio.channel_count(),
                          sf.audio.findings.size(), counts.empty() ? "-" : counts.c_str());
            frame_lines.push_back(line);
        }
        for (const DifChannelAudio &dc : sf.audio.dif_channels) {
            for (int h = 0; h < 2; ++h) {
                const HalfAudio &a = dc.half[h];
                HalfSummary &s = halves[dc.number * 2u + static_cast<unsigned>(h)];
                s.dsf = dc.dsf;
                if (a.source_packs) {
                    ++s.frames_with_packs;
                    s.audio_modes.insert(a.source.audio_mode);
                }
                if (!a.channels) continue;
                ++s.frames_with_audio;
                s.channels.insert(a.channels);
                s.rates.insert(a.rate);
                s.bits.insert(a.bits);
                s.locked.insert(a.locked);
                s.emphasis.insert(a.emphasis);
                s.samples_min = std::min(s.samples_min, a.samples);
                s.samples_max = std::max(s.samples_max, a.samples);
            }
        }
        for (const Finding &f : sf.audio.findings) {
            FindingKey k{f.fault, f.dif_channel, f.half, frames ? f.sequence : -1,
                         frames ? f.block : -1};
            found[k].add(sf.index, f.count ? f.count : 1);
            if (f.fault == Fault::locked_sequence_broken && f.dif_channel >= 0) {
                halves[static_cast<unsigned>(f.dif_channel) * 2u + static_cast<unsigned>(f.half)]
                    .broken = true;
            }
        }
        // Runs of one audio mode, cut as extract cuts them: frames without
        // some or all of the packs continue the run they lie in, and frames
        // without audio at the start belong to the first run with audio.
        const AudioMode m = audio_mode_of(sf.audio);
        const unsigned ch = sf.audio.channel_count();
        if (modes.empty()) {
            modes.push_back({sf.index, sf.index, m, ch});
        } else if (modes.back().channels == 0 && ch) {
            modes.back().mode = m;
            modes.back().channels = ch;
            modes.back().last = sf.index;
        } else if (!ch || mode_continues(m, modes.back().mode)) {
            modes.back().last = sf.index;
        } else {
            modes.push_back({sf.index, sf.index, m, ch});
        }
    }
    if (!error.empty()) throw tool_error(error);

    const dvs_profile &p = file.profile();
    const double fsec = file.frame_seconds();
    const bool overridden = format && format != p.video_format;
    unsigned channels = 0;
    for (const ModeSegment &m : modes) channels = std::max(channels, m.channels);
    // A 25 Mb/s file marked SMPTE 314M by APT whose packs carry modes only
    // IEC 61834 has: FFmpeg's encoder writes APT 1 into every 4:1:1 525/60
    // frame, so such a file is most likely IEC 61834 audio.
    std::vector<std::string> notes;
    if (file.video_format() == 2 && !format) {
        bool iec_only = false;
        for (const auto &[idx, s] : halves) {
            iec_only = iec_only || s.locked.count(false) || s.bits.count(12) ||
                       s.rates.count(32000) || s.rates.count(44100);
        }
        if (iec_only) {
            notes.push_back(
                "APT 1 in the header blocks marks this file SMPTE 314M, but its packs carry "
                "audio only IEC 61834 allows (unlocked, 32 or 44.1 kHz, or 12-bit); read it with "
                "--format iec25");
        }
    }

    if (timeline) {
        const std::string page = timeline->page(
            path, dvs_format_name(file.video_format()),
            std::string(dvs_system_name(p.dsf)) + ", " + std::to_string(p.dif_channels) +
                " DIF channel" + (p.dif_channels == 1 ? "" : "s") + " per frame, " +
                (file.layout() == PackLayout::iec61834 ? "IEC 61834" : "SMPTE") + " AAUX packs",
            notes);
        install_signal_cleanup();
        atomic_output out(html_path);
        out.write(reinterpret_cast<const uint8_t *>(page.data()), page.size());
        out.commit();
    }

    if (json) {
        JsonOut j;
        j.begin_object().field("type", "file").field("version", 1).field("file", path);
        j.begin_object("profile");
        j.field("video_format", file.video_format())
            .field("name", dvs_format_name(file.video_format()));
        j.field("short_name", dvs_format_short_name(file.video_format()));
        j.field("detected_video_format", unsigned{p.video_format}).field("overridden", overridden);
        j.field("why", p.why).field("apt", unsigned{p.apt}).field("ap1", unsigned{p.ap1});
        j.field("ap2", unsigned{p.ap2}).field("ap3", unsigned{p.ap3}).field("stype", int{p.stype});
        j.field("dif_channels", unsigned{p.dif_channels})
            .field("layout", layout_name(file.layout()));
        j.end_object();
        j.field("system", dvs_system_name(p.dsf)).field("dsf", unsigned{p.dsf});
        j.field("frame_size", unsigned{p.frame_size}).field("frame_seconds", fsec);
        j.field("frames", uint64_t{count})
            .field("duration_seconds", static_cast<double>(count) * fsec);
        j.field("bad_frames", uint64_t{bad}).field("truncated_frames", uint64_t{truncated});
        j.field("channels", channels);
        j.begin_array("halves");
        for (const auto &[idx, s] : halves) {
            j.begin_object().field("dif_channel", idx / 2).field("half", idx % 2);
            j.field("frames_with_packs", uint64_t{s.frames_with_packs});
            j.field("frames_with_audio", uint64_t{s.frames_with_audio});
            j.begin_array("audio_modes");
            for (unsigned v : s.audio_modes) j.value(uint64_t{v});
            j.end_array().begin_array("channels");
            for (unsigned v : s.channels) j.value(uint64_t{v});
            j.end_array().begin_array("rates");
            for (unsigned v : s.rates) j.value(uint64_t{v});
            j.end_array().begin_array("bits");
            for (unsigned v : s.bits) j.value(uint64_t{v});
            j.end_array().begin_array("locked");
            for (bool v : s.locked) j.field(nullptr, v);
            j.end_array().begin_array("emphasis");
            for (bool v : s.emphasis) j.field(nullptr, v);
            j.end_array();
            if (s.frames_with_audio) {
                j.field("samples_min", unsigned{s.samples_min})
                    .field("samples_max", unsigned{s.samples_max});
            } else {
                j.null_field("samples_min").null_field("samples_max");
            }
            j.field("sequence", sequence_kind(s)).field("sequence_broken", s.broken);
            j.end_object();
        }
        j.end_array();
        j.begin_array("modes");
        for (const ModeSegment &m : modes) {
            j.begin_object()
                .field("first_frame", uint64_t{m.first})
                .field("last_frame", uint64_t{m.last});
            j.field("channels", m.channels).field("description", m.mode.describe()).end_object();
        }
        j.end_array();
        j.begin_array("notes");
        for (const std::string &n : notes) j.value(n);
        j.end_array();
        j.begin_array("findings");
        for (const auto &[k, r] : found) {
            j.begin_object().field("fault", fault_name(k.fault)).field("text", fault_text(k.fault));
            j.field("dif_channel", k.dif_channel).field("half", k.half);
            if (frames) j.field("sequence", k.sequence).field("block", k.block);
            j.field("frames", uint64_t{r.frames}).field("count", uint64_t{r.count});
            j.field("first_frame", uint64_t{r.ranges.front().first});
            j.begin_array("ranges");
            for (const auto &[a, b] : r.ranges) j.begin_array().value(a).value(b).end_array();
            j.end_array().end_object();
        }
        j.end_array().end_object();
        std::printf("%s\n", j.text().c_str());
        return 0;
    }

    // The table for people.
    std::printf("File       %s\n", path.c_str());
    std::printf("Profile    %s%s (%s)\n", dvs_format_name(file.video_format()),
                overridden ? " (as asked)" : "", p.why);
    std::printf("System     %s, %u DIF channel%s per frame, %s AAUX packs\n",
                dvs_system_name(p.dsf), unsigned{p.dif_channels}, p.dif_channels == 1 ? "" : "s",
                file.layout() == PackLayout::iec61834 ? "IEC 61834" : "SMPTE");
    std::printf("Frames     %llu (%.3f s)%s\n", static_cast<unsigned long long>(count),
                static_cast<double>(count) * fsec, truncated ? ", the last one cut short" : "");
    std::printf("Channels   %u\n\n", channels);
    std::printf("%-4s %-4s %-6s %-3s %-6s %-4s %-9s %-11s %-24s %s\n", "DIF", "Half", "Mode", "Ch",
                "Rate", "Bits", "Lock", "Samples", "Sequence", "Emphasis");
    for (const auto &[idx, s] : halves) {
        std::set<unsigned> lock;
        for (bool v : s.locked) lock.insert(v ? 1u : 0u);
        const std::string lock_text = s.locked.empty()      ? "-"
                                      : s.locked.size() > 1 ? "mixed"
                                      : *s.locked.begin()   ? "locked"
                                                            : "unlocked";
        const std::string samples =
            !s.frames_with_audio ? "-"
            : s.samples_min == s.samples_max
                ? std::to_string(s.samples_min)
                : std::to_string(s.samples_min) + "-" + std::to_string(s.samples_max);
        const std::string emph = s.emphasis.empty()      ? "-"
                                 : s.emphasis.size() > 1 ? "mixed"
                                 : *s.emphasis.begin()   ? "on"
                                                         : "off";
        std::string seq = sequence_kind(s);
        if (s.broken) seq += ", broken";
        std::printf("%-4u %-4u %-6s %-3s %-6s %-4s %-9s %-11s %-24s %s\n", idx / 2, idx % 2,
                    set_text(s.audio_modes).c_str(), set_text(s.channels).c_str(),
                    set_text(s.rates).c_str(), set_text(s.bits).c_str(), lock_text.c_str(),
                    samples.c_str(), seq.c_str(), emph.c_str());
    }
    if (frames) {
        std::printf("\n%-7s %-11s %-3s %-8s %s\n", "Frame", "Offset", "Ch", "Findings",
                    "Samples per DIF channel.half");
        for (const std::string &l : frame_lines) std::printf("%s\n", l.c_str());
    }
    if (modes.size() > 1) {
        std::printf("\nThe audio mode changes:\n");
        for (const ModeSegment &m : modes) {
            std::printf("  frames %llu-%llu: %u channel%s; %s\n",
                        static_cast<unsigned long long>(m.first),
                        static_cast<unsigned long long>(m.last), m.channels,
                        m.channels == 1 ? "" : "s", m.mode.describe().c_str());
        }
    }
    for (const std::string &n : notes) std::printf("\nNote: %s.\n", n.c_str());
    if (found.empty()) {
        std::printf("\nFindings   none\n");
        return 0;
    }
    std::printf("\n%-22s %-4s %-4s %s%-24s %-7s %s\n", "Frames", "DIF", "Half",
                frames ? "Seq  Blk  " : "", "Finding", "Count", "Meaning");
    for (const auto &[k, r] : found) {
        std::string where;
        if (frames) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%-4s %-4s ", place_text(k.sequence).c_str(),
                          place_text(k.block).c_str());
            where = buf;
        }
        std::printf("%-22s %-4s %-4s %s%-24s %-7llu %s\n", ranges_text(r.ranges, 3).c_str(),
                    place_text(k.dif_channel).c_str(), place_text(k.half).c_str(), where.c_str(),
                    fault_name(k.fault), static_cast<unsigned long long>(r.count),
                    fault_text(k.fault));
    }
    return 0;
}

}  // namespace

int dvtool::cmd_probe(int argc, char **argv) {
    return run_subcommand("probe", [&] { return probe(argc, argv); });
}
