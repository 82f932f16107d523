/*
 * The return codes of dv_muxaudio() in words: one table for the dvmux
 * command, the examples and the documentation. Plain C (C99), usable from
 * C++; link dvmux_codes.c (CMake target dvmux_codes) or copy nothing.
 */
#ifndef DVMUX_CODES_H
#define DVMUX_CODES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dvmux_code_info {
    int32_t code;        /**< the value dv_muxaudio() returns */
    const char *name;    /**< "DVMUX_ERR_SAMPLE_COUNT" */
    const char *meaning; /**< one clause, lower case, no final stop */
} dvmux_code_info;

/** Every code of dvmux.h, in increasing order; dvmux_code_count entries. */
extern const dvmux_code_info dvmux_codes[];
extern const size_t dvmux_code_count;

/** The table entry of code, or NULL for a value that is not a code. */
const dvmux_code_info *dvmux_code_lookup(int32_t code);

/** The name of code ("DVMUX_OK", ...), or "unknown code" for other values. */
const char *dvmux_code_name(int32_t code);

/** The meaning of code, or "not a code of this library" for other values. */
const char *dvmux_code_meaning(int32_t code);

#ifdef __cplusplus
}
#endif

#endif /* DVMUX_CODES_H */
