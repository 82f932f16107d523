// FFmpeg's libraries for `dvmux demo`, loaded when the demo runs rather
// than linked: every other subcommand starts without them (and without the
// hundred or so libraries they pull in) and works where FFmpeg is not
// installed. Structures are still read through FFmpeg's headers, which are
// of the same major version as the libraries loaded by soname.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace dvtool {

// The functions the demo calls, typed from FFmpeg's own prototypes.
struct ffmpeg_api {
    decltype(&::avcodec_find_encoder) avcodec_find_encoder;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
    decltype(&::avcodec_open2) avcodec_open2;
    decltype(&::avcodec_send_frame) avcodec_send_frame;
    decltype(&::avcodec_receive_packet) avcodec_receive_packet;
    decltype(&::avcodec_free_context) avcodec_free_context;
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_frame_alloc) av_frame_alloc;
    decltype(&::av_frame_get_buffer) av_frame_get_buffer;
    decltype(&::av_frame_free) av_frame_free;
    decltype(&::av_strerror) av_strerror;
    decltype(&::av_log_set_level) av_log_set_level;
    decltype(&::sws_getContext) sws_getContext;
    decltype(&::sws_scale) sws_scale;
    decltype(&::sws_freeContext) sws_freeContext;
};

// Loads libavutil, libavcodec and libswscale on the first call and returns
// their functions; later calls return the same table. Throws tool_error
// naming the library and its Debian package when one cannot be loaded or
// lacks a function.
const ffmpeg_api &ffmpeg();

}  // namespace dvtool
