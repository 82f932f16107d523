/*
 * Works out the time code and recording date of a frame label and writes them as five-byte packs
 * into finished DIF data. The lookups start from the latest jump at or before the label and count
 * on from there. The pack builders turn the results into BCD bytes, and the writers copy these to
 * their places in the subcode, VAUX and AAUX blocks. Block types or existing headers are checked
 * before anything is overwritten, so the blocks must already be laid out.
 */
#include "demo/time_packs.h"

#include <cstring>

#include "demo/fault_writers.h"

namespace dvtool {
namespace {

// Only the last two decimal digits survive: 47 becomes 0x47.
uint8_t bcd(uint64_t v) { return static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10); }

unsigned sct(const uint8_t *block) { return block[0] >> 5; }

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned month_days(int y, unsigned m) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return kDays[m - 1] + (m == 2 && leap(y));
}

// Days from 1950-01-01 (a Sunday).
uint64_t days_since_1950(const date_time &d) {
    uint64_t days = 0;
    for (int y = 1950; y < d.year; ++y) days += leap(y) ? 366u : 365u;
    for (unsigned m = 1; m < d.month; ++m) days += month_days(d.year, m);
    // The first of the month adds nothing, so day must be at least 1.
    return days + d.day - 1;
}

// The latest jump at or before a label: its value and its label.
template <typename T>
T anchor(const std::vector<std::pair<uint64_t, T>> &jumps, uint64_t label, T start,
         uint64_t &from) {
    from = 0;
    for (const auto &j : jumps)
        if (j.first <= label && j.first >= from) {
            from = j.first;
            start = j.second;
        }
    return start;
}

}  // namespace

timecode timecode_at(const time_plan &t, uint64_t label, unsigned fps) {
    uint64_t from = 0;
    const timecode base = anchor(t.jumps, label, t.start, from);
    // Everything is counted in labels, with none dropped. At 25 per second, a jump to 10:00:00:00
    // at label 100 makes label 130 count 900030, which is 10:00:01:05.
    const uint64_t n = ((base.hours * 60ull + base.minutes) * 60 + base.seconds) * fps +
                       base.frames + label - from;
    return {static_cast<unsigned>(n / fps / 3600 % 24), static_cast<unsigned>(n / fps / 60 % 60),
            static_cast<unsigned>(n / fps % 60), static_cast<unsigned>(n % fps)};
}

date_time date_time_at(const time_plan &t, uint64_t label, unsigned fps,
                       unsigned &label_in_second) {
    uint64_t from = 0;
    const date_time base = anchor(t.date_jumps, label, t.date.value_or(date_time{}), from);
    // A jump begins a new second at its own label, so the count within the second restarts there.
    label_in_second = static_cast<unsigned>((label - from) % fps);
    return add_seconds(base, (label - from) / fps);
}

date_time add_seconds(const date_time &d, uint64_t seconds) {
    // Going through a single count of seconds carries over every boundary: one second after
    // 1999-12-31T23:59:59 is 2000-01-01T00:00:00.
    const uint64_t total =
        (days_since_1950(d) * 24 + d.hour) * 3600 + d.minute * 60ull + d.second + seconds;
    date_time out;
    out.second = static_cast<unsigned>(total % 60);
    out.minute = static_cast<unsigned>(total / 60 % 60);
    out.hour = static_cast<unsigned>(total / 3600 % 24);
    uint64_t days = total / 86400;
    int y = 1950;
    while (days >= (leap(y) ? 366u : 365u)) days -= leap(y++) ? 366u : 365u;
    unsigned m = 1;
    while (days >= month_days(y, m)) days -= month_days(y, m++);
    out.year = y;
    out.month = m;
    out.day = static_cast<unsigned>(days + 1);
    return out;
}

// Day 0 of the count was a Sunday, so Sunday is 0 and Saturday 6.
unsigned day_of_week(const date_time &d) { return static_cast<unsigned>(days_since_1950(d) % 7); }

void timecode_pack(const timecode &tc, uint8_t out[5]) {
    out[0] = 0x13;
    out[1] = bcd(tc.frames);
    out[2] = static_cast<uint8_t>(0x80 | bcd(tc.seconds));
    out[3] = static_cast<uint8_t>(0x80 | bcd(tc.minutes));
    out[4] = static_cast<uint8_t>(0xC0 | bcd(tc.hours));
}

