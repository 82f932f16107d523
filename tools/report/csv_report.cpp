// probe --csv: one row per frame (RFC 4180 quoting).
#include "report/report_writer.h"

namespace dvtool {

namespace {

// Appends one field. Text with a comma, a quote, CR or LF goes in quotes with each inner quote
// doubled, so a,"b" is written as "a,""b""". Other text, the empty string included, is appended
// unchanged, and the separating comma is left to the caller.
void cell(std::string &out, const std::string &v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

class CsvWriter : public ReportWriter {
  public:
    // Copies the file info, so the caller's object need not outlive the writer.
    CsvWriter(const FileInfo &f, const WriterOptions &o) : info_(f), header_(o.csv_header) {}

    // Appends one row. The fields are positional: their order and number must match
    // csv_header_row(), so a new field has to be added in both places.
    void frame(const FrameRecord &r, std::string &out) override {
        header(out);
        // Writes the comma before the number, which is why the path, the first field, goes through
        // cell() alone.
        auto num = [&](uint64_t v) {
            out += ',';
            out += std::to_string(v);
        };
        cell(out, info_.path);
        num(r.index);
        num(r.offset);
        out += ',';
        out += pts_text(r.index, info_);
        num(r.segment);
        // The comma is written even when there is no timecode, since an absent value must leave an
        // empty field to keep later columns in place.
        out += ',';
        if (r.timecode) out += r.timecode->text();
        num(r.timecode_jump);
        num(r.timecode_repeat);
        out += ',';
        if (r.recorded) out += r.recorded->text();
        num(r.rec_start);
        num(r.rec_end);
        num(r.channels);
        num(r.samples);
        num(r.rate);
        num(r.locked);
        num(r.error_samples);
        num(r.error_blocks);
        num(r.error_blocks_even);
        num(r.repeated_blocks);
        num(r.zero_blocks);
        num(r.no_pack_aud);
        num(r.no_sourceorcontrol_aud);
        num(r.full_conceal_aud);
        out += r.status == 0 ? ",ok" : r.status == 2 ? ",bad" : ",truncated";
        out += ',';
        std::string names;
        for (const FrameFinding &f : r.findings) {
            // Each name once, in the order first found.
            if ((" " + names + " ").find(" " + f.name + " ") == std::string::npos) {
                names += (names.empty() ? "" : " ") + f.name;
            }
        }
        // The names share one field, separated by spaces.
        cell(out, names);
        out += "\r\n";
    }

    // A file without frames still has its header row.
    void finish(const Report &, std::string &out) override { header(out); }

  private:
    // Writes the header row at most once: the first call clears the flag, so later frames and
    // finish() add nothing.
    void header(std::string &out) {
        if (header_) out += csv_header_row();
        header_ = false;
    }
    FileInfo info_;
    bool header_;
};

}  // namespace

const char *csv_header_row() {
    return "file,frame,offset,pts,segment,timecode,timecode_jump,timecode_repeat,recorded,"
           "rec_start,rec_end,channels,samples,rate,locked,error_samples,error_blocks,"
           "error_blocks_even,repeated_blocks,zero_blocks,no_pack_aud,no_sourceorcontrol_aud,"
           "full_conceal_aud,status,findings\r\n";
}

std::unique_ptr<ReportWriter> make_csv_writer(const FileInfo &f, const WriterOptions &o) {
    return std::make_unique<CsvWriter>(f, o);
}

}  // namespace dvtool
