/**
 * @file dvmux_codes.h
 * @brief The return codes of dv_muxaudio() in words, for hosts.
 *
 * Every function here is static inline and the table lives inside one of
 * them: including this header adds no symbol to the library's interface and
 * needs nothing to link beyond dvmux.h's own. Plain C (C99 or later) and C++;
 * it compiles without warnings with every warning enabled.
 *
 *     int32_t code = dv_muxaudio(...);
 *     if (code != DVMUX_OK)
 *         fprintf(stderr, "%s: %s\n", dvmux_code_name(code), dvmux_code_meaning(code));
 */
#ifndef DVMUX_CODES_H
#define DVMUX_CODES_H

#include <stddef.h>
#include <stdint.h>

#include "dvmux.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A null pointer that C++ compilers with every warning on accept. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define DVMUX_CODES_NULL nullptr
#else
#define DVMUX_CODES_NULL NULL
#endif

/** One return code: its name in dvmux.h, what it means, and its value. The
 *  pointers come first so that the record has no padding on 32- and 64-bit
 *  hosts alike. */
typedef struct dvmux_code_info {
    const char *name;    /**< e.g. "DVMUX_ERR_SAMPLE_COUNT" */
    const char *meaning; /**< one clause, lower case, no final stop */
    int32_t code;        /**< the value dv_muxaudio() returns */
    int32_t reserved;    /**< 0 */
} dvmux_code_info;

/** The index-th code of dvmux.h in increasing order of value (index 0 is
 *  DVMUX_OK), or NULL when index is past the last one. */
static inline const dvmux_code_info *dvmux_code_at(size_t index) {
/* Each code once: its name is the text of the enumerator. */
#define DVMUX_CODE_ENTRY(code, meaning) \
    { #code, meaning, code, 0 }
    static const dvmux_code_info codes[] = {
        DVMUX_CODE_ENTRY(DVMUX_OK, "every DIF channel block of the frame was processed"),
        DVMUX_CODE_ENTRY(
            DVMUX_ERR_SHORT_BUFFER,
            "the frame buffer ends inside a DIF channel block, or fewer than 80 bytes remain where "
            "a DIF channel block must start"),
        DVMUX_CODE_ENTRY(
            DVMUX_ERR_CHANNEL_ORDER,
            "a DIF channel block carries another DIF channel number than its place in the frame "
            "(0, 1, 2, 3 in this order), or a fifth DIF channel block follows the fourth"),
        DVMUX_CODE_ENTRY(
            DVMUX_ERR_SAMPLE_COUNT,
            "the number of samples is not a multiple of the channel count, exceeds 1944 per "
            "channel, or is not one that this system, sample rate and lock mode allow"),
        DVMUX_CODE_ENTRY(DVMUX_ERR_FORMAT, "the video format is not one of 1 to 5"),
        DVMUX_CODE_ENTRY(DVMUX_ERR_DIF_CHANNEL, "a DIF channel number above 3 was met (internal)"),
        DVMUX_CODE_ENTRY(DVMUX_ERR_SLOT_COUNT,
                         "the slot map does not have one slot for each audio channel"),
        DVMUX_CODE_ENTRY(DVMUX_ERR_CHANNELS,
                         "the number of audio channels is 0 or more than this DV format carries"),
        DVMUX_CODE_ENTRY(
            DVMUX_ERR_SAMPLE_RATE,
            "the sample rate is not allowed for this DV format (SMPTE formats take only 48 kHz)"),
        DVMUX_CODE_ENTRY(DVMUX_ERR_BITS,
                         "the sample width is not allowed (12-bit only for IEC 61834 at 32 kHz)"),
        DVMUX_CODE_ENTRY(
            DVMUX_ERR_SLOT_MAP,
            "the slot map uses a slot that this DV format cannot carry, or (12-bit mode) sets the "
            "second member of a pair while its first member is 0"),
        DVMUX_CODE_ENTRY(
            DVMUX_ERR_LOCK_MODE,
            "the lock mode is not allowed (SMPTE formats are always locked; 44.1 kHz is always "
            "unlocked)"),
        DVMUX_CODE_ENTRY(DVMUX_ERR_STRIDE,
                         "the sample stride is below the stride floor or outside 2 to 16 bytes"),
    };
#undef DVMUX_CODE_ENTRY
    return index < sizeof codes / sizeof codes[0] ? &codes[index] : DVMUX_CODES_NULL;
}

/** The entry of code, or NULL for a value that is not a code of dvmux.h. */
static inline const dvmux_code_info *dvmux_code_lookup(int32_t code) {
    const dvmux_code_info *info;
    size_t i;
    for (i = 0; (info = dvmux_code_at(i)) != DVMUX_CODES_NULL; ++i) {
        if (info->code == code) {
            return info;
        }
    }
    return DVMUX_CODES_NULL;
}

/** The name of code ("DVMUX_OK", ...), or "unknown code" for other values. */
static inline const char *dvmux_code_name(int32_t code) {
    const dvmux_code_info *info = dvmux_code_lookup(code);
    return info != DVMUX_CODES_NULL ? info->name : "unknown code";
}

/** The meaning of code, or "not a code of this library" for other values. */
static inline const char *dvmux_code_meaning(int32_t code) {
    const dvmux_code_info *info = dvmux_code_lookup(code);
    return info != DVMUX_CODES_NULL ? info->meaning : "not a code of this library";
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#undef DVMUX_CODES_NULL

#endif /* DVMUX_CODES_H */
