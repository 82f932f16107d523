// The page itself: header, timeline as inline SVG, findings table, and the
// data the page's script needs for hovering and marking, as JSON.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "html_page_assets.h"
#include "report/html/html_report.h"
#include "report/markup_text.h"

namespace dvreport::html {

using dvtool::markup_escape;
using dvtool::valid_utf8;

namespace {

// Geometry of the timeline, in SVG user units (pixels at 100 %).
constexpr double kLeft = 184;   // lane and row labels
// Fixed width shared by all columns, so more columns means narrower ones, not a wider page.
constexpr double kPlot = 1200;  // the columns
constexpr double kRight = 16;
constexpr double kAxis = 50;  // time axis and mark flags above the lanes
constexpr double kBand = 18;  // settings band
constexpr double kGap = 3;
constexpr double kShareRow = 9;  // one of the four error rows
constexpr double kPackRow = 7;
constexpr double kDriftRow = 30;
constexpr double kLevelRow = 26;  // per channel
constexpr double kLaneGap = 14;
// Levels at or below this are drawn on the base line of their row.
constexpr double kLevelFloorDb = -60;

// The attribute lets the compiler check arguments against the format. Strings must therefore be
// passed with c_str(), and small integers are widened with unsigned{} at the calls.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a stack buffer first and falls back to a heap string when the text is longer, as
// long path data is. A formatting error gives an empty string.
std::string fmt(const char *f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    const int n = std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    if (n < 0) return {};
    // vsnprintf returns the length without the terminator, so a result of exactly 512 characters
    // doesn't fit.
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up the argument list, so it has to be started again.
    va_start(ap, f);
    std::vsnprintf(big.data(), big.size(), f, ap);
    va_end(ap);
    big.resize(static_cast<size_t>(n));
    return big;
}

// A number with at most one decimal, no trailing ".0": short paths.
std::string num(double v) {
    // Rounds to tenths as an integer: 3.96 gives "4" and -0.26 gives "-0.3". The sign is printed
    // separately because -3 / 10 is 0 and would lose it.
    const long long tenths = std::llround(v * 10);
    if (tenths % 10 == 0) return std::to_string(tenths / 10);
    return fmt("%s%lld.%lld", tenths < 0 ? "-" : "", std::llabs(tenths) / 10,
               std::llabs(tenths) % 10);
}

std::string duration_text(double seconds) {
    // Rounding to milliseconds before splitting lets the carry run through: 59.9996 s becomes
    // 0:01:00.000, not 0:00:60.000.
    const auto total_ms = static_cast<long long>(std::llround(seconds * 1000));
    const long long h = total_ms / 3600000, m = total_ms / 60000 % 60, s = total_ms / 1000 % 60,
                    ms = total_ms % 1000;
    return fmt("%lld:%02lld:%02lld.%03lld", h, m, s, ms);
}

std::string ranges_text(const std::vector<std::pair<uint64_t, uint64_t>> &ranges) {
    std::string out;
    for (const auto &[a, b] : ranges) {
        if (!out.empty()) out += ", ";
        // A range of one frame is written as a single number, so {5,5} and {8,10} give "5, 8–10".
        // The bytes are an en dash in UTF-8.
        out += a == b ? std::to_string(a) : std::to_string(a) + "\xE2\x80\x93" + std::to_string(b);
    }
    return out;
}

// Band colours: one hue per rate and width, so that the same settings look
// the same on every tape; unlocked audio is striped over the same hue.
const char *settings_colour(const HalfSettings &s) {
    if (!s.channels) return "#d4d4d4";
    // Width is tested before rate, so 12-bit audio has one colour at every rate, including 32000.
    if (s.bits == 12) return "#8b5cc4";
    switch (s.rate) {
        case 48000:
            return "#3a78c8";
        case 44100:
            return "#2c9a68";
        case 32000:
            return "#d2861c";
        default:
            return "#777777";
    }
}

// A compact form for the data-settings attribute, as in "48000/16/2/locked": rate, bits, channels
// and lock state. The text for readers comes from settings_text().
std::string settings_key(const HalfSettings &s) {
    if (!s.channels) return "none";
    return fmt("%u/%u/%u/%s", s.rate, unsigned{s.bits}, unsigned{s.channels},
               s.locked ? "locked" : "unlocked");
}

std::string lane_name(const Lane &l) {
    return fmt("DIF %u \xC2\xB7 half %u", unsigned{l.dif_channel}, unsigned{l.half});
}

// Builds the page by appending to one string, o_, so the order of the calls is the order of the
// markup. The horizontal scale is fixed in the constructor and shared by lanes, axis and marks,
// which keeps them aligned. Vertical positions are passed down from timeline().
class Page {
  public:
    explicit Page(const Timeline &t) : t_(t) {
        // At least one column, so that neither the column width nor the clamp in column_of_frame()
        // breaks on an empty timeline. With 400 columns each is 3 units wide.
        n_ = std::max<size_t>(1, t.columns.size());
        cw_ = kPlot / double(n_);
        f0_ = t.columns.empty() ? 0 : t.columns.front().first;
    }
    std::string render();

