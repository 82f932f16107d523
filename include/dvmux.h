/**
 * @file dvmux.h
 * @brief dvmux: write PCM audio into DV video frames in memory.
 *
 * A host that has built one DV video frame calls dv_muxaudio() once per frame
 * with the frame buffer and the PCM audio that belongs to it. The library
 * writes the shuffled samples and the AAUX source / source control packs into
 * every audio DIF block of each DIF channel that carries audio, sets TF1 in the
 * header block of every DIF channel it processes, and returns a code. Nothing
 * else of the frame is touched.
 *
 * Formats: IEC 61834 25 Mb/s, SMPTE 314M 25 and 50 Mb/s, SMPTE 370M 100 Mb/s,
 * each at 525/60 and 625/50; 32, 44.1 or 48 kHz; 16-bit linear, or 12-bit
 * nonlinear in the IEC 61834 32 kHz four-channel mode; 1 to 8 channels laid
 * out over up to four DIF channels.
 *
 * | video_format | Stream                      | Channels | DIF channels | Rates (kHz)   | Bits |
 * |--------------|-----------------------------|----------|--------------|---------------|------|
 * | 1            | IEC 61834 25 Mb/s           | 1 or 2   | 0            | 32, 44.1, 48  | 16   |
 * | 1            | IEC 61834 four-channel mode | 1 to 4   | 0            | 32            | 12   |
 * | 2            | SMPTE 314M 25 Mb/s          | 1 or 2   | 0            | 48            | 16   |
 * | 3            | SMPTE 314M 50 Mb/s          | 1 to 4   | 0, 1         | 48            | 16   |
 * | 4, 5         | SMPTE 370M 100 Mb/s         | 1 to 8   | 0 to 3       | 48            | 16   |
 *
 * IEC 61834 audio may be locked or unlocked (44100 Hz only unlocked: there is
 * no locked 44.1 kHz mode); SMPTE audio is always locked.
 *
 * Ownership: the caller owns the frame buffer, the sample buffer and both
 * records and keeps them valid for the call. The library writes the frame
 * buffer (audio DIF blocks and TF1), the sample buffer (12-bit calls only)
 * and dv_mux_settings.slot_map (only when auto_slot_map is 1); these changes
 * stay when the call fails.
 *
 * Threads: the library keeps no state, allocates nothing, performs no I/O and
 * starts no threads. Calls on different threads are independent as long as
 * they do not share a frame buffer, the sample buffer of a 12-bit call, or a
 * dv_mux_settings record whose auto_slot_map is 1.
 *
 * Stack: a call keeps its working data (a few hundred bytes) on the caller's
 * stack and writes the audio straight from the sample buffer into the frame.
 * It needs at most 16 KiB of the calling thread's stack beyond the thread's
 * own use (under 8 KiB measured on x86-64 with the AVX-512 kernel, under
 * 1 KiB with the portable one), so it runs on the smallest thread stacks a
 * system offers.
 *
 * This header is plain C (C99 or later) and C++; it compiles without warnings
 * with every warning enabled.
 */
#ifndef DVMUX_H
#define DVMUX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Major version of this header and of the library it belongs to; the
 *  shared library's SONAME is libdvmux.so.DVMUX_VERSION_MAJOR. */
#define DVMUX_VERSION_MAJOR 1
/** Minor version: grows with compatible additions. */
#define DVMUX_VERSION_MINOR 0
/** Patch version: grows with fixes that change no interface. */
#define DVMUX_VERSION_PATCH 0

/** @def DVMUX_API
 *  Marks the exported functions: dllexport/dllimport on Windows (define
 *  DVMUX_STATIC when linking the static library there), default visibility
 *  when building the library with GCC or Clang, nothing otherwise. */
#if defined(_WIN32) && !defined(DVMUX_STATIC)
#ifdef DVMUX_BUILDING
#define DVMUX_API __declspec(dllexport)
#else
#define DVMUX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(DVMUX_BUILDING)
#define DVMUX_API __attribute__((visibility("default")))
#else
#define DVMUX_API
#endif

/* ------------------------------------------------------------------------ */
/* Return codes of dv_muxaudio(). The value is always one of these.          */
/* ------------------------------------------------------------------------ */

