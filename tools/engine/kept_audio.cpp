#include "engine/kept_audio.h"

#include <span>

#include "dv/dv_audio_reader.h"
#include "dv/dv_geometry.h"

namespace dvtool {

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

bool read_kept(const uint8_t *data, size_t len, const keep_plan &plan, kept_period &out,
               std::string &why) {
    const FrameAudio frame = read_frame(std::span<const uint8_t>(data, len));
    const size_t width = plan.channels.size();
    out.error_codes.clear();
    out.n = 0;
    const int16_t error12 = expand_nonlinear12(0x800);
    for (size_t c = 0; c < width; ++c) {
        const kept_channel &k = plan.channels[c];
        const std::string name = "channel " + std::to_string(k.number) + " (kept with --keep)";
        const DifChannelAudio *dc = nullptr;
        size_t block = 0;
        for (size_t i = 0; i < frame.dif_channels.size(); ++i)
            if (frame.dif_channels[i].number == k.dif_channel) {
                dc = &frame.dif_channels[i];
                block = i;
            }
        if (!dc) {
            why = name + " would lie in DIF channel " + std::to_string(k.dif_channel) +
                  ", which the frame does not hold";
            return false;
        }
        const HalfAudio &h = dc->half[k.half];
        if (h.channels <= k.member) {
            why = name + " carries no audio";
            return false;
        }
        if (h.rate != plan.rate || h.bits != plan.bits || h.locked != plan.locked) {
            why = name + " changes to " + std::to_string(h.rate) + " Hz, " +
                  (h.bits == 12 ? "12-bit nonlinear" : "16-bit") + ", " +
                  (h.locked ? "locked" : "unlocked") + " from " + plan.describe();
            return false;
        }
        if (c == 0) {
            out.n = h.samples;
            out.pcm.assign(size_t{out.n} * width, 0);
        } else if (h.samples != out.n) {
            why = name + " carries " + std::to_string(h.samples) + " samples, channel " +
                  std::to_string(plan.channels[0].number) + " " + std::to_string(out.n);
            return false;
        }
        const size_t base = block * dif_channel_bytes(dc->dsf) +
                            size_t{k.half} * sequences_per_half(dc->dsf) * kDifSequenceBytes;
        for (uint32_t t = 0; t < out.n; ++t) {
            const int16_t v = h.pcm[size_t{t} * h.channels + k.member];
            out.pcm[size_t{t} * width + c] = v;
            const bool error = plan.bits == 16 ? v == -32768 : v == error12;
            if (!error) continue;
            const SamplePosition pos = sample_position(dc->dsf, t);
            const size_t at = base + size_t{pos.sequence} * kDifSequenceBytes +
                              audio_block_offset(pos.block) +
                              (plan.bits == 16 ? pos.byte16 : pos.byte12);
            out.error_codes.push_back(
                {at, static_cast<uint8_t>(plan.bits == 16 ? 0 : 1 + k.member)});
        }
    }
    return true;
}

void restore_error_codes(uint8_t *data, size_t len, const kept_period &kept) {
    for (const kept_period::spot &s : kept.error_codes) {
        if (s.at + 3 > len) continue;
        uint8_t *b = data + s.at;
        switch (s.kind) {
            case 0:  // 0x8000, most significant byte first
                b[0] = 0x80;
                b[1] = 0x00;
                break;
            case 1:  // X = 0x800: its high byte, and the high nibble of the third
                b[0] = 0x80;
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
