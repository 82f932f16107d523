// Frame-by-frame reading of raw DV streams and profile detection.
#include "dv/dv_stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

using namespace dvtool;

namespace {

// Formats into a fixed buffer. vsnprintf cuts text that does not fit and still terminates it, so
// an overlong message loses its tail and nothing is written past len. The length test stands
// before va_start, so the early return needs no va_end.
void say(char *dst, size_t len, const char *fmt, ...) {
    va_list ap;
    if (len == 0) return;
    va_start(ap, fmt);
    vsnprintf(dst, len, fmt, ap);
    va_end(ap);
}

uint32_t channel_size(uint8_t dsf) { return static_cast<uint32_t>(dif_channel_bytes(dsf)); }

/* A header block of DIF sequence dseq of DIF channel ch. */
int is_header(const uint8_t *b, unsigned dseq, unsigned ch) {
    return block_sct(b) == kSctHeader && block_dseq(b) == dseq && block_dif_channel(b) == ch;
}

/* Looks for the VAUX source pack (0x60) in the VAUX blocks (SCT 2) of the
 * first DIF channel block; returns a pointer to its 5 bytes or NULL. */
const uint8_t *find_vaux_source(const uint8_t *buf, size_t len, uint8_t dsf) {
    // Goes through the sequences in order and stops at the first 0x60 pack, so a damaged or
    // missing pack in one sequence is made up for by a later one.
    for (unsigned seq = 0; seq < dif_sequences(dsf); ++seq) {
        for (unsigned blk = 3; blk < 6; ++blk) {
            size_t at = (size_t)seq * kDifSequenceBytes + (size_t)blk * kDifBlockBytes;
            // Offsets only grow, so the first block that does not fit in len ends the whole
            // search, not just this sequence.
            if (at + kDifBlockBytes > len) return NULL;
            const uint8_t *b = buf + at;
            if (block_sct(b) != kSctVaux) continue;
            // Packs are 5 bytes each from byte 3 on. The last start is 73 (73 + 5 = 78 <= 80),
            // which makes 15 packs and leaves bytes 78 and 79 unread.
            for (unsigned pk = 3; pk + 5 <= kDifBlockBytes; pk += 5)
                if (b[pk] == 0x60) return b + pk;
        }
    }
    return NULL;
}

}  // namespace

int dvs_examine(const uint8_t *buf, size_t len, dvs_profile *p) {
    memset(p, 0, sizeof *p);
    // -1 marks "no pack found", since 0 is a real value of both fields.
    p->stype = -1;
    p->vs_50 = -1;
    if (len < kDifBlockBytes) {
        say(p->why, sizeof p->why, "it is shorter than one 80-byte DIF block");
        return DVS_NOT_DV;
    }
    if (!is_header(buf, 0, 0)) {
        say(p->why, sizeof p->why,
            "its first DIF block is not the header block of DIF sequence 0 of DIF channel 0 "
            "(SCT %u, Dseq %u, DIF channel %u)",
            block_sct(buf), block_dseq(buf), block_dif_channel(buf));
        return DVS_NOT_DV;
    }
    p->dsf = header_dsf(buf);
    p->apt = (uint8_t)(buf[4] & 7u);
    p->ap1 = (uint8_t)(buf[5] & 7u);
    p->ap2 = (uint8_t)(buf[6] & 7u);
    p->ap3 = (uint8_t)(buf[7] & 7u);
    const uint32_t size = channel_size(p->dsf);

    // DIF channel 0 was checked above, so counting starts at 1. A further channel counts only when
    // its first header block lies wholly in len and carries its own number: at 525/60, channel 1
    // needs 120080 bytes. In a one-channel stream the block at that place is the next frame's
    // header with channel 0, which ends the count.
    unsigned ch = 1;
    while (ch < kMaxDifChannels && (size_t)ch * size + kDifBlockBytes <= len &&
           is_header(buf + (size_t)ch * size, 0, ch))
        ++ch;
    p->dif_channels = (uint8_t)ch;
    p->frame_size = ch * size;

    const uint8_t *vs = find_vaux_source(buf, len, p->dsf);
    int fmt = 0;
    if (vs) {
        // vs points at the pack header, so vs[3] is PC3: the low five bits are STYPE and the next
        // bit is the 50/60 flag.
        p->stype = (int16_t)(vs[3] & 0x1Fu);
        p->vs_50 = (int8_t)((vs[3] >> 5) & 1u);
        switch (p->stype) {
            case 0x00:
                fmt = p->apt == 1 ? 2 : 1;
                break;
            case 0x04:
                fmt = 3;
                break;
            case 0x14:
                fmt = 4;
                break;
            case 0x18:
                fmt = 5;
                break;
            // An unlisted STYPE leaves fmt at 0 and the layout decides below, while p->stype keeps
            // the value read, so the reason text still shows it.
            default:
                break;
        }
    }
    const char *from;
    if (fmt != 0) {
        from = fmt <= 2 ? "APT and VAUX STYPE" : "VAUX STYPE";
    } else {
        /* No usable source pack: fall back on the layout of the frame. */
        fmt = ch == 1 ? (p->apt == 1 ? 2 : 1) : ch == 2 ? 3 : 4;
        from = ch == 1 ? "APT and the DIF channel count (no usable VAUX source pack)"
                       : "the DIF channel count (no usable VAUX source pack)";
    }
    p->video_format = (uint8_t)fmt;
    char st[24];
    if (p->stype >= 0)
        say(st, sizeof st, "0x%02X", (unsigned)p->stype);
    else
        say(st, sizeof st, "none");
    say(p->why, sizeof p->why, "from %s: DSF %u (%s), APT %u, VAUX STYPE %s, %u DIF channel%s",
        from, p->dsf, dvs_system_name(p->dsf), p->apt, st, ch, ch == 1 ? "" : "s");
    return DVS_OK;
}