/**
 * Return codes of dv_muxaudio(); the result is always one of these values.
 *
 * A call meets them in this order and returns the first one:
 * 1. before anything is written (only an automatic slot_map may already be
 *    filled): DVMUX_ERR_CHANNELS, DVMUX_ERR_FORMAT, DVMUX_ERR_STRIDE, then
 *    DVMUX_ERR_SLOT_COUNT, DVMUX_ERR_SAMPLE_COUNT (total_samples not a
 *    multiple of channels), DVMUX_ERR_SLOT_MAP, DVMUX_ERR_SAMPLE_COUNT (more
 *    than 1944 samples per channel);
 * 2. then, walking the frame, at each DIF channel block before anything of
 *    it is written: DVMUX_ERR_SHORT_BUFFER, DVMUX_ERR_CHANNEL_ORDER; and at
 *    the first one that carries audio: DVMUX_ERR_LOCK_MODE,
 *    DVMUX_ERR_SAMPLE_COUNT (count not allowed for the system, rate and lock
 *    mode), DVMUX_ERR_SAMPLE_RATE, DVMUX_ERR_BITS (a 12-bit call has already
 *    converted the sample buffer by then).
 *
 * dvmux_codes.h gives each code's name and meaning as words.
 *
 * After a failure, the DIF channels finished before stay written with their
 * TF1; the failing DIF channel block is unchanged.
 */
enum {
    /** Every DIF channel block of the frame was processed. */
    DVMUX_OK = 0,
    /** The frame buffer ends inside a DIF channel block, or fewer than 80
     *  bytes remain where a DIF channel block must start. Raised by the frame
     *  walk; DIF channels finished before stay written. */
    DVMUX_ERR_SHORT_BUFFER = 2,
    /** A DIF channel block carries another DIF channel number (FSC/FSP of its
     *  header block) than its place in the frame (0, 1, 2, 3 in this order),
     *  or a fifth DIF channel block follows the fourth. Raised by the frame
     *  walk before anything of that DIF channel block is written. */
    DVMUX_ERR_CHANNEL_ORDER = 3,
    /** total_samples is not a multiple of channels; the per-channel sample
     *  count exceeds 1944; or the per-channel sample count is not allowed for
     *  the system, sample rate and lock mode (e.g. 1601 at 525/60 48 kHz
     *  locked). */
    DVMUX_ERR_SAMPLE_COUNT = 8,
    /** video_format is not 1 to 5 (and channels is not 0). */
    DVMUX_ERR_FORMAT = 9,
    /** Internal: no identifier template for a DIF channel number above 3.
     *  A call of dv_muxaudio() never returns it. */
    DVMUX_ERR_DIF_CHANNEL = 10,
    /** The number of slot_map entries equal to 1 differs from channels.
     *  Tested before the divisibility of total_samples. */
    DVMUX_ERR_SLOT_COUNT = 11,
    /** channels is 0 or above the limit of the stream: 2 for IEC 61834
     *  25 Mb/s 16-bit and SMPTE 314M 25 Mb/s, 4 for the IEC 61834 12-bit
     *  four-channel mode and SMPTE 314M 50 Mb/s, 8 for SMPTE 370M. */
    DVMUX_ERR_CHANNELS = 12,
    /** sample_rate is not allowed for the stream: SMPTE streams take only
     *  48000 Hz, IEC 61834 streams 32000, 44100 or 48000 Hz. The sample count
     *  is tested first: an SMPTE call at 32000 Hz with 1066 samples per
     *  channel gets DVMUX_ERR_SAMPLE_COUNT. */
    DVMUX_ERR_SAMPLE_RATE = 13,
    /** bits_per_sample is not allowed for the stream: 12 only for IEC 61834
     *  at 32000 Hz, 16 for every other stream. */
    DVMUX_ERR_BITS = 14,
    /** slot_map sets a slot that the stream cannot carry, or (12-bit mode)
     *  sets slot 1 or 3 while its partner slot 0 or 2 is 0. */
    DVMUX_ERR_SLOT_MAP = 15,
    /** Unlocked audio was asked for a SMPTE stream (always locked), or locked
     *  audio at 44100 Hz (IEC 61834 has no locked 44.1 kHz mode). */
    DVMUX_ERR_LOCK_MODE = 16,
    /** sample_stride is below stride_floor or outside 2 to 16. Not related
     *  to channels: with stride_floor 0 a stride of 2 passes for 8 channels
     *  and the sample frames overlap. */
    DVMUX_ERR_STRIDE = 17
};