  private:
    // Held by reference: the timeline must outlive the page.
    const Timeline &t_;
    size_t n_;
    double cw_;
    uint64_t f0_;
    std::string o_;

    // Gives a position inside a column, not just its edge. With 10 frames per column, 3 units
    // wide, and first frame 0, frame 25 lies 7.5 units into the plot. Frames before the first are
    // drawn at the left edge, because the unsigned subtraction would otherwise wrap around.
    double x_of_frame(uint64_t f) const {
        return kLeft + double(f - std::min(f, f0_)) / double(t_.frames_per_column) * cw_;
    }
    double x_of_column(size_t c) const { return kLeft + double(c) * cw_; }
    // The whole-column counterpart of x_of_frame(): frame 25 at 10 frames per column is in column
    // 2. Frames past the end go to the last column. The result is a valid index only if there are
    // columns.
    size_t column_of_frame(uint64_t f) const {
        return std::min<size_t>(n_ - 1,
                                static_cast<size_t>((f - std::min(f, f0_)) / t_.frames_per_column));
    }
    // Must add up to the same rows and gaps that lane() steps through, or lanes overlap and the
    // marks end at the wrong height. A lane with two level channels takes 152 units. One without
    // level channels still reserves a level row and takes 126, as with one channel.
    double lane_height(const Lane &l) const {
        return kBand + kGap + 4 * (kShareRow + 1) + kPackRow + 1 + kDriftRow + 1 +
               kLevelRow * std::max<unsigned>(1, l.level_channels);
    }
    // Frame ranges of the columns where pred holds, merged: "12-47,300-311".
    template <class Pred>
    std::string column_frames(Pred pred) const {
        std::string out;
        for (size_t c = 0; c < t_.columns.size(); ++c) {
            if (!pred(c)) continue;
            // Extends the run to its last matching column, and setting c to it below makes the
            // loop resume after the run. With 10 frames per column from frame 0, matches in
            // columns 1 and 2 give "10-29".
            size_t e = c;
            while (e + 1 < t_.columns.size() && pred(e + 1)) ++e;
            if (!out.empty()) out += ',';
            out += std::to_string(t_.columns[c].first) + "-" + std::to_string(t_.columns[e].last);
            c = e;
        }
        return out;
    }