// Takes no length: buf must hold p->frame_size bytes, because every header offset is computed from
// p alone. For example, sequence 2 of channel 1 at 625/50 is read at 144000 + 24000 = 168000.
int dvs_frame_matches(const uint8_t *buf, const dvs_profile *p, char *why, size_t why_len) {
    const uint32_t size = channel_size(p->dsf);
    for (unsigned ch = 0; ch < p->dif_channels; ++ch) {
        for (unsigned seq = 0; seq < dif_sequences(p->dsf); ++seq) {
            const size_t at = (size_t)ch * size + (size_t)seq * kDifSequenceBytes;
            const uint8_t *b = buf + at;
            if (!is_header(b, seq, ch)) {
                say(why, why_len,
                    "at frame byte %zu the header block of DIF sequence %u of DIF channel %u is "
                    "missing (found SCT %u, Dseq %u, DIF channel %u)",
                    at, seq, ch, block_sct(b), block_dseq(b), block_dif_channel(b));
                return 0;
            }
            if (header_dsf(b) != p->dsf) {
                say(why, why_len, "the system changes from %s to %s (DSF of DIF sequence %u)",
                    dvs_system_name(p->dsf), dvs_system_name(header_dsf(b)), seq);
                return 0;
            }
        }
    }
    // The headers can all be in order while the video format differs, so the frame is examined
    // afresh. The result code needs no test: the loop has already accepted block 0, the only thing
    // dvs_examine() refuses here. Passing frame_size as the length keeps the next frame out of the
    // count.
    dvs_profile here;
    dvs_examine(buf, p->frame_size, &here);
    if (here.dif_channels != p->dif_channels) {
        say(why, why_len, "the frame has %u DIF channels where the stream has %u",
            here.dif_channels, p->dif_channels);
        return 0;
    }
    if (here.video_format != p->video_format) {
        say(why, why_len, "the profile changes from %s to %s (%s)",
            dvs_format_name(p->video_format), dvs_format_name(here.video_format), here.why);
        return 0;
    }
    return 1;
}

size_t dvs_find_first_frame(const uint8_t *buf, size_t len, int whole, char *dst, size_t dst_len) {
    for (size_t at = 0; at + kDifBlockBytes <= len; ++at) {
        const uint8_t *b = buf + at;
        dvs_profile p;
        // The cheap header test runs first, so dvs_examine() is not run at every byte offset.
        if (!is_header(b, 0, 0) || dvs_examine(b, len - at, &p) != DVS_OK) continue;
        char why[8];
        // A lone header match can be chance, so more evidence is asked for. With the whole frame
        // in buf all its headers must match; otherwise at least 12080 bytes must remain, with the
        // header of sequence 1 and the same DSF at byte 12000. The reason goes into an 8-byte
        // buffer because it is dropped.
        const int found = len - at >= p.frame_size
                              ? dvs_frame_matches(b, &p, why, sizeof why)
                              : len - at >= kDifSequenceBytes + kDifBlockBytes &&
                                    is_header(b + kDifSequenceBytes, 1, 0) &&
                                    header_dsf(b + kDifSequenceBytes) == p.dsf;
        if (!found) continue;
        // tail counts bytes from 1, hence at + 1: a frame at offset 10 is reached with +11.
        say(dst, dst_len,
            "the first DV frame found starts at byte offset %zu; cut the %zu byte%s before it "
            "(tail -c +%zu)",
            at, at, at == 1 ? "" : "s", at + 1);
        return at;
    }
    say(dst, dst_len, "no DV frame starts in its %s%zu bytes", whole ? "" : "first ", len);
    return (size_t)-1;
}

