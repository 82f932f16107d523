/*
 * Picks the writer for a report format and holds the number formatting that writers share.
 * make_report_writer() hands the file and options to one of four factories, which are declared
 * here and not in the header, so callers see only the ReportWriter interface. A new format needs
 * an enum value, a declaration and a case.
 */
#include "report/report_writer.h"

#include <cstdio>

namespace dvtool {

std::unique_ptr<ReportWriter> make_text_writer(const FileInfo &, const WriterOptions &);
std::unique_ptr<ReportWriter> make_json_writer(const FileInfo &, const WriterOptions &);
std::unique_ptr<ReportWriter> make_csv_writer(const FileInfo &, const WriterOptions &);
std::unique_ptr<ReportWriter> make_xml_writer(const FileInfo &, const WriterOptions &);

std::unique_ptr<ReportWriter> make_report_writer(ReportFormat format, const FileInfo &file,
                                                 const WriterOptions &options) {
    switch (format) {
        case ReportFormat::text:
            return make_text_writer(file, options);
        case ReportFormat::json:
            return make_json_writer(file, options);
        case ReportFormat::csv:
            return make_csv_writer(file, options);
        case ReportFormat::xml:
            return make_xml_writer(file, options);
    }
    return make_text_writer(file, options);
}

// Multiplies before dividing, so the only rounding is one cut to whole microseconds. With a
// duration of 1001/30000, frame 1 gives 33366 and frame 30 gives 1001000, printed as
// 00:00:01.001000. frame_den must not be zero.
std::string pts_text(uint64_t frame, const FileInfo &file) {
    // Microseconds, exact to the frame rate's fraction.
    const uint64_t us = frame * file.frame_num * 1000000ull / file.frame_den;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu.%06llu",
                  static_cast<unsigned long long>(us / 3600000000ull),
                  static_cast<unsigned long long>(us / 60000000ull % 60),
                  static_cast<unsigned long long>(us / 1000000ull % 60),
                  static_cast<unsigned long long>(us % 1000000ull));
    return buf;
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace dvtool