    void header();
    void legend();
    void timeline();
    void axis(double plot_bottom);
    void lane(const Lane &l, double y);
    // A bar in every column whose value is above 0; scaled: its height grows
    // with the value (a share, 0 to 1), else it fills the row.
    void bars(const char *cls, const std::vector<float> &share, double y, double h, bool scaled);
    void drift(const Lane &l, double y);
    void levels(const Lane &l, double y);
    void marks(double plot_bottom);
    void findings_table();
    void data();
};

// Writes the facts about the whole file. Optional facts are left out entirely when their text is
// empty, so code that looks up an element by its id must allow for its absence. Text from the
// timeline passes through html_escape().
void Page::header() {
    const std::string file = html_escape(t_.file);
    o_ += "<header>\n<h1>" + file + "</h1>\n<dl class=\"facts\">\n";
    o_ += "<dt>Profile</dt><dd id=\"profile\">" + html_escape(t_.profile) + "</dd>\n";
    o_ += "<dt>System</dt><dd id=\"system\">" + html_escape(t_.system) + "</dd>\n";
    std::string dur = std::to_string(t_.frames) + " frames, " +
                      duration_text(double(t_.frames) * t_.frame_seconds);
    // The timecodes come from the first and last columns, so the check for columns guards front()
    // and back().
    if (t_.has_timecode && !t_.columns.empty()) {
        dur += ", timecode " + t_.columns.front().timecode_first + " to " +
               t_.columns.back().timecode_last;
    }
    o_ += "<dt>Duration</dt><dd id=\"duration\">" + html_escape(dur) + "</dd>\n";
    if (!t_.recorded.empty()) {
        o_ += "<dt>Recorded</dt><dd id=\"recorded\">" + html_escape(t_.recorded) + "</dd>\n";
    }
    if (!t_.error_split.empty()) {
        o_ += "<dt>Error map</dt><dd id=\"error-split\">" + html_escape(t_.error_split) + "</dd>\n";
    }
    // The count is the number of segments listed; when the list was cut, a closing item says that
    // there are more.
    o_ += fmt("<dt>Segments</dt><dd id=\"segments\" data-count=\"%zu\">%zu", t_.segments.size(),
              t_.segments.size());
    o_ += "<ol class=\"segments\">";
    for (const Segment &s : t_.segments) {
        o_ += fmt("<li data-first=\"%" PRIu64 "\" data-last=\"%" PRIu64 "\">frames %" PRIu64
                  "\xE2\x80\x93%" PRIu64 ": ",
                  s.first, s.last, s.first, s.last);
        o_ += html_escape(s.text) + "</li>";
    }
    if (t_.segments_cut) o_ += "<li>and more changes, not listed one by one</li>";
    o_ += "</ol></dd>\n";
    size_t by[3] = {};
    // Severity is used as an array index, so its values must stay within 0 to 2. findings_table()
    // also relies on larger values being more severe.
    for (const Finding &f : t_.findings) ++by[static_cast<int>(f.severity)];
    o_ += "<dt>Findings</dt><dd id=\"finding-counts\">";
    const Severity order[3] = {Severity::error, Severity::warning, Severity::info};
    for (Severity s : order) {
        const size_t k = by[static_cast<int>(s)];
        o_ += fmt(
            "<span class=\"badge sev-%s\" data-severity=\"%s\" data-count=\"%zu\">%zu %s%s</span> ",
            severity_name(s), severity_name(s), k, k, severity_name(s),
            k == 1 || s == Severity::info ? "" : "s");
    }
    o_ += "</dd>\n</dl>\n";
    if (!t_.notes.empty()) {
        o_ += "<ul class=\"notes\">";
        for (const std::string &n : t_.notes) o_ += "<li>" + html_escape(n) + "</li>";
        o_ += "</ul>\n";
    }
    o_ += "</header>\n";
}

// Builds the key from the settings that occur in the bands, followed by fixed entries for the
// other rows. Settings that compare equal share one entry, even when they occur in several lanes.
void Page::legend() {
    // Each setting met once, in lane order.
    std::vector<HalfSettings> met;
    for (const Lane &l : t_.lanes) {
        for (const Band &b : l.bands) {
            if (std::find(met.begin(), met.end(), b.settings) == met.end())
                met.push_back(b.settings);
        }
    }
    o_ += "<div class=\"legend\" aria-label=\"legend\">";
    for (const HalfSettings &s : met) {
        o_ += fmt("<span class=\"key%s\"><i style=\"background:%s\"></i>%s</span>",
                  s.channels && !s.locked ? " unlocked" : "", settings_colour(s),
                  html_escape(settings_text(s)).c_str());
    }
    o_ +=
        "<span class=\"key\"><i class=\"k-err\"></i>error-code samples</span>"
        "<span class=\"key\"><i class=\"k-rep\"></i>repeated-value blocks</span>"
        "<span class=\"key\"><i class=\"k-pack\"></i>packs missing</span>"
        "<span class=\"key\"><i class=\"k-drift\"></i>samples against nominal</span>"
        "<span class=\"key\"><i class=\"k-peak\"></i>peak</span>"
        "<span class=\"key\"><i class=\"k-rms\"></i>RMS</span>"
        "<span class=\"key\"><i class=\"k-rec\"></i>recording start</span>"
        "<span class=\"key\"><i class=\"k-tc\"></i>timecode jump</span>";
    o_ += "</div>\n";
}

// Draws one row as a single path, which keeps the page small when there are many columns. `share`
// must have one entry for each timeline column, because column_frames() looks up every column in
// it.
void Page::bars(const char *cls, const std::vector<float> &share, double y, double h, bool scaled) {
    // Any share shows; a full column fills the row.
    auto height = [&](size_t c) {
        // The square root lifts small shares and the 0.3 sets a minimum height. In a row 9 units
        // high, a share of 0.01 is drawn 3.3 high, one of 0.04 is 4 high, and 1 or more fills the
        // row.
        return num(scaled ? h * (0.3 + 0.7 * std::min(1.0, std::sqrt(double(share[c])))) : h);
    };
    // One rectangle per run of neighbouring columns of the same height.
    std::string d;
    for (size_t c = 0; c < share.size(); ++c) {
        // Written as a negated comparison so that NaN is skipped along with zero.
        if (!(share[c] > 0)) continue;
        // Heights are compared as rounded text, so columns whose bars would look the same join
        // into one rectangle even if their shares differ slightly.
        const std::string bh = height(c);
        size_t e = c;
        while (e + 1 < share.size() && share[e + 1] > 0 && height(e + 1) == bh) ++e;
        // A bar is at least 1.5 units wide, so a lone bad column stays visible when columns are
        // narrower than that.
        const std::string w = num(std::max(cw_ * double(e - c + 1), 1.5));
        // Starts at the top left, then goes right, down and back. The top is worked out from the
        // rounded height, so that the bottom edge rests on the row's base line.
        d += "M" + num(x_of_column(c)) + " " + num(y + h - std::stod(bh)) + "h" + w + "v" + bh +
             "h-" + w + "z";
        c = e;
    }
    o_ += fmt("<path class=\"%s\" data-frames=\"%s\" d=\"%s\"/>\n", cls,
              column_frames([&](size_t c) { return share[c] > 0; }).c_str(), d.c_str());
}

// Draws the drift as a line about a zero line in the middle of the row, with positive values above
// it. NaN marks a column without a value and breaks the line.
void Page::drift(const Lane &l, double y) {
    double max_abs = 0;
    for (float v : l.drift_ms) {
        if (!std::isnan(v)) max_abs = std::max(max_abs, std::fabs(double(v)));
    }
    // A scale of 1, 2 or 5 times a power of ten, at least 0.2 ms, so that
    // the sample or two of a locked sequence's pattern stay a flat line.
    double scale = 0.2;
    while (scale < max_abs) {
        // Reduces the scale to its leading digit to choose the next factor: 0.2 becomes 0.5, then
        // 1, then 2. A largest drift of 0.7 ms gives a scale of 1. The 1e-9 keeps rounding in
        // log10 from putting an exact power of ten in the decade below.
        const double m = scale / std::pow(10.0, std::floor(std::log10(scale) + 1e-9));
        scale *= m < 1.5 ? 2 : m < 3 ? 2.5 : 2;
    }
    // Two units are kept free at top and bottom, leaving 13 each way. At a scale of 1 ms, a drift
    // of 0.5 ms lies 6.5 units above the middle.
    const double mid = y + kDriftRow / 2, half = kDriftRow / 2 - 2;
    std::string d;
    bool open = false;
    for (size_t c = 0; c < l.drift_ms.size(); ++c) {
        const float v = l.drift_ms[c];
        if (std::isnan(v)) {
            open = false;
            continue;
        }
        const std::string py = num(mid - double(v) / scale * half);
        d += (open ? "L" : "M") + num(x_of_column(c) + cw_ / 2) + " " + py;
        // A path that only moves to a point draws no line, so a column with no neighbour gets a
        // short horizontal stroke.
        if (!open && (c + 1 == l.drift_ms.size() || std::isnan(l.drift_ms[c + 1]))) {
            d += "h" + num(std::max(cw_ / 2, 1.0));  // a lone column
        }
        open = true;
    }
    o_ += fmt("<line class=\"zero\" x1=\"%s\" x2=\"%s\" y1=\"%s\" y2=\"%s\"/>\n",
              num(kLeft).c_str(), num(kLeft + kPlot).c_str(), num(mid).c_str(), num(mid).c_str());
    // The drift at the end, written as 0 when the last column has no value or there are no
    // columns.
    const float last = l.drift_ms.empty() ? NAN : l.drift_ms.back();
    o_ +=
        fmt("<path class=\"drift\" data-scale-ms=\"%g\" data-max-ms=\"%.3f\" data-end-ms=\"%.3f\" "
            "d=\"%s\"/>\n",
            scale, max_abs, std::isnan(last) ? 0.0 : double(last), d.c_str());
    o_ += fmt("<text class=\"row-label\" x=\"%s\" y=\"%s\">drift \xC2\xB1%g ms</text>\n",
              num(kLeft - 6).c_str(), num(mid + 3).c_str(), scale);
}

// Draws a row for each channel with the peak and RMS levels as filled areas. Without level
// channels one row is still drawn, matching the space lane_height() reserves.
void Page::levels(const Lane &l, double y) {
    const unsigned channels = std::max<unsigned>(1, l.level_channels);
    for (unsigned ch = 0; ch < channels; ++ch) {
        const double top = y + kLevelRow * ch, base = top + kLevelRow - 1;
        auto ypos = [&](float dbv) {
            // Limits the level to -60 to 0 dB and maps it onto 23 units: 0 dB reaches the top, -30
            // dB lies 11.5 above the base line and -60 dB lies on it.
            const double v = std::clamp(double(dbv), kLevelFloorDb, 0.0);
            return base - (1 - v / kLevelFloorDb) * (kLevelRow - 3);
        };
        o_ += fmt("<rect class=\"row-bg\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>\n",
                  num(kLeft).c_str(), num(top).c_str(), num(kPlot).c_str(),
                  num(kLevelRow - 1).c_str());
        // Peak goes first because SVG paints later elements on top, and RMS must stay visible in
        // front of it.
        for (int kind = 0; kind < 2; ++kind) {
            const std::vector<float> &v = kind == 0 ? l.peak_db[ch] : l.rms_db[ch];
            std::string d;
            size_t c = 0;
            while (c < v.size()) {
                if (std::isnan(v[c])) {
                    ++c;
                    continue;
                }
                // Each run of columns with values becomes a closed shape of its own, from the base
                // line up and back down. A NaN column leaves a gap instead of looking like
                // silence.
                d += "M" + num(x_of_column(c)) + " " + num(base);
                for (; c < v.size() && !std::isnan(v[c]); ++c) {
                    const std::string py = num(ypos(v[c]));
                    // Two points at the same height, at both edges of the column, give steps
                    // rather than slopes between columns.
                    d += "L" + num(x_of_column(c)) + " " + py + "L" + num(x_of_column(c + 1)) +
                         " " + py;
                }
                d += "L" + num(x_of_column(c)) + " " + num(base) + "z";
            }
            // Stays at -1000 when no column has a value, and that is written to data-max-db as the
            // sign of no level.
            float top_db = -1000;
            for (float x : v) {
                if (!std::isnan(x)) top_db = std::max(top_db, x);
            }
            o_ += fmt("<path class=\"%s ch%u\" data-max-db=\"%.1f\" d=\"%s\"/>\n",
                      kind == 0 ? "peak" : "rms", ch, top_db < -999 ? -1000.0 : double(top_db),
                      d.c_str());
        }
        o_ += fmt("<text class=\"row-label\" x=\"%s\" y=\"%s\">%s level</text>\n",
                  num(kLeft - 6).c_str(), num(top + kLevelRow / 2 + 3).c_str(),
                  l.level_channels == 2 ? (ch == 0 ? "X" : "Y") : "");
    }
}

// Draws a lane from the top at `y`: settings band, four error rows, missing packs, drift, then
// levels. `r` tracks the top of the next row, and each step must agree with lane_height().
void Page::lane(const Lane &l, double y) {
    o_ += fmt("<g class=\"lane\" data-lane=\"%u.%u\" data-dif-channel=\"%u\" data-half=\"%u\">\n",
              unsigned{l.dif_channel}, unsigned{l.half}, unsigned{l.dif_channel}, unsigned{l.half});
    o_ += fmt("<text class=\"lane-label\" x=\"8\" y=\"%s\">%s</text>\n", num(y + 13).c_str(),
              lane_name(l).c_str());
    for (const Band &b : l.bands) {
        // The end is the start of the frame after the last, so that the last frame is covered too.
        // The minimum width keeps a very short band visible, though it may then reach slightly
        // into the next one.
        const double x0 = x_of_frame(b.first), x1 = std::max(x0 + 1.5, x_of_frame(b.last + 1));
        const std::string text = settings_text(b.settings);
        o_ +=
            fmt("<rect class=\"band%s\" data-first=\"%" PRIu64 "\" data-last=\"%" PRIu64
                "\" data-settings=\"%s\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\">"
                "<title>frames %" PRIu64 "\xE2\x80\x93%" PRIu64 ": %s</title></rect>\n",
                b.settings.channels && !b.settings.locked ? " unlocked" : "", b.first, b.last,
                settings_key(b.settings).c_str(), num(x0).c_str(), num(y).c_str(),
                num(x1 - x0).c_str(), num(kBand).c_str(), settings_colour(b.settings), b.first,
                b.last, html_escape(text).c_str());
        // The stripes are a second rectangle over the coloured one, so the hue still shows the
        // rate and width. They use the pattern that timeline() defines.
        if (b.settings.channels && !b.settings.locked) {
            o_ +=
                fmt("<rect class=\"stripes\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" "
                    "fill=\"url(#stripes)\"/>\n",
                    num(x0).c_str(), num(y).c_str(), num(x1 - x0).c_str(), num(kBand).c_str());
        }
        // Allows about 7 units for each character and leaves the label out when it wouldn't fit.
        // The same text is always in the band's title.
        if (x1 - x0 > 7.0 * double(text.size())) {
            o_ += fmt("<text class=\"band-label%s\" x=\"%s\" y=\"%s\">%s</text>\n",
                      b.settings.channels ? "" : " dark", num(x0 + 4).c_str(), num(y + 13).c_str(),
                      html_escape(text).c_str());
        }
    }
    double r = y + kBand + kGap;
    // Index 0 of the shares holds the even sequences and index 1 the odd ones. The members refer
    // to the lane's vectors without copying them.
    const struct {
        const char *cls, *label;
        const std::vector<float> &v;
    } rows[4] = {{"share err even", "error codes, even seq.", l.error_share[0]},
                 {"share err odd", "error codes, odd seq.", l.error_share[1]},
                 {"share rep even", "repeated blocks, even", l.repeated_share[0]},
                 {"share rep odd", "repeated blocks, odd", l.repeated_share[1]}};
    for (const auto &row : rows) {
        o_ += fmt("<rect class=\"row-bg\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>\n",
                  num(kLeft).c_str(), num(r).c_str(), num(kPlot).c_str(), num(kShareRow).c_str());
        o_ += fmt("<text class=\"row-label small\" x=\"%s\" y=\"%s\">%s</text>\n",
                  num(kLeft - 6).c_str(), num(r + kShareRow - 1).c_str(), row.label);
        bars(row.cls, row.v, r, kShareRow, true);
        r += kShareRow + 1;
    }
    // bars() takes floats, so the counts are converted; only whether a count is above 0 matters
    // for this row.
    std::vector<float> missing(l.frames_missing_packs.begin(), l.frames_missing_packs.end());
    o_ += fmt("<text class=\"row-label small\" x=\"%s\" y=\"%s\">packs missing</text>\n",
              num(kLeft - 6).c_str(), num(r + kPackRow - 0.5).c_str());
    // Ticks fill the row whatever the number of frames.
    bars("packs", missing, r, kPackRow, false);
    r += kPackRow + 1;
    drift(l, r);
    r += kDriftRow + 1;
    levels(l, r);
    o_ += "</g>\n";
}

// Draws the time ticks, from above the lanes down to `plot_bottom`. With no columns the frame
// count is 0, so the tick loop doesn't run and no column is looked up.
void Page::axis(double plot_bottom) {
    const uint64_t frames = t_.columns.empty() ? 0 : t_.columns.back().last + 1 - f0_;
    // Falls back to 25 when the frame duration is missing, to avoid dividing by zero.
    const double fps = t_.frame_seconds > 0 ? 1 / t_.frame_seconds : 25;
    // A step of whole seconds (or frames, for short clips) giving at most
    // ten labels.
    static const double steps_s[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200};
    static const uint64_t steps_f[] = {1, 2, 5, 10};
    uint64_t step = 0;
    // Tries steps counted in frames first, for clips short enough; a step must also be shorter
    // than one second.
    for (uint64_t s : steps_f) {
        if (frames / s <= 10 && double(s) < fps) {
            step = s;
            break;
        }
    }
    if (!step) {
        for (double s : steps_s) {
            // Rounds each step to whole frames: one second at 29.97 frames a second is 30 frames.
            // A clip of 250 frames at 25 a second is too long for the frame steps and gets a tick
            // every 25 frames. If even two hours is too short a step, it is used anyway. The
            // minimum of 1 keeps the tick loop moving.
            step = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(s * fps)));
            if (frames / step <= 10) break;
        }
    }
    o_ += "<g class=\"axis\">\n";
    // Ticks at the start of the column holding each step, labelled with
    // that column's first frame: its timecode, or its number and time.
    for (uint64_t f = 0; f < frames; f += step) {
        const size_t c = column_of_frame(f0_ + f);
        const Column &col = t_.columns[c];
        const double x = x_of_column(c);
        std::string label;
        // A column without a timecode is labelled with its frame number and time, even when the
        // axis as a whole shows timecode.
        if (t_.has_timecode && !col.timecode_first.empty()) {
            label = col.timecode_first;
        } else {
            label = std::to_string(col.first) + " \xC2\xB7 " +
                    duration_text(double(col.first) * t_.frame_seconds);
        }
        o_ +=
            fmt("<line class=\"tick\" x1=\"%s\" x2=\"%s\" y1=\"%s\" y2=\"%s\"/>\n", num(x).c_str(),
                num(x).c_str(), num(kAxis - 30).c_str(), num(plot_bottom).c_str());
        o_ += fmt(
            "<text class=\"tick-label\" data-frame=\"%" PRIu64 "\" x=\"%s\" y=\"%s\">%s</text>\n",
            col.first, num(x + 2).c_str(), num(kAxis - 34).c_str(), html_escape(label).c_str());
    }
    o_ += fmt("<text class=\"axis-title\" x=\"8\" y=\"%s\">%s</text>\n", num(kAxis - 34).c_str(),
              t_.has_timecode ? "timecode" : "frame \xC2\xB7 time");
    o_ += "</g>\n";
}

