#include "dv/profiles.h"

namespace dvtool {

std::string format_misfit(const dvs_profile &p, int fmt, bool forced) {
    // A format is a frame layout: audio meant for DIF channels the frames
    // lack would be dropped, and DIF channels beyond the format's read as
    // what they are not.
    const unsigned want = dif_channels_of(fmt);
    const bool fits = want ? p.dif_channels == want : (p.dif_channels == 2 || p.dif_channels == 4);
    if (fits) return "";
    return "frame 0 holds " + std::to_string(p.dif_channels) + " DIF channel" +
           (p.dif_channels == 1 ? "" : "s") + ", but " + dvs_format_name(fmt) + " frames" +
           (forced ? ", which --format asks for," : "") + " hold " +
           (want ? std::to_string(want) : std::string("2 or 4")) +
           (forced ? std::string(" (detected: ") + dvs_format_name(p.video_format) + ")"
                   : std::string(""));
}

}  // namespace dvtool
