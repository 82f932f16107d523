/*
 * Reading a raw DV stream (DIF sequences back to back, as .dv files are)
 * frame by frame, and telling which DV profile its frames carry.
 *
 * The frame layout is dv_geometry.h's: every DIF sequence starts with a
 * header block (SCT 0) that carries its DIF sequence number (Dseq) and,
 * through FSC and FSP, its DIF channel number. A frame starts at the header
 * block of DIF sequence 0 of DIF channel 0 and runs until the next such
 * block.
 *
 * The profile comes from the first DIF sequence of the frame:
 *   - the system from DSF of the header block (byte 3, bit 8);
 *   - the number of DIF channels from the frame layout;
 *   - the video format from STYPE of the VAUX source pack (pack header 0x60,
 *     PC3 bits 5..1: 0x00 25 Mb/s, 0x04 50 Mb/s, 0x14 1080-line 100 Mb/s,
 *     0x18 720-line 100 Mb/s) and, for 25 Mb/s, from APT of the header block
 *     (byte 4, bits 3..1: 0 IEC 61834, 1 SMPTE 314M).
 * FFmpeg's DV video encoder writes APT 1 in every 4:1:1 525/60 frame, so a
 * file it made as "DV25 NTSC" reads as SMPTE 314M 25 Mb/s; callers that know
 * better override the video format.
 *
 * No global state; a reader belongs to one thread at a time.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dv/dv_geometry.h"

/** The profile of one frame, with the fields it was decided from. */
typedef struct dvs_profile {
    uint8_t video_format; /**< 1..5, the values of DVMUX_VIDEO_* in dvmux.h */
    uint8_t dsf;          /**< 0 = 525/60, 1 = 625/50 */
    uint8_t dif_channels; /**< DIF channel blocks in the frame, 1 to 4 */
    uint32_t frame_size;  /**< bytes: dif_channels * 120000 or 144000 */
    /* Fields read. */
    uint8_t apt, ap1, ap2, ap3; /**< header block bytes 4..7, bits 3..1 */
    int16_t stype;              /**< STYPE of the VAUX source pack; -1: no pack found */
    int8_t vs_50;               /**< 50/60 flag of the VAUX source pack; -1: no pack */
    /** One sentence naming the fields that decided, e.g.
     *  "DSF 1, APT 0, VAUX STYPE 0x00, 1 DIF channel". */
    char why[160];
} dvs_profile;

/** Outcome of dvs_examine() and dvs_read(). */
enum {
    DVS_OK = 0,        /**< a frame was found / read and matches */
    DVS_END = 1,       /**< dvs_read(): clean end of the stream */
    DVS_BAD = 2,       /**< dvs_read(): a whole frame was read, but it does not
                            match the stream's profile or its DIF sequences are
                            not in order; its bytes are in the buffer */
    DVS_TRUNCATED = 3, /**< dvs_read(): the stream ends inside a frame; the
                            last_len bytes read are in the buffer */
    DVS_NOT_DV = 4,    /**< the data does not start with a DIF header block of
                            DIF sequence 0 of DIF channel 0 */
    DVS_IO = 5         /**< reading failed (errno is kept in the reader) */
};

/**
 * Examines the frame that starts at buf (len bytes available) and fills p.
 * Only the first DIF sequence of each DIF channel block and the header block
 * of every DIF sequence are read. When len holds less than the whole frame
 * the DIF channel count is taken from what is there and the VAUX STYPE.
 * @return DVS_OK, or DVS_NOT_DV with a reason in p->why.
 */
int dvs_examine(const uint8_t *buf, size_t len, dvs_profile *p);

/** Checks that the frame at buf (frame_size bytes of profile p) holds, in
 *  every DIF channel block, the header blocks of DIF sequences 0..N-1 with
 *  its DIF channel number and the same DSF; and that its video format and
 *  DIF channel count are p's. @return 1 when it does; 0 with a reason
 *  written to why (why_len bytes) when not. */
int dvs_frame_matches(const uint8_t *buf, const dvs_profile *p, char *why, size_t why_len);

/** Bytes of a stream that does not start with a frame searched for its
 *  first frame: several of the largest frames, so that a stream cut inside
 *  a frame, or one behind a header of another program, shows where its first
 *  whole frame starts. */
enum { DVS_SEARCH_BYTES = 4 << 20 };
/**
 * Searches buf (len bytes of a stream from its first byte) for the first
 * frame: a header block of DIF sequence 0 of DIF channel 0 that
 * dvs_examine() takes, followed by its frame's header blocks in order (all
 * of them when the frame lies in buf, else at least that of DIF sequence 1).
 * Writes where it starts into dst, as words for a refusal: "the first DV
 * frame found starts at byte offset N; cut the N bytes before it (tail -c
 * +N+1)", or "no DV frame starts in its first len bytes" ("in its len bytes"
 * when whole, buf holding the whole stream).
 * @return the frame's offset, or (size_t)-1 when none was found.
 */
size_t dvs_find_first_frame(const uint8_t *buf, size_t len, int whole, char *dst, size_t dst_len);
/** A frame reader over a file or stdin. Fields are read-only for callers. */
typedef struct dvs_reader {
    FILE *file;
    int own_file;
    char path[1024];
    dvs_profile profile;  /**< from the first frame, valid after dvs_open() */
    uint64_t frame_index; /**< index of the frame the last dvs_read() returned */
    uint64_t offset;      /**< byte offset of that frame in the stream */
    uint64_t next_offset; /**< byte offset of the next frame */
    size_t last_len;      /**< bytes the last dvs_read() put in the buffer */
    int saved_errno;
    /* Bytes read ahead by dvs_open() to find the first frame's layout. */
    uint8_t *pend;
    size_t pend_len, pend_pos;
    /** One sentence for DVS_BAD / DVS_TRUNCATED / DVS_NOT_DV / DVS_IO, naming
     *  the file, the frame number and the byte offset. */
    char error[512];
} dvs_reader;

/**
 * Opens path ("-" for stdin), reads the first frame and detects the profile.
 * @return DVS_OK; DVS_NOT_DV, DVS_TRUNCATED or DVS_IO with r->error set (the
 *         reader is then closed).
 */
int dvs_open(dvs_reader *r, const char *path);

/**
 * Reads the next frame (profile.frame_size bytes) into buf, which holds at
 * least that many bytes. @return DVS_OK, DVS_END, DVS_BAD (buf holds the
 * whole frame), DVS_TRUNCATED (buf holds last_len bytes, the stream's tail)
 * or DVS_IO. frame_index and offset name the frame returned.
 */
int dvs_read(dvs_reader *r, uint8_t *buf);

void dvs_close(dvs_reader *r);

/** Number of frames of a regular file of the reader's profile, from its
 *  size (0 for a pipe). A trailing partial frame is not counted. */
uint64_t dvs_frame_count_hint(const dvs_reader *r);

/* Names ------------------------------------------------------------------ */

/** "IEC 61834 25 Mb/s", "SMPTE 314M 25 Mb/s", "SMPTE 314M 50 Mb/s",
 *  "SMPTE 370M 100 Mb/s 1080-line", "SMPTE 370M 100 Mb/s 720-line";
 *  "unknown" otherwise. */
const char *dvs_format_name(int video_format);
/** Short names for options: "iec25", "smpte25", "smpte50", "smpte100-1080",
 *  "smpte100-720". */
const char *dvs_format_short_name(int video_format);
/** Video format of a short name or a digit 1..5; 0 when unknown. */
int dvs_format_from_name(const char *name);
/** "525/60" or "625/50". */
const char *dvs_system_name(int dsf);