// Draws a vertical line for each recording start and timecode jump, with the details in its title.
// The lines are placed by exact frame, so they may fall inside a column.
void Page::marks(double plot_bottom) {
    o_ += "<g class=\"marks\">\n";
    // The position of the last flag of each kind, starting far to the left so that the first one
    // is always drawn.
    double last_label[2] = {-1e9, -1e9};
    for (const Mark &m : t_.marks) {
        const bool rec = m.kind == Mark::record_start;
        const double x = x_of_frame(m.frame);
        const std::string title = rec ? "recording starts at frame " + std::to_string(m.frame) +
                                            (m.timecode.empty() ? "" : ", timecode " + m.timecode)
                                      : "timecode jumps at frame " + std::to_string(m.frame) +
                                            " from " +
                                            (m.timecode_from.empty() ? "none" : m.timecode_from) +
                                            " to " + (m.timecode.empty() ? "none" : m.timecode);
        o_ += fmt("<g class=\"mark %s\" data-frame=\"%" PRIu64 "\"",
                  rec ? "record-start" : "timecode-jump", m.frame);
        if (!rec) {
            o_ += " data-from=\"" + html_escape(m.timecode_from) + "\" data-to=\"" +
                  html_escape(m.timecode) + "\"";
        }
        o_ += fmt("><title>%s</title><line x1=\"%s\" x2=\"%s\" y1=\"%s\" y2=\"%s\"/>",
                  html_escape(title).c_str(), num(x).c_str(), num(x).c_str(),
                  num(kAxis - 18).c_str(), num(plot_bottom).c_str());
        const int k = rec ? 0 : 1;
        // A flag needs more than 34 units from the last one of its kind, or the labels would run
        // together. Its line and title are drawn regardless. The distance is measured from the
        // last flag drawn, not the last mark, so a dense row of marks still gets a flag at
        // intervals.
        if (x - last_label[k] > 34) {
            o_ +=
                fmt("<path class=\"flag\" d=\"M%s %sl6 3l-6 3z\"/><text class=\"mark-label\" "
                    "x=\"%s\" y=\"%s\">%s</text>",
                    num(x).c_str(), num(kAxis - 18).c_str(), num(x + 7).c_str(),
                    num(kAxis - 8).c_str(), rec ? "REC" : "TC");
            last_label[k] = x;
        }
        o_ += "</g>\n";
    }
    o_ += "</g>\n";
}

