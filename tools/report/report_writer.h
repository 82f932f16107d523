// The report writers of dvmux probe: each renders an Analysis, frame by
// frame and then as a whole, into text appended to a string that the
// caller writes out.
//
//   text  the table for people
//   json  version 2 (JSON.md): one line per file, JSON Lines over files;
//         with frames, one line per frame before it
//   csv   one row per frame
//   xml   the element and attribute names of dvrescue's XML (XML.md); only
//         what its schema defines, so that its queries work unchanged
#pragma once

#include <memory>
#include <string>

#include "report/analysis.h"

namespace dvtool {

enum class ReportFormat { text, json, csv, xml };

struct WriterOptions {
    bool frames = false;     // json: one object per frame too
    bool csv_header = true;  // csv: the header row first
    std::string program_version;
};

class ReportWriter {
  public:
    virtual ~ReportWriter() = default;
    virtual void frame(const FrameRecord &, std::string &) {}
    virtual void finish(const Report &report, std::string &out) = 0;
};

std::unique_ptr<ReportWriter> make_report_writer(ReportFormat format, const FileInfo &file,
                                                 const WriterOptions &options);

// The CSV report's header row, CR LF included.
const char *csv_header_row();

// Shared by the writers.
// "HH:MM:SS.ffffff" of a frame's start time.
std::string pts_text(uint64_t frame, const FileInfo &file);
// A number with `decimals` decimals, no locale.
std::string fixed(double v, int decimals);

}  // namespace dvtool
