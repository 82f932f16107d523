/*
 * Walks the DIF sequences at the front of a frame and hands each pack it finds to a collector,
 * tagged with the area it came from. The collector keeps the first valid value of each kind, so
 * the order of the walk decides which pack wins. Recording dates and times from audio packs are
 * gathered apart and fill in only what the other areas left open. The small BCD helpers reject bad
 * digits and ranges, so a damaged pack leaves its field unset.
 */
#include "report/frame_time.h"

#include <cstdio>

namespace dvtool {

namespace {

constexpr size_t kBlock = 80;
// One DIF sequence: 150 blocks of 80 bytes.
constexpr size_t kSequence = 12000;

// A BCD field of `tens_bits` tens bits above four units bits; -1 when a
// digit is out of range (0xF units: no information).
int bcd(uint8_t byte, unsigned tens_bits) {
    // With three tens bits, 0x59 gives 59. The mask drops whatever lies above the tens digit, so
    // flag bits there don't disturb the value.
    const int units = byte & 0x0F;
    const int tens = (byte >> 4) & ((1 << tens_bits) - 1);
    return units > 9 ? -1 : tens * 10 + units;
}

std::optional<Timecode> timecode_of(const uint8_t *p) {
    const int ff = bcd(p[1], 2), ss = bcd(p[2], 3), mm = bcd(p[3], 3), hh = bcd(p[4], 2);
    // The frame limit is 30 for both systems, as the frame rate isn't known here.
    if (ff < 0 || ss < 0 || mm < 0 || hh < 0 || ff >= 30 || ss >= 60 || mm >= 60 || hh >= 24) {
        return std::nullopt;
    }
    Timecode t;
    t.frames = static_cast<uint8_t>(ff);
    t.seconds = static_cast<uint8_t>(ss);
    t.minutes = static_cast<uint8_t>(mm);
    t.hours = static_cast<uint8_t>(hh);
    // Bit 6 lies just above the two tens bits of the frame number, so bcd() has masked it out.
    t.drop_frame = (p[1] & 0x40) != 0;
    return t;
}

bool date_of(const uint8_t *p, RecordingDateTime &r) {
    const int dd = bcd(p[2], 2), mo = bcd(p[3], 1), yy = bcd(p[4], 4);
    // Nothing is written to `r` before all checks pass, so after a bad pack has_date stays false
    // and a later pack can still supply the date.
    if (dd < 1 || dd > 31 || mo < 1 || mo > 12 || yy < 0) return false;
    r.day = static_cast<uint8_t>(dd);
    r.month = static_cast<uint8_t>(mo);
    r.year = static_cast<uint16_t>(yy >= 70 ? 1900 + yy : 2000 + yy);
    r.has_date = true;
    return true;
}

bool time_of(const uint8_t *p, RecordingDateTime &r) {
    const int ss = bcd(p[2], 3), mm = bcd(p[3], 3), hh = bcd(p[4], 2);
    if (ss < 0 || mm < 0 || hh < 0 || ss >= 60 || mm >= 60 || hh >= 24) return false;
    r.seconds = static_cast<uint8_t>(ss);
    r.minutes = static_cast<uint8_t>(mm);
    r.hours = static_cast<uint8_t>(hh);
    r.has_time = true;
    return true;
}

// Collects packs in order of trust: a pack kind found in VAUX or subcode is
// not replaced by one met later.
struct Collector {
    FrameTime out;
    // Both vaux and subcode packs fill `vaux`; `aaux` is kept apart so that it can't take a place
    // before the whole frame has been read.
    RecordingDateTime vaux, aaux;