// Works out the full height before drawing anything, because the svg tag, the ticks and the marks
// all need it. One lane with two level channels gives a plot bottom of 204 and an image height of
// 220. The data attributes repeat the geometry for use outside the drawing.
void Page::timeline() {
    double h = kAxis;
    for (const Lane &l : t_.lanes) h += lane_height(l) + kLaneGap;
    const double plot_bottom = h - kLaneGap + 2;
    const double width = kLeft + kPlot + kRight;
    o_ +=
        fmt("<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%s\" height=\"%s\" "
            "viewBox=\"0 0 %s %s\" data-left=\"%s\" data-col-width=\"%.6f\" data-top=\"%s\" "
            "data-bottom=\"%s\" data-columns=\"%zu\" data-frames-per-column=\"%" PRIu64
            "\" "
            "role=\"img\" aria-label=\"audio timeline\">\n",
            num(width).c_str(), num(h + 4).c_str(), num(width).c_str(), num(h + 4).c_str(),
            num(kLeft).c_str(), cw_, num(kAxis).c_str(), num(plot_bottom).c_str(),
            t_.columns.size(), t_.frames_per_column);
    o_ +=
        "<defs><pattern id=\"stripes\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\"><rect width=\"3\" height=\"6\" fill=\"#fff\" "
        "fill-opacity=\"0.45\"/></pattern></defs>\n";
    // The order sets what covers what: ticks lie under the lanes, and marks over them.
    axis(plot_bottom);
    double y = kAxis;
    for (const Lane &l : t_.lanes) {
        lane(l, y);
        y += lane_height(l) + kLaneGap;
    }
    marks(plot_bottom);
    o_ +=
        fmt("<g id=\"finding-marks\"></g><rect id=\"hover-column\" x=\"0\" y=\"%s\" width=\"0\" "
            "height=\"%s\" visibility=\"hidden\"/>\n",
            num(kAxis).c_str(), num(plot_bottom - kAxis).c_str());
    // Comes last so that it lies on top and receives the pointer events for the whole plot. It is
    // transparent rather than unfilled, since by default an unfilled shape catches no events
    // inside.
    o_ +=
        fmt("<rect id=\"hit\" x=\"%s\" y=\"0\" width=\"%s\" height=\"%s\" fill=\"transparent\"/>\n",
            num(kLeft).c_str(), num(kPlot).c_str(), num(plot_bottom).c_str());
    o_ += "</svg>\n";
}

