/*
 * mux_tone: the smallest useful dvmux host.
 *
 *   mux_tone                 build one blank 525/60 25 Mb/s frame and mux a tone into it
 *   mux_tone IN.dv           read the first DIF channel block of IN.dv instead
 *                            (written as IEC 61834 25 Mb/s audio, 525/60 or 625/50
 *                            as its header block says)
 *   mux_tone IN.dv OUT.dv    ... and write the frame with its new audio to OUT.dv
 *   mux_tone - OUT.dv        build a blank frame and write it to OUT.dv
 *
 * The tone is 1 kHz on the left channel and 500 Hz on the right, 48 kHz,
 * locked audio, laid out by the library (auto_slot_map). The program prints
 * the library's version text and the meaning of the code dv_muxaudio()
 * returned, and exits with 0 only when that code is DVMUX_OK.
 *
 * Build it against an installed dvmux, either with CMake (see CMakeLists.txt
 * here) or with pkg-config:
 *   cc -std=c99 mux_tone.c $(pkg-config --cflags --libs dvmux) -lm -o mux_tone
 *
 * The words for the return codes come from the installed dvmux_codes.h,
 * which the dvmux tool uses too, so both say the same.
 */
#include <dvmux.h>
#include <dvmux_codes.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define DIF_BLOCK 80
#define SEQ_BYTES 12000 /* 150 DIF blocks */
#define MAX_FRAME (12 * SEQ_BYTES)

static uint8_t frame[MAX_FRAME];
static int16_t pcm[1944 * 2]; /* most samples a channel can carry in one frame, x 2 */

/* Lay out the DIF block identifiers of one DIF channel block (DIF channel
 * 0: FSC 0, FSP 1) with an IEC 61834 header block. Video and audio data stay
 * zero; the library needs only FSC, FSP and DSF of the header block, the rest
 * makes the frame readable by DV decoders. */
static void build_frame(uint8_t *f, int seqs) {
    int s, b;
    memset(f, 0, (size_t)seqs * SEQ_BYTES);
    for (s = 0; s < seqs; s++) {
        for (b = 0; b < 150; b++) {
            uint8_t *blk = f + s * SEQ_BYTES + b * DIF_BLOCK;
            int sct, dbn;
            if (b == 0) {
                sct = 0, dbn = 0; /* header */
            } else if (b < 3) {
                sct = 1, dbn = b - 1; /* subcode */
            } else if (b < 6) {
                sct = 2, dbn = b - 3; /* VAUX */
            } else if ((b - 6) % 16 == 0) {
                sct = 3, dbn = (b - 6) / 16; /* audio */
            } else {
                sct = 4, dbn = (b - 6) / 16 * 15 + (b - 6) % 16 - 1; /* video */
            }
            blk[0] = (uint8_t)(sct << 5 | 0x1F);
            blk[1] = (uint8_t)(s << 4 | 0x07); /* Dseq, FSC 0, FSP 1 */
            blk[2] = (uint8_t)dbn;
        }
    }
    f[3] = seqs == 12 ? 0xBF : 0x3F; /* DSF: 1 for 625/50 */
    f[4] = 0x68;                     /* APT 0: IEC 61834 */
    f[5] = f[6] = f[7] = 0xF8;       /* TF1..TF3 = 1: no data yet */
}

static long read_frame(const char *path) {
    FILE *in = fopen(path, "rb");
    size_t want, got;
    if (in == NULL) {
        perror(path);
        return -1;
    }
    got = fread(frame, 1, DIF_BLOCK, in);
    want = got == DIF_BLOCK && (frame[3] & 0x80) ? 12 * SEQ_BYTES : 10 * SEQ_BYTES;
    if (got == DIF_BLOCK) got += fread(frame + DIF_BLOCK, 1, want - DIF_BLOCK, in);
    fclose(in);
    if (got != want) {
        fprintf(stderr, "%s: shorter than one DIF channel block (%lu bytes)\n", path,
                (unsigned long)want);
        return -1;
    }
    return (long)want;
}

int main(int argc, char **argv) {
    const char *in_path = argc > 1 ? argv[1] : "-";
    const char *out_path = argc > 2 ? argv[2] : NULL;
    dv_mux_settings settings;
    dv_video_settings video;
    dv_mux_api_query_fn query = dv_muxGetAPIExt(1);
    char version[DVMUX_QUERY_VERSION_SIZE + 1] = {0};
    long frame_len;
    uint32_t n, i;
    int32_t rc;

    if (query != NULL && query(DVMUX_QUERY_VERSION, version) == 0)
        printf("library version %s\n", version);

    if (strcmp(in_path, "-") == 0) {
        build_frame(frame, 10);
        frame_len = 10 * SEQ_BYTES;
    } else if ((frame_len = read_frame(in_path)) < 0) {
        return 2;
    }

    /* 1600 samples per channel at 525/60 (the first frame of the five-frame
     * sequence 1600, 1602, 1602, 1602, 1602), 1920 at 625/50. */
    n = frame_len == 12 * SEQ_BYTES ? 1920 : 1600;
    for (i = 0; i < n; i++) {
        const double t = (double)i / 48000.0;
        pcm[2 * i] = (int16_t)(8000.0 * sin(2.0 * 3.14159265358979 * 1000.0 * t));
        pcm[2 * i + 1] = (int16_t)(8000.0 * sin(2.0 * 3.14159265358979 * 500.0 * t));
    }

    memset(&settings, 0, sizeof settings);
    settings.channels = 2;
    settings.sample_rate = 48000;
    settings.bits_per_sample = 16;
    settings.stride_floor = 4; /* refuse overlapping sample frames */
    settings.sample_stride = 4;
    settings.auto_slot_map = 1;
    settings.unlocked_audio = 0;
    memset(&video, 0, sizeof video);
    video.video_format = DVMUX_VIDEO_IEC_25;

    /* The samples are 16-bit little-endian; on a big-endian host swap them first. */
    rc = dv_muxaudio(frame, (uint32_t)frame_len, pcm, 2 * n, &settings, &video);
    printf("dv_muxaudio: %d %s: %s\n", (int)rc, dvmux_code_name(rc), dvmux_code_meaning(rc));
    if (rc != DVMUX_OK) return 1;
    printf("%u samples per channel, %s, TF1 %d\n", (unsigned)n,
           frame_len == 12 * SEQ_BYTES ? "625/50" : "525/60", frame[5] >> 7);

    if (out_path != NULL) {
        FILE *out = fopen(out_path, "wb");
        if (out == NULL || fwrite(frame, 1, (size_t)frame_len, out) != (size_t)frame_len ||
            fclose(out) != 0) {
            perror(out_path);
            return 2;
        }
    }
    return 0;
}
