/* The public headers on their own in a C99 translation unit, with warnings
 * as errors: they must need nothing but themselves and the C library. */
#include "dvmux.h"
#include "dvmux_codes.h"

#include <string.h>

int main(void) {
    dv_mux_settings settings;
    dv_video_settings video;
    char version[DVMUX_QUERY_VERSION_SIZE + 1];
    dv_mux_api_query_fn query = dv_muxGetAPIExt(1);
    uint8_t frame[80];
    int32_t code;
    memset(&settings, 0, sizeof settings);
    memset(&video, 0, sizeof video);
    memset(frame, 0, sizeof frame);
    memset(version, 0, sizeof version);
    if (query == NULL || query(DVMUX_QUERY_VERSION, version) != 0) {
        return 1;
    }
    if (strcmp(version, "10.6.20.8969") != 0) {
        return 2;
    }
    /* Zero channels are refused before anything else is looked at. */
    video.video_format = DVMUX_VIDEO_IEC_25;
    code = dv_muxaudio(frame, (uint32_t)sizeof frame, NULL, 0, &settings, &video);
    if (code != DVMUX_ERR_CHANNELS || strcmp(dvmux_code_name(code), "DVMUX_ERR_CHANNELS") != 0) {
        return 3;
    }
    return sizeof(dv_mux_settings) == 252 && sizeof(dv_video_settings) == 69 ? 0 : 4;
}
