#include "container/libav_runtime.h"

#include "input/ffmpeg_runtime.h"

namespace dvtool {

namespace {

libav_api load(const std::string &what) {
    const std::string who = what + ": reading a container file";
    ffmpeg_library util = DVTOOL_FFMPEG_LIBRARY("avutil", LIBAVUTIL_VERSION_MAJOR),
                   codec = DVTOOL_FFMPEG_LIBRARY("avcodec", LIBAVCODEC_VERSION_MAJOR),
                   format = DVTOOL_FFMPEG_LIBRARY("avformat", LIBAVFORMAT_VERSION_MAJOR);
    load_ffmpeg_libraries(who, {&util, &codec, &format});
    libav_api api{};
#define DVTOOL_RESOLVE(lib, fn) resolve_ffmpeg_function(lib, #fn, api.fn, who)
    DVTOOL_RESOLVE(format, avformat_open_input);
    DVTOOL_RESOLVE(format, avformat_close_input);
    DVTOOL_RESOLVE(format, av_read_frame);
    DVTOOL_RESOLVE(format, avformat_index_get_entries_count);
    DVTOOL_RESOLVE(format, avformat_index_get_entry);
    DVTOOL_RESOLVE(codec, av_packet_alloc);
    DVTOOL_RESOLVE(codec, av_packet_free);
    DVTOOL_RESOLVE(codec, av_packet_unref);
    DVTOOL_RESOLVE(codec, av_packet_move_ref);
    DVTOOL_RESOLVE(codec, avcodec_get_name);
    DVTOOL_RESOLVE(util, av_strerror);
    DVTOOL_RESOLVE(util, av_log_set_level);
#undef DVTOOL_RESOLVE
    // FFmpeg's own warnings would interleave with the tool's messages; every
    // failure the tool acts on is reported in its own words.
    api.av_log_set_level(AV_LOG_QUIET);
    // The libraries stay loaded until the process ends.
    return api;
}

}  // namespace

const libav_api &libav(const std::string &what) {
    static const libav_api api = load(what);
    return api;
}

std::string libav_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    libav("").av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace dvtool