void date_pack(uint8_t header, const date_time &d, uint8_t out[5]) {
    out[0] = header;
    out[1] = 0xFF;  // no time zone given
    out[2] = static_cast<uint8_t>(0xC0 | bcd(d.day));
    // The weekday takes the top three bits; the month in BCD is at most 0x12 and fits the five
    // below.
    out[3] = static_cast<uint8_t>(day_of_week(d) << 5 | bcd(d.month));
    out[4] = bcd(static_cast<uint64_t>(d.year % 100));
}

void time_pack(uint8_t header, const date_time &d, unsigned frame, uint8_t out[5]) {
    out[0] = header;
    // The two top bits are set, so the frame number must stay below 40 for its tens digit to be
    // readable.
    out[1] = static_cast<uint8_t>(0xC0 | bcd(frame));
    out[2] = static_cast<uint8_t>(0x80 | bcd(d.second));
    out[3] = static_cast<uint8_t>(0x80 | bcd(d.minute));
    out[4] = static_cast<uint8_t>(0xC0 | bcd(d.hour));
}

void write_subcode_packs(uint8_t *frame, size_t len, const uint8_t tc[5], const uint8_t *date,
                         const uint8_t *time) {
    // A partial sequence at the end of the buffer is left alone.
    for (size_t seq = 0; seq + kDifSequenceBytes <= len; seq += kDifSequenceBytes)
        for (size_t blk = 1; blk <= 2; ++blk) {
            uint8_t *b = frame + seq + blk * kDifBlockBytes;
            if (sct(b) != 1) continue;
            for (size_t ssyb = 0; ssyb < 6; ++ssyb) {
                const uint8_t *pack = tc;
                // The six packs run time code, date, time, twice over. If either date or time is
                // null, all six carry the time code.
                if (date && time) pack = ssyb % 3 == 0 ? tc : ssyb % 3 == 1 ? date : time;
                std::memcpy(b + 3 + 8 * ssyb + 3, pack, 5);
            }
        }
}

void write_vaux_time_packs(uint8_t *frame, size_t len, const uint8_t date[5],
                           const uint8_t time[5]) {
    for (size_t seq = 0; seq + kDifSequenceBytes <= len; seq += kDifSequenceBytes)
        for (size_t blk = 3; blk <= 5; ++blk) {
            uint8_t *b = frame + seq + blk * kDifBlockBytes;
            if (sct(b) != 2) continue;
            for (size_t at : {2u, 11u}) {
                uint8_t *p = b + 3 + 5 * at;
                // Date and time are written as a pair or not at all: both places must be empty or
                // already hold their own kind, so other packs survive.
                if ((p[0] == 0xFF || p[0] == 0x62) && (p[5] == 0xFF || p[5] == 0x63)) {
                    std::memcpy(p, date, 5);
                    std::memcpy(p + 5, time, 5);
                }
            }
        }
}

void write_aaux_time_packs(uint8_t *dif_channel, uint8_t dsf, const uint8_t date[5],
                           const uint8_t time[5]) {
    for (unsigned q = 0; q < dif_sequences(dsf); ++q) {
        uint8_t *d = dif_channel + audio_block_at(q, aaux_pack_block(q, 2)) + 3;
        uint8_t *t = dif_channel + audio_block_at(q, aaux_pack_block(q, 3)) + 3;
        // Unlike in VAUX, each pack is judged by itself, so one can be written where the other's
        // place is taken.
        if (d[0] == 0xFF || d[0] == 0x52) std::memcpy(d, date, 5);
        if (t[0] == 0xFF || t[0] == 0x53) std::memcpy(t, time, 5);
    }
}

void mark_record_start(uint8_t *frame, size_t len) {
    for (size_t at = 0; at + kDifBlockBytes <= len; at += kDifBlockBytes) {
        uint8_t *b = frame + at;
        // The flag is the top bit of the control pack's third byte, and clearing it marks the
        // start. The pack must still be there: one removed by a fault has 0xFF as its header and
        // is passed over.
        if (sct(b) == 3 && b[3] == 0x51) b[5] &= 0x7F;
        if (sct(b) != 2) continue;
        for (size_t p = 0; p < 15; ++p)
            if (b[3 + 5 * p] == 0x61) b[3 + 5 * p + 2] &= 0x7F;
    }
}

}  // namespace dvtool