    // `where` is 's' for subcode, 'v' for VAUX and 'a' for audio. The presence flag is set for any
    // pack with a header other than 0xFF, even one whose contents are then rejected.
    void pack(const uint8_t *p, char where) {
        if (p[0] == 0xFF) return;
        (where == 's' ? out.subcode_packs : where == 'v' ? out.vaux_packs : out.aaux_packs) = true;
        switch (p[0]) {
            case 0x13:
                // timecode_of() returns nothing for a bad pack, so the search goes on with the
                // next one.
                if (where == 's' && !out.timecode) out.timecode = timecode_of(p);
                break;
            case 0x62:
                if (where != 'a' && !vaux.has_date) date_of(p, vaux);
                break;
            case 0x63:
                if (where != 'a' && !vaux.has_time) time_of(p, vaux);
                break;
            case 0x52:
                if (where == 'a' && !aaux.has_date) date_of(p, aaux);
                break;
            case 0x53:
                if (where == 'a' && !aaux.has_time) time_of(p, aaux);
                break;
            default:
                break;
        }
    }
};

}  // namespace

std::string Timecode::text() const {
    // Three digits in every field would still fit: 15 characters and the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u%c%02u", hours, minutes, seconds,
                  drop_frame ? ';' : ':', frames);
    return buf;
}

Timecode Timecode::next(unsigned fps) const {
    Timecode t = *this;
    if (++t.frames < fps) return t;
    t.frames = 0;
    if (++t.seconds == 60) {
        t.seconds = 0;
        if (++t.minutes == 60) {
            t.minutes = 0;
            t.hours = static_cast<uint8_t>((t.hours + 1) % 24);
        }
        // Reached only when the minute changes: 00:00:59;29 is followed by 00:01:00;02, but
        // 00:09:59;29 by 00:10:00;00.
        if (t.drop_frame && t.minutes % 10 != 0) t.frames = 2;
    }
    return t;
}

std::string RecordingDateTime::text() const {
    char buf[40];
    if (has_date && has_time) {
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hours,
                      minutes, seconds);
    } else if (has_date) {
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", year, month, day);
    } else if (has_time) {
        std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", hours, minutes, seconds);
    } else {
        buf[0] = '\0';
    }
    return buf;
}

FrameTime read_frame_time(std::span<const uint8_t> frame, uint8_t dsf) {
    Collector c;
    const size_t sequences = dsf ? 12 : 10;
    for (size_t q = 0; q < sequences; ++q) {
        const size_t base = q * kSequence;
        // A short frame is read up to its last complete sequence.
        if (base + kSequence > frame.size()) break;
        const uint8_t *seq = frame.data() + base;
        for (size_t b = 1; b <= 2; ++b) {
            const uint8_t *block = seq + b * kBlock;
            if ((block[0] >> 5) != 1) continue;  // SCT 1: subcode
            // Skips the block ID and the three bytes that open each sync block, so the packs start
            // at bytes 6, 14 and so on up to 46.
            for (size_t s = 0; s < 6; ++s) c.pack(block + 3 + 8 * s + 3, 's');
        }
        for (size_t b = 3; b <= 5; ++b) {
            const uint8_t *block = seq + b * kBlock;
            if ((block[0] >> 5) != 2) continue;  // SCT 2: VAUX
            for (size_t s = 0; s < 15; ++s) c.pack(block + 3 + 5 * s, 'v');
        }
        for (size_t k = 0; k < 9; ++k) {
            // Audio blocks sit 16 blocks apart, from block 6 to block 134 of the sequence.
            const uint8_t *block = seq + (6 + 16 * k) * kBlock;
            if ((block[0] >> 5) != 3) continue;  // SCT 3: audio
            c.pack(block + 3, 'a');
        }
    }
    // Date and time fall back separately, so the result can pair a VAUX date with an AAUX time.
    RecordingDateTime r = c.vaux;
    if (!r.has_date && c.aaux.has_date) {
        r.year = c.aaux.year;
        r.month = c.aaux.month;
        r.day = c.aaux.day;
        r.has_date = true;
    }
    if (!r.has_time && c.aaux.has_time) {
        r.hours = c.aaux.hours;
        r.minutes = c.aaux.minutes;
        r.seconds = c.aaux.seconds;
        r.has_time = true;
    }
    if (r.has_date || r.has_time) c.out.recorded = r;
    return c.out;
}

}  // namespace dvtool
