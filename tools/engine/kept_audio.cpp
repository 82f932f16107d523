/*
 * Carries chosen audio channels of the input frames through a rewrite by the library. kept_frames
 * puts the audio reader between the frame loop and its source, so each frame arrives with its
 * decoded audio; read_kept() then picks the planned channels out of one period and notes where
 * error codes stood. After the library has written the period, restore_error_codes() uses those
 * notes on the same buffer, so the frames must still lie at the offsets read_kept() was given.
 */
#include "engine/kept_audio.h"

#include <cstring>
#include <memory>

#include "cli/tool_error.h"
#include "dv/dv_audio_reader.h"
#include "dv/dv_geometry.h"

namespace dvtool {

namespace {

// The frame loop's source, lent to the reader for the loop's time.
class lent_frames final : public frame_source {
  public:
    // Only a reference is held, so src must outlive the reader that takes this object.
    explicit lent_frames(frame_source &src) : src_(src) {}
    const dvs_profile &profile() const override { return src_.profile(); }
    int read(uint8_t *buf, size_t &len, uint64_t &offset) override {
        return src_.read(buf, len, offset);
    }
    uint64_t frame_count_hint() const override { return src_.frame_count_hint(); }
    std::string last_error() const override { return src_.last_error(); }

  private:
    frame_source &src_;
};

}  // namespace

kept_frames::kept_frames(frame_source &src, int video_format) {
    file_.open(std::make_unique<lent_frames>(src), video_format);
}

int kept_frames::read(uint8_t *buf, size_t &len, uint64_t &offset) {
    std::string error;
    // False means either the end or a failure, and only the error text tells them apart.
    if (!file_.next(frame_, error)) {
        if (!error.empty()) throw tool_error(error);
        return DVS_END;
    }
    const std::span<const uint8_t> bytes = file_.frame_bytes();
    // frame_ stays as it is until the next call, so audio() and last_error() speak of the frame
    // copied here.
    std::memcpy(buf, bytes.data(), bytes.size());
    len = bytes.size();
    offset = frame_.offset;
    return frame_.status;
}

std::string unread_without_packs(const HalfAudio &h) {
    const std::string lost = "lost its AAUX source packs in this frame";
    if (!h.blocks_in_place) return lost + ", and its audio blocks are not all in place";
    return lost +
           ", and neither the rest of the frame nor the same half in the frames either "
           "side gives the settings to read its samples with";
}

// Numbers start at 1; 0 would wrap in the subtraction below. Channel 4 gives i = 3: in 16-bit
// audio DIF channel 1, half 1, member 0; in 12-bit audio DIF channel 0, half 1, member 1.
kept_channel kept_channel_of(unsigned number, bool twelve_bit) {
    kept_channel k;
    k.number = number;
    const unsigned i = number - 1;
    if (twelve_bit) {
        k.dif_channel = 0;
        k.half = static_cast<uint8_t>(i / 2);
        k.member = static_cast<uint8_t>(i % 2);
    } else {
        k.dif_channel = static_cast<uint8_t>(i / 2);
        k.half = static_cast<uint8_t>(i % 2);
    }
    return k;
}

std::string keep_plan::describe() const {
    return std::to_string(rate) + " Hz, " + (bits == 12 ? "12-bit nonlinear" : "16-bit") + ", " +
           (locked ? "locked" : "unlocked");
}

// On false, out may be filled in part and must not be used.
bool read_kept(std::span<const kept_frame> frames, const keep_plan &plan, kept_period &out,
               std::string &why) {
    const size_t width = plan.channels.size();
    out.error_codes.clear();
    out.read_without_packs.clear();
    out.n = 0;
    // The reader gives expanded samples, so the 12-bit error code is looked for by its expanded
    // value.
    const int16_t error12 = expand_nonlinear12(0x800);
    for (size_t c = 0; c < width; ++c) {
        const kept_channel &k = plan.channels[c];
        const std::string name = "channel " + std::to_string(k.number) + " (kept with --keep)";
        const DifChannelAudio *dc = nullptr;
        size_t at = 0;
        unsigned in_frame = 0;
        for (unsigned f = 0; f < frames.size(); ++f)
            for (const DifChannelAudio &d : frames[f].audio->dif_channels)
                if (d.number == k.dif_channel) {
                    dc = &d;
                    // The offset counts within its own frame; adding the frame's start makes it a
                    // position in the whole period.
                    at = frames[f].at + d.offset;
                    in_frame = f;
                }
        if (!dc) {
            why = name + " would lie in DIF channel " + std::to_string(k.dif_channel) +
                  ", which the frame does not hold";
            return false;
        }
        const HalfAudio &h = dc->half[k.half];
        // A half with one channel has only member 0, so asking it for member 1 fails here too.
        if (h.channels <= k.member) {
            // No packs and TF1 saying so is a frame without audio.
            why = name + (h.source_packs || h.channels || dc->tf1_no_audio
                              ? " carries no audio"
                              : " " + unread_without_packs(h));
            return false;
        }
        if (h.rate != plan.rate || h.bits != plan.bits || h.locked != plan.locked) {
            why = name + " changes to " + std::to_string(h.rate) + " Hz, " +
                  (h.bits == 12 ? "12-bit nonlinear" : "16-bit") + ", " +
                  (h.locked ? "locked" : "unlocked") + " from " + plan.describe();
            return false;
        }
        // The first kept channel sets the sample count, and the others must match it, since one
        // interleaved buffer holds them all.
        if (c == 0) {
            out.n = h.samples;
            out.pcm.assign(size_t{out.n} * width, 0);
        } else if (h.samples != out.n) {
            why = name + " carries " + std::to_string(h.samples) + " samples, channel " +
                  std::to_string(plan.channels[0].number) + " " + std::to_string(out.n);
            return false;
        }
        // Guards the indexing below: with member less than h.channels, the last index stays under
        // n * h.channels.
        if (h.pcm.size() < size_t{out.n} * h.channels) {
            why = name + " is cut short in this frame";
            return false;
        }
        if (h.settings_from != SettingsFrom::own)
            out.read_without_packs.push_back({in_frame, c, settings_origin(*dc, h)});
        // Start of the half within the period: half 1 begins sequences_per_half() whole sequences
        // after half 0.
        const size_t base = at + size_t{k.half} * sequences_per_half(dc->dsf) * kDifSequenceBytes;
        for (uint32_t t = 0; t < out.n; ++t) {
            const int16_t v = h.pcm[size_t{t} * h.channels + k.member];
            out.pcm[size_t{t} * width + c] = v;
            const bool error = plan.bits == 16 ? v == -32768 : v == error12;
            if (!error) continue;
            // Samples are shuffled over sequences and blocks, so the byte of sample t has to be
            // worked out from its number.
            const SamplePosition pos = sample_position(dc->dsf, t);
            const size_t spot = base + size_t{pos.sequence} * kDifSequenceBytes +
                                audio_block_offset(pos.block) +
                                (plan.bits == 16 ? pos.byte16 : pos.byte12);
            out.error_codes.push_back(
                {spot, static_cast<uint8_t>(plan.bits == 16 ? 0 : 1 + k.member)});
        }
    }
    return true;
}

void restore_error_codes(uint8_t *data, size_t len, const kept_period &kept) {
    for (const kept_period::spot &s : kept.error_codes) {
        // All three bytes of a 12-bit pair must lie in the buffer; a spot that does not fit is
        // passed over.
        if (s.at + 3 > len) continue;
        uint8_t *b = data + s.at;
        switch (s.kind) {
            case 0:  // 0x8000, most significant byte first
                b[0] = 0x80;
                b[1] = 0x00;
                break;
            case 1:  // X = 0x800: its high byte, and the high nibble of the third
                b[0] = 0x80;
                // The low nibble belongs to Y and stays: 0xA7 becomes 0x07. For Y the high nibble
                // stays, giving 0xA0.
                b[2] = static_cast<uint8_t>(b[2] & 0x0F);
                break;
            default:  // Y = 0x800
                b[1] = 0x80;
                b[2] = static_cast<uint8_t>(b[2] & 0xF0);
                break;
        }
    }
}

}  // namespace dvtool