/* ------------------------------------------------------------------------ */
/* Caller-facing records. Their byte layout is part of the interface;        */
/* multi-byte fields are in the host's byte order (little-endian platforms). */
/* ------------------------------------------------------------------------ */

/** Values of dv_video_settings.video_format. 4 and 5 are handled alike. */
enum {
    DVMUX_VIDEO_IEC_25 = 1,     /**< IEC 61834 25 Mb/s (consumer DV)        */
    DVMUX_VIDEO_SMPTE_25 = 2,   /**< SMPTE 314M 25 Mb/s (DVCPRO)            */
    DVMUX_VIDEO_SMPTE_50 = 3,   /**< SMPTE 314M 50 Mb/s (DVCPRO50)          */
    DVMUX_VIDEO_SMPTE_100A = 4, /**< SMPTE 370M 100 Mb/s (1080-line)        */
    DVMUX_VIDEO_SMPTE_100B = 5  /**< SMPTE 370M 100 Mb/s (720-line)         */
};

/**
 * Audio settings of one call, 252 bytes, multi-byte fields little-endian.
 * The library reads only the named fields and writes only slot_map, and that
 * only when auto_slot_map is 1. The reserved bytes are neither read nor
 * written; zero them (memset the record, then set the fields).
 */
typedef struct dv_mux_settings {
    /** Offset 0, 8 bytes: reserved. */
    uint8_t reserved0[8];
    /** Offset 8: number of input channels in the sample buffer, 1 to the
     *  stream's limit (2, 4 or 8; see DVMUX_ERR_CHANNELS). */
    uint8_t channels;
    /** Offset 9, 3 bytes: reserved. */
    uint8_t reserved1[3];
    /** Offset 12: sampling rate in Hz: 32000, 44100 or 48000. */
    uint32_t sample_rate;
    /** Offset 16: 16 for linear samples; 12 for 12-bit nonlinear samples in
     *  the frame (IEC 61834 at 32000 Hz only). The caller always supplies
     *  16-bit samples; a 12-bit call converts them in place (see
     *  dv_muxaudio()). */
    int32_t bits_per_sample;
    /** Offset 20: lower bound for sample_stride, in bytes, signed. Set it to
     *  2 * channels to have the library refuse overlapping sample frames;
     *  a value above 16 refuses every stride. */
    int32_t stride_floor;
    /** Offset 24, 152 bytes: reserved. */
    uint8_t reserved2[152];
    /**
     * Offset 176, 16 entries: slot_map[d][s] for DIF channel d (0 to 3) and
     * slot s (0 to 3), row by row (entry [d][s] at offset 176 + 16d + 4s).
     * An entry equal to 1 carries one input channel; every other value
     * carries none. Slots 0 and 1 lie in the first half of the DIF channel's
     * DIF sequences (0-4 at 525/60, 0-5 at 625/50), slots 2 and 3 in the
     * second half. Slots 0 and 2 carry a 16-bit channel or the first member
     * of a 12-bit pair; slots 1 and 3 the second member (12-bit only).
     * Input channel j goes to the j-th set entry in row-major order.
     * Allowed entries: [0][0], [0][2] for 25 Mb/s 16-bit streams; [0][0] to
     * [0][3] in the 12-bit mode (slot 1 only with slot 0, slot 3 only with
     * slot 2); [0][0], [0][2], [1][0], [1][2] for SMPTE 314M 50 Mb/s;
     * [d][0], [d][2] for d = 0 to 3 for SMPTE 370M. A DIF channel whose row
     * has no entry equal to 1 carries no audio: its audio blocks keep the
     * host's bytes and its TF1 becomes 1.
     */
    int32_t slot_map[4][4];
    /** Offset 240: 1 = the library fills slot_map itself before checking it
     *  (channels in order: DIF channel 0 first half, second half, DIF
     *  channel 1, ...; 12-bit pairs fill the first half first). The filled
     *  map stays in the record, whatever the call returns. Any other value:
     *  the caller's slot_map is used unchanged. */
    int32_t auto_slot_map;
    /** Offset 244: 1 = unlocked audio (IEC 61834 only); any other value =
     *  locked audio. Locked audio has a fixed number of samples per frame
     *  (see dv_muxaudio()); unlocked audio any count in a range. */
    int32_t unlocked_audio;
    /** Offset 248: bytes from the start of one sample frame to the start of
     *  the next in the sample buffer, signed, 2 to 16 and at least
     *  stride_floor. 2 * channels for tightly interleaved samples; larger
     *  strides skip the extra bytes of each sample frame. */
    int32_t sample_stride;
} dv_mux_settings;

