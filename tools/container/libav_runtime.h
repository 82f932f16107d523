// libavformat, libavcodec and libavutil for reading DV out of AVI, QuickTime
// and Matroska files, loaded by soname the first time a container is opened
// rather than linked: raw DV needs none of them, and the command starts where
// FFmpeg is not installed. Structures are read through FFmpeg's headers, of
// the same major versions as the sonames loaded.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace dvtool {

// The functions the container reader calls, typed from FFmpeg's prototypes.
struct libav_api {
    decltype(&::avformat_open_input) avformat_open_input;
    decltype(&::avformat_close_input) avformat_close_input;
    decltype(&::av_read_frame) av_read_frame;
    decltype(&::avformat_index_get_entries_count) avformat_index_get_entries_count;
    decltype(&::avformat_index_get_entry) avformat_index_get_entry;
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_packet_unref) av_packet_unref;
    decltype(&::av_packet_move_ref) av_packet_move_ref;
    decltype(&::avcodec_get_name) avcodec_get_name;
    decltype(&::av_strerror) av_strerror;
    decltype(&::av_log_set_level) av_log_set_level;
};

// Loads the three libraries on the first call and returns their functions;
// later calls return the same table. Throws tool_error naming the library
// and its Debian package when one cannot be loaded or lacks a function;
// `what` names the file that needed them, for that sentence.
const libav_api &libav(const std::string &what);

// FFmpeg's text for an AVERROR code.
std::string libav_error_text(int code);

}  // namespace dvtool
