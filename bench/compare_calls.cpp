// Makes the same pseudo-random dv_muxaudio calls on every run and prints one
// line per call: its index, its return code and a digest of everything the
// call may write (frame buffer, sample buffer, settings record). Two builds
// of the library give the same lines exactly when they behave the same byte
// for byte; bench/compare_builds.sh runs it against an earlier commit.
//
// Most calls are valid for their stream type (every format, system, rate,
// 16 and 12 bits, locked and unlocked, automatic and caller slot maps, any
// stride from 2 x channels to 16), the others take random parameters and
// frame lengths. Samples include full-scale negative peaks; frames are
// random bytes with valid or broken header blocks. The stack is filled with
// a pattern before each call, so that a call reading its working record
// before writing it shows up as a difference.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dvmux.h"

namespace {

uint64_t state = 88172645463325252ull;

uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state);
}

uint32_t below(uint32_t n) { return next() % n; }

uint64_t digest(const uint8_t *p, size_t n, uint64_t h) {
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

__attribute__((noinline)) void fill_stack(uint8_t seed) {
    volatile uint8_t junk[200000];
    for (size_t i = 0; i < sizeof junk; ++i) {
        junk[i] = static_cast<uint8_t>(seed + i * 7);
    }
}

uint8_t random_sample_byte() {
    const uint32_t q = below(16);
    return q == 0 ? 0x80 : q == 1 ? 0x00 : static_cast<uint8_t>(next());
}

// Per-channel sample counts for one frame: [625][rate 32, 44.1, 48 kHz].
constexpr uint32_t MIN_COUNT[2][3] = {{1053, 1452, 1580}, {1264, 1742, 1896}};
constexpr uint32_t MAX_COUNT[2][3] = {{1080, 1489, 1620}, {1296, 1786, 1944}};

struct call {
    std::vector<uint8_t> frame;
    uint32_t frame_len = 0;
    std::vector<uint8_t> samples;
    uint32_t total = 0;
    dv_mux_settings settings{};
    dv_video_settings video{};
};

void random_frame(call &c, bool is_625) {
    const uint32_t blocks = 1 + below(4);
    const uint32_t size = is_625 ? 144000 : 120000;
    c.frame_len = blocks * size;
    switch (below(20)) {
        case 0:
            c.frame_len -= below(200);
            break;
        case 1:
            c.frame_len += below(200);
            break;
        case 2:
            c.frame_len = below(100);
            break;
        default:
            break;
    }
    c.frame.resize(c.frame_len + 16);
    for (uint8_t &b : c.frame) {
        b = static_cast<uint8_t>(next());
    }
    for (uint32_t d = 0; d < blocks && (d + 1) * size <= c.frame_len; ++d) {
        uint8_t *header = c.frame.data() + d * size;
        const uint32_t number = below(30) == 0 ? below(4) : d;
        header[1] = static_cast<uint8_t>((header[1] & ~0x0Cu) | ((number & 1u) << 3) |
                                         (number < 2 ? 0x04u : 0x00u));
        const bool dsf = below(30) == 0 ? !is_625 : is_625;
        header[3] = static_cast<uint8_t>((header[3] & 0x7Fu) | (dsf ? 0x80u : 0x00u));
    }
}

void valid_parameters(call &c, bool is_625) {
    dv_mux_settings &s = c.settings;
    const auto format = static_cast<uint8_t>(1 + below(5));
    c.video.video_format = format;
    s.bits_per_sample = 16;
    s.unlocked_audio = 0;
    s.sample_rate = 48000;
    uint32_t max_channels = format <= 2 ? 2 : format == 3 ? 4 : 8;
    if (format == 1) {
        const uint32_t mode = below(4);
        s.sample_rate = mode == 0 ? 32000 : mode == 1 ? 44100 : 48000;
        if (mode == 3) {
            s.sample_rate = 32000;
            s.bits_per_sample = 12;
            max_channels = 4;
        }
        s.unlocked_audio = (mode == 1 || below(3) == 0) ? 1 : 0;
    }
    s.channels = static_cast<uint8_t>(1 + below(max_channels));
    s.stride_floor = 2 * s.channels;
    s.sample_stride =
        2 * s.channels + (below(2) ? 0 : static_cast<int32_t>(below(17u - 2u * s.channels)));
    s.auto_slot_map = below(4) != 0 ? 1 : 0;
    if (s.auto_slot_map == 0) {
        for (auto &row : s.slot_map) {
            for (int32_t &entry : row) {
                entry = below(7) == 0 ? 2 : 0;
            }
        }
        for (uint32_t placed = 0; placed < s.channels;) {
            const uint32_t d = below(4);
            const uint32_t slot = below(4);
            const bool allowed = !(s.bits_per_sample == 16 && (slot & 1u) != 0) &&
                                 !(format <= 2 && d > 0) && !(format == 3 && d > 1);
            if (allowed && s.slot_map[d][slot] != 1) {
                s.slot_map[d][slot] = 1;
                ++placed;
            }
        }
    }
    const uint32_t rate = s.sample_rate == 32000 ? 0 : s.sample_rate == 44100 ? 1 : 2;
    uint32_t n = 0;
    if (s.unlocked_audio == 1) {
        const uint32_t lo = MIN_COUNT[is_625][rate];
        n = lo + below(MAX_COUNT[is_625][rate] - lo + 1);
    } else if (is_625) {
        n = rate == 0 ? 1280 : 1920;
    } else {
        n = rate == 0 ? (below(2) ? 1066 : 1068) : (below(2) ? 1600 : 1602);
    }
    c.total = n * s.channels;
    c.samples.resize(static_cast<size_t>(n + 2) * 16 + 64);
}

void random_parameters(call &c) {
    dv_mux_settings &s = c.settings;
    c.video.video_format = static_cast<uint8_t>(below(6));
    static constexpr uint32_t RATES[] = {32000, 44100, 48000, 48000, 32000, 22050};
    s.channels = static_cast<uint8_t>(below(10));
    s.sample_rate = RATES[below(6)];
    s.bits_per_sample = below(3) == 0 ? 12 : 16;
    s.stride_floor = below(4) == 0 ? 2 * s.channels : static_cast<int32_t>(below(8));
    s.sample_stride = below(5) == 0 ? 2 * s.channels : static_cast<int32_t>(1 + below(17));
    s.auto_slot_map = below(3) != 0 ? 1 : static_cast<int32_t>(below(3));
    s.unlocked_audio = below(4) == 0 ? 1 : 0;
    for (auto &row : s.slot_map) {
        for (int32_t &entry : row) {
            const uint32_t v = below(10);
            entry = v < 6 ? 0 : v < 9 ? 1 : static_cast<int32_t>(below(5)) - 2;
        }
    }
    static constexpr uint32_t COUNTS[] = {1600, 1602, 1920, 1280, 1066, 1068, 1764, 1471,
                                          1580, 1620, 1896, 1944, 1053, 1080, 1264, 1296,
                                          1452, 1489, 1742, 1786, 0,    1945, 1000, 1067};
    uint32_t n = COUNTS[below(sizeof COUNTS / sizeof COUNTS[0])];
    if (below(10) == 0) {
        n += below(5);
    }
    const uint32_t channels = s.channels != 0 ? s.channels : 1;
    c.total = n * channels + (below(25) == 0 ? 1 : 0);
    const uint32_t stride = s.sample_stride > 0 ? static_cast<uint32_t>(s.sample_stride) : 16;
    c.samples.resize(static_cast<size_t>(n + 2) * (stride > 2 * channels ? stride : 2 * channels) +
                     64);
}

}  // namespace

int main(int argc, char **argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 20000;
    for (long i = 0; i < calls; ++i) {
        call c;
        const bool is_625 = (next() & 1u) != 0;
        random_frame(c, is_625);
        auto *raw = reinterpret_cast<uint8_t *>(&c.settings);
        for (size_t k = 0; k < sizeof c.settings; ++k) {
            raw[k] = static_cast<uint8_t>(next());
        }
        if (below(5) != 0) {
            valid_parameters(c, is_625);
        } else {
            random_parameters(c);
        }
        for (uint8_t &b : c.samples) {
            b = random_sample_byte();
        }
        fill_stack(static_cast<uint8_t>(next()));
        const int32_t code = dv_muxaudio(c.frame.data(), c.frame_len, c.samples.data(), c.total,
                                         &c.settings, &c.video);
        uint64_t h = 1469598103934665603ull;
        h = digest(c.frame.data(), c.frame.size(), h);
        h = digest(c.samples.data(), c.samples.size(), h);
        h = digest(raw, sizeof c.settings, h);
        std::printf("%ld %d %016llx\n", i, code, static_cast<unsigned long long>(h));
    }
    return 0;
}
