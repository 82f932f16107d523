/* Writes a 625/50 DV file with libdv's encoder, as its encodedv does: one
 * grey picture, a 1 kHz stereo tone at 48 kHz with libdv's own per-frame
 * sample counts, and its metadata and timecode packs.
 * Usage: libdv_write OUT.dv FRAMES */
#include <libdv/dv.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: libdv_write OUT.dv FRAMES\n");
        return 2;
    }
    const int frames = atoi(argv[2]);
    FILE *out = fopen(argv[1], "wb");
    if (!out || frames <= 0) {
        fprintf(stderr, "libdv_write: cannot write %s\n", argv[1]);
        return 1;
    }
    dv_encoder_t *enc = dv_encoder_new(0, 0, 0);
    enc->isPAL = 1;
    enc->is16x9 = 0;
    enc->vlc_encode_passes = 3;
    enc->static_qno = 0;
    enc->force_dct = DV_DCT_AUTO;
    static uint8_t rgb[720 * 576 * 3];
    memset(rgb, 128, sizeof rgb);
    static uint8_t picture[144000], frame[144000];
    uint8_t *planes[1] = {rgb};
    dv_encode_full_frame(enc, planes, e_dv_color_rgb, picture);
    static int16_t left[2000], right[2000];
    int16_t *pcm[2] = {left, right};
    long n = 0;
    const time_t when = 1104537600; /* 2005-01-01 00:00:00 UTC */
    for (int k = 0; k < frames; ++k) {
        memcpy(frame, picture, sizeof frame);
        enc->samples_this_frame = dv_calculate_samples(enc, 48000, k);
        for (int i = 0; i < enc->samples_this_frame; ++i, ++n) {
            left[i] = (int16_t)lrint(8000.0 * sin(2 * M_PI * 1000.0 * (double)n / 48000.0));
            right[i] = (int16_t)(left[i] / 2);
        }
        dv_encode_full_audio(enc, pcm, 2, 48000, frame);
        time_t t = when + k / 25;
        dv_encode_metadata(frame, 1, 0, &t, k);
        dv_encode_timecode(frame, 1, k);
        if (fwrite(frame, 1, sizeof frame, out) != sizeof frame) return 1;
    }
    dv_encoder_free(enc);
    return fclose(out) != 0;
}
