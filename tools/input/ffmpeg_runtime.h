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

#include <initializer_list>
#include <string>

namespace dvtool {

// One of FFmpeg's shared libraries by soname, and the Debian package that
// ships it; load_ffmpeg_library() sets the handle.
struct ffmpeg_library {
    const char *soname;
    const char *package;
    void *handle = nullptr;
};

#define DVTOOL_FFMPEG_STR2(x) #x
#define DVTOOL_FFMPEG_STR(x) DVTOOL_FFMPEG_STR2(x)
// FFmpeg's library "lib" NAME of the major version of its headers, e.g.
// DVTOOL_FFMPEG_LIBRARY("avutil", LIBAVUTIL_VERSION_MAJOR).
#define DVTOOL_FFMPEG_LIBRARY(name, major)                                              \
    ::dvtool::ffmpeg_library {                                                          \
        "lib" name ".so." DVTOOL_FFMPEG_STR(major), "lib" name DVTOOL_FFMPEG_STR(major) \
    }

// Loads the library by soname; it stays loaded until the process ends.
// Throws tool_error: "WHO needs FFmpeg's SONAME (Debian package PACKAGE):
// the loader's reason."
void load_ffmpeg_library(ffmpeg_library &lib, const std::string &who);
// Loads each in turn (libavutil first: the others need it).
void load_ffmpeg_libraries(const std::string &who, std::initializer_list<ffmpeg_library *> libs);
// The address of the loaded library's function `name`; throws as above
// when the library lacks it.
void *ffmpeg_function(const ffmpeg_library &lib, const char *name, const std::string &who);
template <typename F>
void resolve_ffmpeg_function(const ffmpeg_library &lib, const char *name, F &fn,
                             const std::string &who) {
    fn = reinterpret_cast<F>(ffmpeg_function(lib, name, who));
}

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
