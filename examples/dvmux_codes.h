/*
 * The return codes of dv_muxaudio() in words, for hosts. The library itself
 * has no message texts; this table is host-side data, one line per code,
 * saying what include/dvmux.h says next to each value.
 */
#ifndef DVMUX_CODES_H
#define DVMUX_CODES_H

#include <dvmux.h>

/* Turns a dv_muxaudio() return code into its constant's name and a short explanation. The name and
   meaning helpers both go through one table search and substitute a fixed string when it finds
   nothing, so their results can go straight to a printf %s. Nothing is allocated. */
struct dvmux_code_info {
    int32_t code;
    const char *name;
    const char *text;
};

/* Being static in a header, the table is copied into each source file that includes it, so compare
   codes across files, not row addresses. */
static const struct dvmux_code_info dvmux_codes[] = {
    {DVMUX_OK, "DVMUX_OK", "every DIF channel block of the frame was processed"},
    {DVMUX_ERR_SHORT_BUFFER, "DVMUX_ERR_SHORT_BUFFER",
     "the frame buffer ends inside a DIF channel block"},
    {DVMUX_ERR_CHANNEL_ORDER, "DVMUX_ERR_CHANNEL_ORDER",
     "a DIF channel block is out of order (expected 0, 1, 2, 3)"},
    {DVMUX_ERR_SAMPLE_COUNT, "DVMUX_ERR_SAMPLE_COUNT",
     "the sample count does not suit the channels, system, sample rate and lock mode"},
    {DVMUX_ERR_FORMAT, "DVMUX_ERR_FORMAT", "video_format is not 1 to 5"},
    {DVMUX_ERR_DIF_CHANNEL, "DVMUX_ERR_DIF_CHANNEL", "DIF channel number above 3"},
    {DVMUX_ERR_SLOT_COUNT, "DVMUX_ERR_SLOT_COUNT",
     "the number of slots set in slot_map differs from channels"},
    {DVMUX_ERR_CHANNELS, "DVMUX_ERR_CHANNELS", "channels is 0 or more than the stream can carry"},
    {DVMUX_ERR_SAMPLE_RATE, "DVMUX_ERR_SAMPLE_RATE", "sample rate not allowed for the stream"},
    {DVMUX_ERR_BITS, "DVMUX_ERR_BITS", "bits per sample not allowed for the stream"},
    {DVMUX_ERR_SLOT_MAP, "DVMUX_ERR_SLOT_MAP", "slot_map sets a slot the stream cannot carry"},
    {DVMUX_ERR_LOCK_MODE, "DVMUX_ERR_LOCK_MODE",
     "lock mode not allowed for the stream or the sample rate"},
    {DVMUX_ERR_STRIDE, "DVMUX_ERR_STRIDE",
     "sample_stride is below stride_floor or outside 2 to 16"},
};

/* Scans from the top, so the first row with the code wins. The result points into the static table
   and must not be freed; NULL means no row matches. */
static inline const struct dvmux_code_info *dvmux_code_find(int32_t code) {
    size_t i;
    /* The bound comes from the array itself, so an added row needs no change here. */
    for (i = 0; i < sizeof dvmux_codes / sizeof dvmux_codes[0]; i++)
        if (dvmux_codes[i].code == code) return &dvmux_codes[i];
    return NULL;
}

static inline const char *dvmux_code_name(int32_t code) {
    const struct dvmux_code_info *c = dvmux_code_find(code);
    return c != NULL ? c->name : "?";
}

/* The fallback is ordinary text; to detect an unknown code, test dvmux_code_find() for NULL. */
static inline const char *dvmux_code_meaning(int32_t code) {
    const struct dvmux_code_info *c = dvmux_code_find(code);
    return c != NULL ? c->text : "not a dvmux return code";
}

#endif