// Lists the findings with the most severe first, then by first frame. Equal ones keep their given
// order.
void Page::findings_table() {
    // Sorts indices, not the findings themselves: data-finding must hold the index into the list
    // that data() writes in the unsorted order.
    std::vector<size_t> order(t_.findings.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const Finding &fa = t_.findings[a], &fb = t_.findings[b];
        if (fa.severity != fb.severity) return fa.severity > fb.severity;
        const uint64_t ka = fa.ranges.empty() ? 0 : fa.ranges.front().first;
        const uint64_t kb = fb.ranges.empty() ? 0 : fb.ranges.front().first;
        return ka < kb;
    });
    o_ += "<section>\n<h2>Findings</h2>\n";
    if (t_.findings.empty()) {
        o_ +=
            "<p id=\"no-findings\">Nothing found that would change how the audio "
            "plays.</p>\n</section>\n";
        return;
    }
    o_ +=
        "<p class=\"hint\">Click a row to mark its frames on the timeline.</p>\n"
        "<table id=\"findings\">\n<thead><tr><th>Severity</th><th>Finding</th><th>Where</th>"
        "<th>Frames</th><th>Timecode</th><th>Byte offset</th><th>Count</th>"
        "<th>What it means for playback</th></tr></thead>\n<tbody>\n";
    for (size_t i : order) {
        const Finding &f = t_.findings[i];
        // Takes the first and last range as the overall limits, which relies on the ranges being
        // in ascending order. A finding without ranges gets 0 for both.
        const uint64_t first = f.ranges.empty() ? 0 : f.ranges.front().first;
        const uint64_t last = f.ranges.empty() ? 0 : f.ranges.back().second;
        // Long lists of ranges are kept whole in the cell's title.
        const std::string all = ranges_text(f.ranges);
        std::string shown = all;
        // Up to four ranges are shown in full. With five, three are shown and "and 2 more ranges"
        // follows, so the text never has to say "1 more".
        if (f.ranges.size() > 4) {
            shown = ranges_text({f.ranges.begin(), f.ranges.begin() + 3}) +
                    fmt(" and %zu more ranges", f.ranges.size() - 3);
        }
        o_ +=
            fmt("<tr class=\"finding sev-%s\" data-finding=\"%zu\" data-code=\"%s\" "
                "data-first=\"%" PRIu64 "\" data-last=\"%" PRIu64 "\" tabindex=\"0\">",
                severity_name(f.severity), i, html_escape(f.code).c_str(), first, last);
        o_ += fmt("<td><span class=\"badge sev-%s\">%s</span></td>", severity_name(f.severity),
                  severity_name(f.severity));
        o_ += "<td class=\"code\">" + html_escape(f.code) + "</td>";
        o_ += "<td>" + (f.place.empty() ? "\xE2\x80\x94" : html_escape(f.place)) + "</td>";
        o_ += fmt("<td title=\"%s\">%s <small>(%" PRIu64 " frame%s)</small></td>",
                  html_escape(all).c_str(), html_escape(shown).c_str(), f.frames,
                  f.frames == 1 ? "" : "s");
        o_ += "<td>" + html_escape(f.first_timecode.empty() ? "\xE2\x80\x94" : f.first_timecode) +
              "</td>";
        o_ += fmt("<td>%" PRIu64 "</td><td>%" PRIu64 "</td>", f.first_offset, f.count);
        o_ += "<td>" + html_escape(f.meaning) + "</td></tr>\n";
    }
    o_ += "</tbody>\n</table>\n</section>\n";
}

