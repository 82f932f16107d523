/* The return codes of dv_muxaudio() in words. */
#include "dvmux_codes.h"

#include "dvmux.h"

/* Rows are found by their code field, not by position, so the codes need not be contiguous; a code
   without a row reads as unknown. The meanings carry no final stop because callers set them inside
   a sentence: run_mux() adds the stop itself. */
const dvmux_code_info dvmux_codes[] = {
    {DVMUX_OK, "DVMUX_OK", "every DIF channel block of the frame was processed"},
    {DVMUX_ERR_SHORT_BUFFER, "DVMUX_ERR_SHORT_BUFFER",
     "the frame buffer ends inside a DIF channel block, or fewer than 80 bytes remain where a "
     "DIF channel block must start"},
    {DVMUX_ERR_CHANNEL_ORDER, "DVMUX_ERR_CHANNEL_ORDER",
     "a DIF channel block carries another DIF channel number than its place in the frame "
     "(0, 1, 2, 3 in this order), or a fifth DIF channel block follows the fourth"},
    {DVMUX_ERR_SAMPLE_COUNT, "DVMUX_ERR_SAMPLE_COUNT",
     "the number of samples is not a multiple of the channel count, exceeds 1944 per channel, "
     "or is not one that this system, sample rate and lock mode allow"},
    {DVMUX_ERR_FORMAT, "DVMUX_ERR_FORMAT", "the video format is not one of 1 to 5"},
    {DVMUX_ERR_DIF_CHANNEL, "DVMUX_ERR_DIF_CHANNEL",
     "a DIF channel number above 3 was met (internal)"},
    {DVMUX_ERR_SLOT_COUNT, "DVMUX_ERR_SLOT_COUNT",
     "the slot map does not have one slot for each audio channel"},
    {DVMUX_ERR_CHANNELS, "DVMUX_ERR_CHANNELS",
     "the number of audio channels is 0 or more than this DV format carries"},
    {DVMUX_ERR_SAMPLE_RATE, "DVMUX_ERR_SAMPLE_RATE",
     "the sample rate is not allowed for this DV format (SMPTE formats take only 48 kHz)"},
    {DVMUX_ERR_BITS, "DVMUX_ERR_BITS",
     "the sample width is not allowed (12-bit only for IEC 61834 at 32 kHz)"},
    {DVMUX_ERR_SLOT_MAP, "DVMUX_ERR_SLOT_MAP",
     "the slot map uses a slot that this DV format cannot carry, or (12-bit mode) sets the "
     "second member of a pair while its first member is 0"},
    {DVMUX_ERR_LOCK_MODE, "DVMUX_ERR_LOCK_MODE",
     "the lock mode is not allowed (SMPTE formats are always locked; 44.1 kHz is always "
     "unlocked)"},
    {DVMUX_ERR_STRIDE, "DVMUX_ERR_STRIDE",
     "the sample stride is below the stride floor or outside 2 to 16 bytes"},
};

/* Taken from the initialiser, so it follows when rows are added. Users of the header see an array
   of unknown size and have no other bound for a loop over it. */
const size_t dvmux_code_count = sizeof dvmux_codes / sizeof dvmux_codes[0];

/* A linear scan that returns a pointer into the static table: it stays valid for the whole run and
   must not be freed. */
const dvmux_code_info *dvmux_code_lookup(int32_t code) {
    for (size_t i = 0; i < dvmux_code_count; ++i)
        if (dvmux_codes[i].code == code) return &dvmux_codes[i];
    return NULL;
}

/* Falls back to a fixed string instead of NULL, so the result can go straight into a message,
   whatever the code. */
const char *dvmux_code_name(int32_t code) {
    const dvmux_code_info *c = dvmux_code_lookup(code);
    return c ? c->name : "unknown code";
}

/* Has a fallback like dvmux_code_name(), so an error message stays complete even for a value that
   has no row. */
const char *dvmux_code_meaning(int32_t code) {
    const dvmux_code_info *c = dvmux_code_lookup(code);
    return c ? c->meaning : "not a code of this library";
}