/**
 * Video settings of one call, 69 bytes; only video_format (offset 68) is
 * read. The reserved bytes are neither read nor written.
 */
typedef struct dv_video_settings {
    /** Offset 0, 68 bytes: reserved. */
    uint8_t reserved0[68];
    /** Offset 68: one of DVMUX_VIDEO_*, 1 to 5. */
    uint8_t video_format;
} dv_video_settings;

/* The layout above is the interface: pin every offset and the sizes. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define DVMUX_LAYOUT_ASSERT(cond, what) static_assert(cond, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define DVMUX_LAYOUT_ASSERT(cond, what) _Static_assert(cond, what)
#endif
#ifdef DVMUX_LAYOUT_ASSERT
DVMUX_LAYOUT_ASSERT(offsetof(dv_mux_settings, channels) == 8, "channels at 8");
DVMUX_LAYOUT_ASSERT(offsetof(dv_mux_settings, reserved1) == 9, "reserved1 at 9");
DVMUX_LAYOUT_ASSERT(offsetof(dv_mux_settings, sample_rate) == 12, "sample_rate at 12");
DVMUX_LAYOUT_ASSERT(offsetof(dv_mux_settings, bits_per_sample) == 16, "bits_per_sample at 16");
DVMUX_LAYOUT_ASSERT(offsetof(dv_mux_settings, stride_floor) == 20, "stride_floor at 20");
DVMUX_LAYOUT_ASSERT(offsetof(dv_mux_settings, reserved2) == 24, "reserved2 at 24");
DVMUX_LAYOUT_ASSERT(offsetof(dv_mux_settings, slot_map) == 176, "slot_map at 176");
DVMUX_LAYOUT_ASSERT(offsetof(dv_mux_settings, auto_slot_map) == 240, "auto_slot_map at 240");
DVMUX_LAYOUT_ASSERT(offsetof(dv_mux_settings, unlocked_audio) == 244, "unlocked_audio at 244");
DVMUX_LAYOUT_ASSERT(offsetof(dv_mux_settings, sample_stride) == 248, "sample_stride at 248");
DVMUX_LAYOUT_ASSERT(sizeof(dv_mux_settings) == 252, "dv_mux_settings is 252 bytes");
DVMUX_LAYOUT_ASSERT(offsetof(dv_video_settings, video_format) == 68, "video_format at 68");
DVMUX_LAYOUT_ASSERT(sizeof(dv_video_settings) == 69, "dv_video_settings is 69 bytes");
#undef DVMUX_LAYOUT_ASSERT
#endif

/* ------------------------------------------------------------------------ */
/* Entry points                                                              */
/* ------------------------------------------------------------------------ */