// Writes the column limits, timecodes and findings as one JSON object. The arrays "first" and
// "last", and "timecode" when filled, are indexed by column; "findings" is indexed by
// data-finding.
void Page::data() {
    std::string j = "{\"frameSeconds\":" + fmt("%.9f", t_.frame_seconds) +
                    ",\"framesPerColumn\":" + std::to_string(t_.frames_per_column) + ",\"first\":[";
    for (size_t c = 0; c < t_.columns.size(); ++c)
        j += (c ? "," : "") + std::to_string(t_.columns[c].first);
    j += "],\"last\":[";
    for (size_t c = 0; c < t_.columns.size(); ++c)
        j += (c ? "," : "") + std::to_string(t_.columns[c].last);
    j += "],\"timecode\":[";
    // Without timecode the array is left empty rather than filled with empty strings.
    if (t_.has_timecode) {
        for (size_t c = 0; c < t_.columns.size(); ++c) {
            j += (c ? "," : "") + script_json_string(t_.columns[c].timecode_first);
        }
    }
    j += "],\"findings\":[";
    for (size_t i = 0; i < t_.findings.size(); ++i) {
        const Finding &f = t_.findings[i];
        j += (i ? ",{" : "{") + std::string("\"severity\":\"") + severity_name(f.severity) +
             "\",\"code\":" + script_json_string(f.code) +
             ",\"place\":" + script_json_string(f.place) + ",\"columns\":[";
        // Frame ranges as column ranges, merged: as many as there are columns at most.
        bool any = false;
        size_t open_a = 0, open_b = 0;
        for (const auto &[a, b] : f.ranges) {
            const size_t ca = column_of_frame(a), cb = column_of_frame(b);
            // Joins ranges that touch or overlap once expressed in columns, which needs them in
            // ascending order. With 10 frames per column from frame 0, frames 5-12 and 25-30 are
            // columns 0-1 and 2-3 and become [0,3]. Frames 5-12 and 35-40 stay separate as [0,1]
            // and [3,4].
            if (any && ca <= open_b + 1) {
                open_b = std::max(open_b, cb);
                continue;
            }
            if (any) j += fmt("[%zu,%zu],", open_a, open_b);
            open_a = ca;
            open_b = cb;
            any = true;
        }
        // The loop writes a range only when the next one begins, so the last is still pending
        // here.
        if (any) j += fmt("[%zu,%zu]", open_a, open_b);
        if (!j.empty() && j.back() == ',') j.pop_back();
        j += "]}";
    }
    j += "]}";
    // HTML entities aren't decoded inside a script element, so this text relies on the escapes of
    // script_json_string() instead of html_escape().
    o_ += "<script type=\"application/json\" id=\"timeline-data\">" + j + "</script>\n";
}

