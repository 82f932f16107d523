/* Second reader for the tests: decodes the audio of every frame of a 25 Mb/s
 * DV file with libdv and writes it to stdout as interleaved s16le, channels
 * 0 and 1; prints "RATE CHANNELS" of the first frame on stderr. */
#include <libdv/dv.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    FILE *in = fopen(argv[1], "rb");
    if (!in) return 1;
    dv_decoder_t *dv = dv_decoder_new(0, 0, 0);
    static uint8_t frame[144000];
    static int16_t ch[4][DV_AUDIO_MAX_SAMPLES * 2];
    int16_t *out[4] = {ch[0], ch[1], ch[2], ch[3]};
    int first = 1;
    for (;;) {
        if (fread(frame, 1, 120000, in) != 120000) break;
        if (dv_parse_header(dv, frame) < 0) return 1;
        if (dv->frame_size > 120000 && fread(frame + 120000, 1, 24000, in) != 24000) break;
        dv_parse_packs(dv, frame);
        if (!dv_decode_full_audio(dv, frame, out)) {
            fprintf(stderr, "no audio\n");
            return 1;
        }
        const int n = dv_get_num_samples(dv);
        if (first) fprintf(stderr, "%d %d\n", dv_get_frequency(dv), dv_get_num_channels(dv));
        first = 0;
        for (int i = 0; i < n; ++i) {
            int16_t pair[2] = {ch[0][i], ch[1][i]};
            fwrite(pair, 2, 2, stdout);
        }
    }
    dv_decoder_free(dv);
    fclose(in);
    return 0;
}
