// Time information a DV frame carries outside its audio samples: the
// timecode of the subcode (pack 0x13) and the recording date and time
// (packs 0x62 and 0x63 in VAUX or subcode, 0x52 and 0x53 in AAUX), and which
// kinds of pack the frame holds at all.
//
// Subcode DIF blocks are blocks 1 and 2 of every DIF sequence: a 3-byte ID
// and six sync blocks of 8 bytes (2 ID bytes, 1 reserved byte, a 5-byte
// pack). VAUX DIF blocks are blocks 3 to 5: a 3-byte ID and fifteen 5-byte
// packs. Audio DIF blocks carry one AAUX pack each in bytes 3 to 7. A pack
// whose header byte is 0xFF is "no information".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace dvtool {

struct Timecode {
    uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0;
    bool drop_frame = false;  // DF flag: 525/60 drop-frame counting
    bool operator==(const Timecode &) const = default;
    // "HH:MM:SS:FF", or "HH:MM:SS;FF" for drop-frame.
    std::string text() const;
    // The timecode of the next frame at a frame rate of 25 (625/50) or 30
    // (525/60) frames a second; drop-frame skips frames 0 and 1 of every
    // minute except each tenth.
    Timecode next(unsigned fps) const;
};

struct RecordingDateTime {
    uint16_t year = 0;  // four digits: two-digit years 70-99 are 19xx, else 20xx
    uint8_t month = 0, day = 0;
    uint8_t hours = 0, minutes = 0, seconds = 0;
    bool has_date = false, has_time = false;
    bool operator==(const RecordingDateTime &) const = default;
    // "YYYY-MM-DD HH:MM:SS", or only the part present.
    std::string text() const;
};

struct FrameTime {
    std::optional<Timecode> timecode;
    std::optional<RecordingDateTime> recorded;
    bool subcode_packs = false;  // any subcode pack other than 0xFF
    bool vaux_packs = false;     // any VAUX pack other than 0xFF
    bool aaux_packs = false;     // any AAUX pack other than 0xFF
};

// Reads the first DIF channel block of a frame (dsf from its header block);
// whatever is absent or malformed is left unset. Never fails.
FrameTime read_frame_time(std::span<const uint8_t> frame, uint8_t dsf);

}  // namespace dvtool