// Puts the page together in document order. It can be called only once for each Page, since it
// gives the text away at the end.
std::string Page::render() {
    o_.reserve(1 << 20);
    // The policy forbids loading anything except data: images and allows only inline style and
    // script. The page must therefore carry all of its CSS and script itself, and a link to an
    // outside file wouldn't load.
    o_ +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n";
    o_ += "<meta name=\"generator\" content=\"dvmux probe\">\n<title>" + html_escape(t_.file) +
          " \xE2\x80\x94 DV audio timeline</title>\n<style>\n";
    o_ += kPageCss;
    o_ += "</style>\n</head>\n<body>\n";
    header();
    o_ += "<section id=\"timeline-section\">\n<h2>Timeline</h2>\n";
    legend();
    o_ += "<div class=\"scroll\">\n";
    timeline();
    o_ += "</div>\n<div id=\"tip\" role=\"status\" hidden></div>\n</section>\n";
    findings_table();
    // The data element has to come before the script, which runs as soon as the parser reaches it
    // and could not find an element further down.
    data();
    o_ += "<script>\n";
    o_ += kPageScript;
    o_ += "</script>\n</body>\n</html>\n";
    // A member isn't moved on return by itself; without std::move the whole page would be copied.
    return std::move(o_);
}

}  // namespace

std::string html_escape(const std::string &raw) { return markup_escape(raw); }

std::string script_json_string(const std::string &raw) {
    // Runs first, so the checks below work on valid UTF-8 and can treat the three bytes of a
    // character as a unit.
    const std::string s = valid_utf8(raw);
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (s[i] == '"' || s[i] == '\\') {
            out += '\\';
            out += s[i];
        } else if (u < 0x20 || s[i] == '<' || s[i] == '>' || s[i] == '&') {
            // "<" and ">" never appear raw, so neither "</script" nor "<!--"
            // can end or change the script element.
            out += fmt("\\u%04x", u);
        } else if (u == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            // U+2028 and U+2029 are allowed in JSON but count as line ends in older JavaScript
            // string literals. The two remaining bytes are skipped here, and the loop's own
            // increment skips the first.
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out + "\"";
}

std::string render_timeline_html(const Timeline &t) { return Page(t).render(); }

}  // namespace dvreport::html