/* Reads n bytes: first from the read-ahead buffer, then from the file. */
static size_t take(dvs_reader *r, uint8_t *dst, size_t n) {
    size_t got = 0;
    // One call may span both sources. With 576080 bytes read ahead and frames of 120000, the fifth
    // frame takes the last 96080 from the buffer and 23920 from the file.
    if (r->pend_pos < r->pend_len) {
        size_t k = r->pend_len - r->pend_pos;
        if (k > n) k = n;
        memcpy(dst, r->pend + r->pend_pos, k);
        r->pend_pos += k;
        got = k;
    }
    if (got < n && r->file) {
        got += fread(dst + got, 1, n - got, r->file);
        // A short count without ferror is simply the end of the stream. Callers tell failure by
        // saved_errno being nonzero, so EIO stands in when errno is 0.
        if (got < n && ferror(r->file)) r->saved_errno = errno ? errno : EIO;
    }
    return got;
}

int dvs_open(dvs_reader *r, const char *path) {
    // Zeroed pointers and lengths let dvs_close() run on any failure path below, whatever has been
    // set up by then.
    memset(r, 0, sizeof *r);
    say(r->path, sizeof r->path, "%s", strcmp(path, "-") == 0 ? "standard input" : path);
    if (strcmp(path, "-") == 0) {
        r->file = stdin;
    } else {
        r->file = fopen(path, "rb");
        // Only a file opened here is closed by dvs_close(); stdin is left open.
        r->own_file = 1;
        if (!r->file) {
            r->saved_errno = errno;
            say(r->error, sizeof r->error, "%s: cannot open the video file: %s", r->path,
                strerror(errno));
            return DVS_IO;
        }
        /* Frames are read whole into the caller's buffer: no stdio buffer
         * in between, so each frame is one read() and one copy. */
        setvbuf(r->file, NULL, _IONBF, 0);
        struct stat st;
        if (fstat(fileno(r->file), &st) == 0 && S_ISDIR(st.st_mode)) {
            say(r->error, sizeof r->error, "%s: is a directory, not a DV file", r->path);
            dvs_close(r);
            return DVS_IO;
        }
    }
    r->pend = (uint8_t *)malloc(kMaxFrameBytes + kDifBlockBytes);
    if (!r->pend) {
        say(r->error, sizeof r->error, "%s: out of memory", r->path);
        dvs_close(r);
        return DVS_IO;
    }
    // pend_len is still 0 here, so take() skips the read-ahead buffer and fills it straight from
    // the file.
    r->pend_len = take(r, r->pend, kMaxFrameBytes + kDifBlockBytes);
    if (r->saved_errno) {
        say(r->error, sizeof r->error, "%s: reading failed: %s", r->path, strerror(r->saved_errno));
        dvs_close(r);
        return DVS_IO;
    }
    if (r->pend_len == 0) {
        say(r->error, sizeof r->error, "%s: the file is empty, not a DV stream", r->path);
        dvs_close(r);
        return DVS_NOT_DV;
    }
    if (dvs_examine(r->pend, r->pend_len, &r->profile) != DVS_OK) {
        /* A file is read further by its name (a container, or DV behind
         * other bytes); a pipe is searched here for where its first frame
         * starts, which is told, not read from. */
        char where[160] = "";
        struct stat st;
        if (r->pend_len >= kDifBlockBytes &&
            !(fstat(fileno(r->file), &st) == 0 && S_ISREG(st.st_mode))) {
            uint8_t *more = (uint8_t *)realloc(r->pend, DVS_SEARCH_BYTES);
            // When realloc fails the old block stays in r->pend for dvs_close() to free, and the
            // message goes out without a search result.
            if (more) {
                r->pend = more;
                r->pend_len +=
                    fread(r->pend + r->pend_len, 1, DVS_SEARCH_BYTES - r->pend_len, r->file);
                dvs_find_first_frame(r->pend, r->pend_len, feof(r->file), where, sizeof where);
            }
        }
        say(r->error, sizeof r->error, "%s: not a DV stream: %s%s%s", r->path, r->profile.why,
            where[0] ? "; " : "", where);
        dvs_close(r);
        return DVS_NOT_DV;
    }
    if (r->pend_len < r->profile.frame_size) {
        say(r->error, sizeof r->error,
            "%s: the stream ends inside frame 0 (byte offset 0): %zu of %u bytes", r->path,
            r->pend_len, r->profile.frame_size);
        dvs_close(r);
        return DVS_TRUNCATED;
    }
    // One before frame 0: the first dvs_read() adds 1 and the unsigned value wraps to 0.
    r->frame_index = (uint64_t)-1;
    return DVS_OK;
}

