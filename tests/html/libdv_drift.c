/* Writes libdv's audio, timecode and recording date into every frame of a
 * 625/50 DV file: libdv_drift IN.dv OUT.dv. libdv's encoder puts 1919
 * samples instead of 1920 into every 25th frame at 48 kHz, so its audio
 * runs at 47,999 Hz and drifts against the picture: the file that shows it.
 * A 1 kHz tone on the left channel, 400 Hz on the right. */
#include <libdv/dv.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { FRAME = 144000, MAX_SAMPLES = 1944 };

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: libdv_drift IN.dv OUT.dv\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    FILE *out = fopen(argv[2], "wb");
    if (!in || !out) {
        fprintf(stderr, "libdv_drift: cannot open %s\n", !in ? argv[1] : argv[2]);
        return 1;
    }
    dv_encoder_t *enc = dv_encoder_new(0, 0, 0);
    enc->isPAL = 1;
    static uint8_t frame[FRAME];
    static int16_t left[MAX_SAMPLES], right[MAX_SAMPLES];
    int16_t *pcm[2] = {left, right};
    time_t when = 1700000000; /* a fixed recording date */
    long long t = 0;
    for (int i = 0; fread(frame, 1, FRAME, in) == FRAME; ++i) {
        if ((frame[3] & 0x80) == 0) {
            fprintf(stderr, "libdv_drift: %s is not 625/50\n", argv[1]);
            return 1;
        }
        const int n = dv_calculate_samples(enc, 48000, i);
        enc->frame_count = i;
        enc->samples_this_frame = n;
        for (int k = 0; k < n; ++k, ++t) {
            left[k] = (int16_t)lrint(8000.0 * sin(2 * M_PI * 1000.0 * (double)t / 48000.0));
            right[k] = (int16_t)lrint(8000.0 * sin(2 * M_PI * 400.0 * (double)t / 48000.0));
        }
        if (dv_encode_full_audio(enc, pcm, 2, 48000, frame) != 0) {
            fprintf(stderr, "libdv_drift: libdv could not write the audio of frame %d\n", i);
            return 1;
        }
        dv_encode_metadata(frame, 1, 0, &when, i);
        dv_encode_timecode(frame, 1, i);
        if (fwrite(frame, 1, FRAME, out) != FRAME) {
            fprintf(stderr, "libdv_drift: cannot write %s\n", argv[2]);
            return 1;
        }
    }
    dv_encoder_free(enc);
    return fclose(out) == 0 && fclose(in) == 0 ? 0 : 1;
}
