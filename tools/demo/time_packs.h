// Time code and recording date and time packs that advance frame by frame,
// and the record-start mark.
//
// Packs are five bytes, the pack header first (IEC 61834 pack layouts):
//   0x13 time code: frames, seconds, minutes, hours in BCD;
//   0x52 / 0x62 recording date (AAUX / VAUX and subcode): time zone (0xFF,
//        none given), day, day of the week and month, year in two digits;
//   0x53 / 0x63 recording time: frames, seconds, minutes, hours in BCD.
// They go into the subcode (DIF blocks 1 and 2 of every DIF sequence, six
// SSYBs of eight bytes from byte 3, the pack in the last five), the VAUX
// blocks (DIF blocks 3 to 5, fifteen packs from byte 3; the VAUX source and
// source control packs at pack 0 and 1 and again at 9 and 10, the date and
// time right after each) and the audio blocks that carry no pack (the AAUX
// date and time packs follow the source control pack).
//
// Time codes count labels, one a frame, 25 or 30 a second, non-drop-frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "demo/clip_plan.h"

namespace dvtool {

// The time code of a frame (one label), from the start and the jumps of
// the plan.
timecode timecode_at(const time_plan &t, uint64_t label, unsigned fps);
// The recording date and time of a frame and its label within the second.
date_time date_time_at(const time_plan &t, uint64_t label, unsigned fps, unsigned &label_in_second);

// A date and time moved on by a number of seconds.
date_time add_seconds(const date_time &d, uint64_t seconds);
// 0 Sunday to 6 Saturday.
unsigned day_of_week(const date_time &d);

void timecode_pack(const timecode &tc, uint8_t out[5]);
void date_pack(uint8_t header, const date_time &d, uint8_t out[5]);
void time_pack(uint8_t header, const date_time &d, unsigned frame, uint8_t out[5]);

// Every SSYB of every subcode block of the frame: the time code, or, when
// date and time are given, the time code in SSYBs 0 and 3, the date in 1 and
// 4, the time in 2 and 5.
void write_subcode_packs(uint8_t *frame, size_t len, const uint8_t tc[5], const uint8_t *date,
                         const uint8_t *time);
// The VAUX date (0x62) and time (0x63) packs in every VAUX block.
void write_vaux_time_packs(uint8_t *frame, size_t len, const uint8_t date[5],
                           const uint8_t time[5]);
// The AAUX date (0x52) and time (0x53) packs in every DIF sequence of a DIF
// channel block whose audio the library wrote.
void write_aaux_time_packs(uint8_t *dif_channel, uint8_t dsf, const uint8_t date[5],
                           const uint8_t time[5]);
// REC ST 0 (a recording starts here) in every AAUX source control pack
// (0x51) and VAUX source control pack (0x61) of the frame: bit 8 of the
// pack's second data byte.
void mark_record_start(uint8_t *frame, size_t len);

}  // namespace dvtool
