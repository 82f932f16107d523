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

#define DVTOOL_STR2(x) #x
#define DVTOOL_STR(x) DVTOOL_STR2(x)

// One shared library by soname, and the Debian package that ships it.
struct ffmpeg_library {
    const char *soname;
    const char *package;
    void *handle;
};

[[noreturn]] void missing(const ffmpeg_library &lib) {
    const char *why = dlerror();
    throw tool_error(std::string("dvmux demo needs FFmpeg's ") + lib.soname + " (Debian package " +
                     lib.package + "): " + (why ? why : "unknown error"));
}

void open_library(ffmpeg_library &lib) {
    lib.handle = dlopen(lib.soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) missing(lib);
}

template <typename F>
void resolve(const ffmpeg_library &lib, const char *name, F &fn) {
    dlerror();
    void *sym = dlsym(lib.handle, name);
    if (!sym) missing(lib);
    fn = reinterpret_cast<F>(sym);
}

ffmpeg_api load() {
    // libavutil first: the other two need it.
    ffmpeg_library util{"libavutil.so." DVTOOL_STR(LIBAVUTIL_VERSION_MAJOR),
                        "libavutil" DVTOOL_STR(LIBAVUTIL_VERSION_MAJOR), nullptr};
    ffmpeg_library codec{"libavcodec.so." DVTOOL_STR(LIBAVCODEC_VERSION_MAJOR),
                         "libavcodec" DVTOOL_STR(LIBAVCODEC_VERSION_MAJOR), nullptr};
    ffmpeg_library scale{"libswscale.so." DVTOOL_STR(LIBSWSCALE_VERSION_MAJOR),
                         "libswscale" DVTOOL_STR(LIBSWSCALE_VERSION_MAJOR), nullptr};
    open_library(util);
    open_library(codec);
    open_library(scale);
    ffmpeg_api api{};
#define DVTOOL_RESOLVE(lib, fn) resolve(lib, #fn, api.fn)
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
    static const ffmpeg_api api = load();
    return api;
}

}  // namespace dvtool