/**
 * Write the audio of one frame into a DV frame in place.
 *
 * @param frame         The DV frame: DIF channel blocks back to back from its
 *                      first byte, each 120000 bytes (525/60, DSF 0) or
 *                      144000 bytes (625/50, DSF 1), each beginning with its
 *                      header DIF block, in DIF channel order 0, 1, 2, 3.
 *                      Read and written.
 * @param frame_len     Number of bytes in frame.
 * @param samples       Interleaved PCM: n sample frames, n = total_samples /
 *                      channels; sample frame f starts at byte
 *                      f * sample_stride and holds channels 16-bit
 *                      little-endian two's-complement samples back to back.
 *                      The buffer must hold (n - 1) * sample_stride +
 *                      2 * channels bytes. Read; written in place when
 *                      bits_per_sample is 12.
 * @param total_samples Number of 16-bit samples of all channels together,
 *                      channels times the per-channel count n, n at most
 *                      1944. Allowed n, by system, rate and lock mode:
 *
 * | System | Rate (Hz) | Locked      | Unlocked (IEC 61834 only) |
 * |--------|-----------|-------------|---------------------------|
 * | 525/60 | 48000     | 1600, 1602  | 1580 to 1620              |
 * | 525/60 | 44100     | none        | 1452 to 1489              |
 * | 525/60 | 32000     | 1066, 1068  | 1053 to 1080              |
 * | 625/50 | 48000     | 1920        | 1896 to 1944              |
 * | 625/50 | 44100     | none        | 1742 to 1786              |
 * | 625/50 | 32000     | 1280        | 1264 to 1296              |
 *
 *                      SMPTE streams are locked at 48000 Hz. Any locked
 *                      count is accepted in any frame; at 525/60 the host
 *                      keeps audio and video in step: at 48 kHz with the
 *                      five-frame sequence 1600, 1602, 1602, 1602, 1602
 *                      (8008 samples), at 32 kHz with 1066 in two and 1068
 *                      in thirteen frames of every fifteen (16016 samples).
 * @param settings      Audio settings; slot_map is written when
 *                      auto_slot_map is 1.
 * @param video         Video settings, read only.
 *
 * @return DVMUX_OK when the frame buffer ended exactly after a complete DIF
 *         channel block (also when it holds fewer DIF channels than slot_map
 *         uses: the audio of the missing ones is dropped), or the first
 *         DVMUX_ERR_* code met, in the order given with the codes. After a
 *         failure the frame holds the fully written DIF channels processed
 *         before the failing one (with their TF1); the failing DIF channel
 *         block is unchanged. The rate, bits, lock mode and per-frame count
 *         tests run only for a DIF channel that carries audio: a frame none
 *         of whose DIF channels carries audio gets only TF1 = 1 and
 *         DVMUX_OK.
 *
 * 12-bit calls: the samples in the caller's buffer are replaced by their
 * 12-bit nonlinear codes (sign-extended to 16 bits) before any test that can
 * still refuse the call. A host that retries must hand over its 16-bit
 * samples again: converting codes a second time writes wrong audio.
 *
 * A 16-bit sample of -32768 is written as -32767 (0x8001): 0x8000 is the DV
 * error code for a 16-bit sample, which readers conceal. The 12-bit codes
 * likewise never take the error code 0x800 (the floor is -2047).
 *
 * Thread-safe as described at the top of this header; needs at most 16 KiB
 * of the calling thread's stack.
 */
DVMUX_API int32_t dv_muxaudio(uint8_t *frame, uint32_t frame_len, void *samples,
                              uint32_t total_samples, dv_mux_settings *settings,
                              const dv_video_settings *video);

/** Query ids of the function returned by dv_muxGetAPIExt(1). Every other id
 *  (0, 1, 2, 6, negative values) writes nothing and returns 1. */
enum {
    /** Writes the 32-bit integer 1 (4 bytes, host byte order). */
    DVMUX_QUERY_INTERFACE = 3,
    /** Writes the 12-byte version text "10.6.20.8969", without a
     *  terminating zero. */
    DVMUX_QUERY_VERSION = 4,
    /** Writes the 14-byte platform identifier, without a terminating zero. */
    DVMUX_QUERY_PLATFORM = 5
};

/** Bytes written for DVMUX_QUERY_INTERFACE; the caller's buffer must hold them. */
#define DVMUX_QUERY_INTERFACE_SIZE 4
/** Bytes written for DVMUX_QUERY_VERSION; add one for a terminator of your own. */
#define DVMUX_QUERY_VERSION_SIZE 12
/** Bytes written for DVMUX_QUERY_PLATFORM; add one for a terminator of your own. */
#define DVMUX_QUERY_PLATFORM_SIZE 14

/**
 * The query function: writes the answer for id into out, without a
 * terminating zero byte. It receives no buffer length: out must hold the
 * DVMUX_QUERY_*_SIZE bytes of the id. Pure apart from writing out; may be
 * called from any thread at any time, also while dv_muxaudio() runs.
 * Parameters: id, one of DVMUX_QUERY_*; out, the caller's buffer.
 * @return 0 when the answer was written; 1 when nothing was written (out is
 *         null, or id is not one of DVMUX_QUERY_*).
 */
typedef int32_t (*dv_mux_api_query_fn)(int32_t id, void *out);

/**
 * Hands out the query function for identification data.
 * @param selector 1 for the query function; every other value is refused.
 * @return The query function when selector is 1, a null pointer for every
 *         other value. Both may be called from any thread at any time.
 */
DVMUX_API dv_mux_api_query_fn dv_muxGetAPIExt(int32_t selector);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DVMUX_H */
