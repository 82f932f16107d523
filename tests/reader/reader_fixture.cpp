#include "reader_fixture.h"

#include <cstdio>
#include <cstring>

#include "dv_profiles.h"
#include "mux_call.h"

namespace reader_test {

std::vector<uint8_t> blank_frame(uint8_t dsf, unsigned dif_channels, uint8_t apt) {
    const size_t seqs = dsf ? 12 : 10;
    const size_t channel_bytes = seqs * 12000;
    std::vector<uint8_t> f(channel_bytes * dif_channels, 0xFF);
    for (unsigned d = 0; d < dif_channels; ++d) {
        const uint8_t fsc = d & 1u;
        const uint8_t fsp = d < 2 ? 1 : 0;
        for (size_t q = 0; q < seqs; ++q) {
            uint8_t *seq = f.data() + d * channel_bytes + q * 12000;
            for (unsigned b = 0; b < 150; ++b) {
                // Block 0 header, 1-2 subcode, 3-5 VAUX; from block 6 on,
                // every sixteenth is audio and the rest video.
                uint8_t sct = 4, dbn = 0;
                if (b == 0) {
                    sct = 0;
                } else if (b < 3) {
                    sct = 1, dbn = static_cast<uint8_t>(b - 1);
                } else if (b < 6) {
                    sct = 2, dbn = static_cast<uint8_t>(b - 3);
                } else if ((b - 6) % 16 == 0) {
                    sct = 3, dbn = static_cast<uint8_t>((b - 6) / 16);
                } else {
                    dbn = static_cast<uint8_t>(b - 7 - (b - 6) / 16);
                }
                uint8_t *blk = seq + 80 * b;
                blk[0] = static_cast<uint8_t>((sct << 5) | 0x1F);
                blk[1] = static_cast<uint8_t>((q << 4) | (fsc << 3) | (fsp << 2) | 3);
                blk[2] = dbn;
            }
            // Header block: DSF in byte 3 bit 8, APT in byte 4 bits 3-1,
            // TF1 (byte 5 bit 8) set: no audio yet.
            seq[3] = static_cast<uint8_t>(dsf ? 0xFF : 0x7F);
            seq[4] = static_cast<uint8_t>(0xF8 | apt);
            seq[5] = static_cast<uint8_t>(0xF8 | apt);
            seq[6] = static_cast<uint8_t>(0xF8 | apt);
            seq[7] = static_cast<uint8_t>(0xF8 | apt);
        }
    }
    return f;
}

Mode mode_of(const char *stream_mode, uint8_t channels, uint32_t samples, uint16_t slots) {
    const dvmux_test::stream_mode &m = dvmux_test::stream_mode_named(stream_mode);
    return {m.profile->video_format,
            m.profile->dsf,
            m.sample_rate,
            m.bits,
            channels,
            m.unlocked,
            samples,
            slots,
            m.name.c_str()};
}

std::string mode_name(const Mode &m) {
    std::string name =
        std::string(m.name) + "_" + std::to_string(m.channels) + "ch_" + std::to_string(m.samples);
    if (m.slots != 0) {
        char map[8];
        std::snprintf(map, sizeof map, "%04X", m.slots);
        name += std::string("_map") + map;
    }
    return name;
}

unsigned dif_channels_of(uint8_t video_format) {
    return dvmux_test::dv_profile_of(video_format, 0).dif_channels;
}

int32_t mux(std::vector<uint8_t> &frame, std::vector<int16_t> &pcm, const Mode &mode) {
    dvmux_test::call_setup c =
        dvmux_test::make_call(mode.video_format, mode.channels, mode.rate, mode.bits);
    c.settings.unlocked_audio = mode.unlocked ? 1 : 0;
    if (mode.slots != 0) {
        int32_t map[4][4] = {};
        for (int i = 0; i < 16; ++i) {
            map[i / 4][i % 4] = (mode.slots >> i) & 1;
        }
        dvmux_test::set_caller_map(c, map);
    }
    // The sample buffer is little-endian 16-bit words, as on this host.
    return dv_muxaudio(frame.data(), static_cast<uint32_t>(frame.size()), pcm.data(),
                       mode.samples * mode.channels, &c.settings, &c.video);
}

std::vector<int16_t> test_signal(unsigned channels, uint32_t frames, uint32_t seed) {
    std::vector<int16_t> out(size_t{frames} * channels);
    uint32_t x = seed * 2654435761u + 12345u;
    for (uint32_t i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < channels; ++c) {
            x = x * 1664525u + 1013904223u;
            int32_t v;
            switch ((i + 7 * c) % 5) {
                case 0:
                    v = static_cast<int32_t>(x >> 16) - 32768;  // full-range noise
                    break;
                case 1:
                    v = static_cast<int32_t>((i * (c + 3) * 97u) % 65536u) - 32768;  // ramp
                    break;
                case 2:
                    v = static_cast<int32_t>(x >> 22) - 512;  // small values
                    break;
                default:
                    v = static_cast<int32_t>(x >> 18) - 8192;
                    break;
            }
            out[size_t{i} * channels + c] = static_cast<int16_t>(v);
        }
    }
    // The extremes, in every channel.
    for (unsigned c = 0; c < channels && frames >= 3; ++c) {
        out[c] = -32768;
        out[channels + c] = 32767;
        out[2 * channels + c] = 0;
    }
    return out;
}

}  // namespace reader_test