int dvs_read(dvs_reader *r, uint8_t *buf) {
    const size_t fs = r->profile.frame_size;
    const size_t n = take(r, buf, fs);
    r->last_len = n;
    // Tested before n == 0, or a failed read that returned nothing would pass for a clean end. The
    // index has not advanced yet, hence the + 1 in the message.
    if (r->saved_errno) {
        say(r->error, sizeof r->error, "%s: reading frame %llu failed: %s", r->path,
            (unsigned long long)(r->frame_index + 1), strerror(r->saved_errno));
        return DVS_IO;
    }
    if (n == 0) return DVS_END;
    // Position moves on before the frame is judged, so truncated and mismatched frames are named
    // by their own index and offset, and a caller may read on after DVS_BAD.
    r->frame_index += 1;
    r->offset = r->next_offset;
    r->next_offset += n;
    if (n < fs) {
        say(r->error, sizeof r->error,
            "%s: the stream ends inside frame %llu (byte offset %llu): %zu of %zu bytes", r->path,
            (unsigned long long)r->frame_index, (unsigned long long)r->offset, n, fs);
        return DVS_TRUNCATED;
    }
    char why[300];
    if (!dvs_frame_matches(buf, &r->profile, why, sizeof why)) {
        say(r->error, sizeof r->error, "%s: frame %llu (byte offset %llu): %s", r->path,
            (unsigned long long)r->frame_index, (unsigned long long)r->offset, why);
        return DVS_BAD;
    }
    return DVS_OK;
}

// Can be called twice, as the pointers are cleared. The error text, saved_errno and profile
// survive, which lets dvs_open() close first and still report.
void dvs_close(dvs_reader *r) {
    if (r->file && r->own_file) fclose(r->file);
    r->file = NULL;
    free(r->pend);
    r->pend = NULL;
    r->pend_len = r->pend_pos = 0;
}

uint64_t dvs_frame_count_hint(const dvs_reader *r) {
    struct stat st;
    // Returns 0 for a closed reader and keeps a zero frame size out of the division below.
    if (!r->file || r->profile.frame_size == 0) return 0;
    if (fstat(fileno(r->file), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return (uint64_t)st.st_size / r->profile.frame_size;
}

// Indexed by video_format, so the order must follow the numbers set in dvs_examine() and agree
// with short_names.
static const char *const long_names[] = {
    "unknown",
    "IEC 61834 25 Mb/s",
    "SMPTE 314M 25 Mb/s",
    "SMPTE 314M 50 Mb/s",
    "SMPTE 370M 100 Mb/s 1080-line",
    "SMPTE 370M 100 Mb/s 720-line",
};
static const char *const short_names[] = {
    "unknown", "iec25", "smpte25", "smpte50", "smpte100-1080", "smpte100-720",
};

const char *dvs_format_name(int f) { return f >= 1 && f <= 5 ? long_names[f] : long_names[0]; }

const char *dvs_format_short_name(int f) {
    return f >= 1 && f <= 5 ? short_names[f] : short_names[0];
}

int dvs_format_from_name(const char *name) {
    // The digit must be the whole name; "12" falls through to the name comparison and yields 0.
    if (name[0] >= '1' && name[0] <= '5' && name[1] == 0) return name[0] - '0';
    for (int f = 1; f <= 5; ++f)
        if (strcmp(name, short_names[f]) == 0) return f;
    return 0;
}

const char *dvs_system_name(int dsf) { return dsf ? "625/50" : "525/60"; }
