// probe --xml: dvrescue's element and attribute names (XML.md), and nothing
// its schema does not define. Frames are grouped into one `frames` element
// per segment; a `frame` element is written for every frame with something
// to say about its audio or time (error codes, lost packs, recording marks,
// a timecode jump), with its error-code blocks per DIF sequence (`dseq`/
// `aud`) and for the whole frame with the count in even DIF sequences.
#include <cstdio>

#include "report/markup_text.h"
#include "report/report_writer.h"

namespace dvtool {

namespace {

void attr(std::string &out, const char *name, const std::string &v) {
    out += ' ';
    out += name;
    out += "=\"";
    out += markup_escape(v);
    out += '"';
}
void attr(std::string &out, const char *name, uint64_t v) { attr(out, name, std::to_string(v)); }
void flag(std::string &out, const char *name, bool v) {
    if (v) attr(out, name, "1");
}

const char *frame_size_of(const FileInfo &f) {
    switch (f.video_format) {
        case 4:
            return f.dsf ? "1440x1080" : "1280x1080";
        case 5:
            return "960x720";
        default:
            return f.dsf ? "720x576" : "720x480";
    }
}

// The rate of the frames as the file is cut into them, so that count,
// times and rate agree: a 720-line frame of four DIF channels holds two
// pictures, and comes at 30000/1001 or 25 a second.
std::string video_rate_of(const FileInfo &f) {
    const std::string den = std::to_string(f.frame_den);
    return f.frame_num == 1 ? den : den + "/" + std::to_string(f.frame_num);
}

const char *chroma_of(const FileInfo &f) {
    switch (f.video_format) {
        case 1:
            return f.dsf ? "4:2:0" : "4:1:1";
        case 2:
            return "4:1:1";
        default:
            return "4:2:2";
    }
}

class XmlWriter : public ReportWriter {
  public:
    XmlWriter(const FileInfo &f, const WriterOptions &o) : info_(f), version_(o.program_version) {}

    void frame(const FrameRecord &r, std::string &) override {
        const bool notable = r.error_blocks || r.full_conceal_aud || r.no_pack_aud ||
                             r.no_sourceorcontrol_aud || r.rec_start || r.rec_end ||
                             r.timecode_jump || r.timecode_repeat;
        if (!notable) return;
        if (groups_.size() <= r.segment) groups_.resize(r.segment + 1);
        std::string &g = groups_[r.segment];
        g += "      <frame";
        attr(g, "n", r.index);
        attr(g, "pos", r.offset);
        attr(g, "pts", pts_text(r.index, info_));
        if (r.timecode) attr(g, "tc", r.timecode->text());
        flag(g, "tc_r", r.timecode_repeat);
        flag(g, "tc_nc", r.timecode_jump);
        if (r.recorded) attr(g, "rdt", r.recorded->text());
        flag(g, "rec_start", r.rec_start);
        flag(g, "rec_end", r.rec_end);
        flag(g, "no_pack_aud", r.no_pack_aud);
        flag(g, "no_sourceorcontrol_aud", r.no_sourceorcontrol_aud);
        flag(g, "full_conceal_aud", r.full_conceal_aud);
        if (!r.error_blocks) {
            g += "/>\n";
            return;
        }
        g += ">\n";
        // Error-code blocks per DIF sequence number, over the DIF channels.
        for (size_t q = 0; q < 12; ++q) {
            unsigned n = 0;
            for (size_t d = 0; d < 4; ++d) n += r.error_blocks_in[d * 12 + q];
            if (!n) continue;
            g += "        <dseq";
            attr(g, "n", q);
            g += "><aud";
            attr(g, "t", 1);
            attr(g, "n", n);
            g += "/></dseq>\n";
        }
        g += "        <aud";
        attr(g, "t", 1);
        attr(g, "n", r.error_blocks);
        attr(g, "n_even", r.error_blocks_even);
        g += "/>\n      </frame>\n";
    }

    void finish(const Report &rep, std::string &out) override {
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        out += "<dvrescue xmlns=\"https://mediaarea.net/dvrescue\" version=\"1.2\">\n";
        out += "  <creator>\n    <program>dvmux</program>\n    <version>" +
               markup_escape(version_) + "</version>\n  </creator>\n";
        out += "  <media";
        attr(out, "ref", info_.path);
        attr(out, "format", "DV");
        if (info_.size) attr(out, "size", info_.size);
        if (rep.segments.empty()) {
            out += "/>\n</dvrescue>\n";
            return;
        }
        out += ">\n";
        for (const Segment &s : rep.segments) {
            out += "    <frames";
            attr(out, "count", s.frames());
            attr(out, "pts", pts_text(s.first_frame, info_));
            attr(out, "end_pts", pts_text(s.last_frame + 1, info_));
            attr(out, "size", frame_size_of(info_));
            attr(out, "video_rate", video_rate_of(info_));
            attr(out, "chroma_subsampling", chroma_of(info_));
            if (s.rate == 32000 || s.rate == 44100 || s.rate == 48000) {
                attr(out, "audio_rate", s.rate);
            }
            attr(out, "channels", s.channels > 8 ? 8 : s.channels);
            const std::string *g = s.index < groups_.size() ? &groups_[s.index] : nullptr;
            if (!g || g->empty()) {
                out += "/>\n";
                continue;
            }
            out += ">\n" + *g + "    </frames>\n";
        }
        out += "  </media>\n</dvrescue>\n";
    }

  private:
    FileInfo info_;
    std::string version_;
    std::vector<std::string> groups_;  // the frame elements of each segment
};

}  // namespace

std::unique_ptr<ReportWriter> make_xml_writer(const FileInfo &f, const WriterOptions &o) {
    return std::make_unique<XmlWriter>(f, o);
}

}  // namespace dvtool
