/*
 * Opens FFmpeg's shared libraries with dlopen and fills a table of function pointers through
 * dlsym. The first call of ffmpeg() runs load(), which opens all three libraries before it looks
 * up a function in any of them. A failure at either step ends in missing(), which turns the
 * loader's message into a tool_error.
 */
#include "input/ffmpeg_runtime.h"

#include <dlfcn.h>
extern "C" {
#include <libavcodec/version.h>
#include <libavutil/version.h>
#include <libswscale/version.h>
}

#include <string>

#include "cli/tool_error.h"

namespace dvtool {

namespace {

[[noreturn]] void missing(const ffmpeg_library &lib, const std::string &who) {
    // dlerror() hands out the latest loader message and clears it, so this must run before any
    // other dl call.
    const char *why = dlerror();
    throw tool_error(who + " needs FFmpeg's " + lib.soname + " (Debian package " + lib.package +
                     "): " + (why ? why : "unknown error") + ".");
}

}  // namespace

void load_ffmpeg_library(ffmpeg_library &lib, const std::string &who) {
    // RTLD_NOW binds the library's functions at once, so an unresolved one fails here with a
    // reason and not in the middle of a run.
    lib.handle = dlopen(lib.soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) missing(lib, who);
}

void load_ffmpeg_libraries(const std::string &who, std::initializer_list<ffmpeg_library *> libs) {
    for (ffmpeg_library *lib : libs) load_ffmpeg_library(*lib, who);
}

void *ffmpeg_function(const ffmpeg_library &lib, const char *name, const std::string &who) {
    // Drops any older message, so that missing() reports the one of this lookup.
    dlerror();
    void *sym = dlsym(lib.handle, name);
    if (!sym) missing(lib, who);
    return sym;
}

namespace {

ffmpeg_api load() {
    const std::string who = "dvmux demo";
    ffmpeg_library util = DVTOOL_FFMPEG_LIBRARY("avutil", LIBAVUTIL_VERSION_MAJOR),
                   codec = DVTOOL_FFMPEG_LIBRARY("avcodec", LIBAVCODEC_VERSION_MAJOR),
                   scale = DVTOOL_FFMPEG_LIBRARY("swscale", LIBSWSCALE_VERSION_MAJOR);
    load_ffmpeg_libraries(who, {&util, &codec, &scale});
    ffmpeg_api api{};
#define DVTOOL_RESOLVE(lib, fn) resolve_ffmpeg_function(lib, #fn, api.fn, who)
    DVTOOL_RESOLVE(codec, avcodec_find_encoder);
    DVTOOL_RESOLVE(codec, avcodec_alloc_context3);
    DVTOOL_RESOLVE(codec, avcodec_open2);
    DVTOOL_RESOLVE(codec, avcodec_send_frame);
    DVTOOL_RESOLVE(codec, avcodec_receive_packet);
    DVTOOL_RESOLVE(codec, avcodec_free_context);
    DVTOOL_RESOLVE(codec, av_packet_alloc);
    DVTOOL_RESOLVE(codec, av_packet_free);
    DVTOOL_RESOLVE(util, av_frame_alloc);
    DVTOOL_RESOLVE(util, av_frame_get_buffer);
    DVTOOL_RESOLVE(util, av_frame_free);
    DVTOOL_RESOLVE(util, av_strerror);
    DVTOOL_RESOLVE(util, av_log_set_level);
    DVTOOL_RESOLVE(scale, sws_getContext);
    DVTOOL_RESOLVE(scale, sws_scale);
    DVTOOL_RESOLVE(scale, sws_freeContext);
#undef DVTOOL_RESOLVE
    // The libraries stay loaded until the process ends.
    return api;
}

}  // namespace

const ffmpeg_api &ffmpeg() {
    // Initialised once, even with several threads calling; if load() throws, the next call tries
    // again.
    static const ffmpeg_api api = load();
    return api;
}

}  // namespace dvtool
