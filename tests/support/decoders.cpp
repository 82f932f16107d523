/*
 * Reads a DV file's audio back through two outside decoders, so that tests can compare the
 * results. The FFmpeg side runs the commands as child processes and parses what they print: CSV
 * text for the stream list, raw PCM bytes for the samples. The libdv side cuts the file into
 * frames and decodes them one by one, with a new decoder for each, so no decoder state passes
 * between frames. Failures show in the exit status or in `decoded`.
 */
#include "decoders.h"

#include <libdv/dv.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "files.h"
#include "process.h"

namespace dvmux_test {

const char *ffmpeg_command() { return DVMUX_TEST_FFMPEG; }
const char *ffprobe_command() { return DVMUX_TEST_FFPROBE; }

namespace {

// Runs an FFmpeg command; its complaints go to the test's log.
process_result run_ffmpeg(const std::vector<std::string> &argv) {
    process_result r = run_process(argv);
    if (!r.err.empty()) std::cerr << r.err;
    return r;
}

}  // namespace

std::vector<stream_info> ffprobe_audio(const std::string &path, int *status) {
    const process_result r =
        run_ffmpeg({ffprobe_command(), "-v", "error", "-select_streams", "a", "-show_entries",
                    "stream=channels,sample_rate", "-of", "csv=p=0", path});
    if (status != nullptr) *status = r.status();
    std::vector<stream_info> streams;
    // An empty list can also mean a file without audio; only the status tells the two apart.
    if (r.status() != 0) return streams;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        unsigned rate = 0, channels = 0;
        // csv follows the stream's field order: sample_rate, channels.
        if (std::sscanf(line.c_str(), "%u,%u", &rate, &channels) == 2) {
            // The two values swap places: the line "48000,2" becomes {2, 48000}.
            streams.push_back({channels, rate});
        }
    }
    return streams;
}

std::vector<int16_t> ffmpeg_audio(const std::string &path, unsigned k, int *status) {
    const process_result r =
        run_ffmpeg({ffmpeg_command(), "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path,
                    "-map", "0:a:" + std::to_string(k), "-c:a", "pcm_s16le", "-f", "s16le", "-"});
    if (status != nullptr) *status = r.status();
    std::vector<int16_t> pcm;
    if (r.status() != 0) return pcm;
    pcm.resize(r.out.size() / 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        // Through uint8_t, since a signed char of 0x80 or more would extend its sign into the
        // other byte. Bytes 34 FE give 0xFE34, which is -460.
        const auto lo = static_cast<uint8_t>(r.out[2 * i]);
        const auto hi = static_cast<uint8_t>(r.out[2 * i + 1]);
        pcm[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
    }
    return pcm;
}

libdv_frame libdv_audio(const uint8_t *frame, std::size_t len) {
    libdv_frame r;
    dv_decoder_t *dv = dv_decoder_new(0, 0, 0);
    if (dv == nullptr) return r;
    // Error codes stay as they are: the test compares them too.
    dv_set_audio_correction(dv, 0);
    if (len >= 120000 && dv_parse_header(dv, frame) >= 0) {
        r.standard = static_cast<int>(dv->std);
        std::vector<std::vector<int16_t>> bufs(4, std::vector<int16_t>(DV_AUDIO_MAX_SAMPLES * 2));
        int16_t *ptrs[4] = {bufs[0].data(), bufs[1].data(), bufs[2].data(), bufs[3].data()};
        r.decoded = dv_decode_full_audio(dv, frame, ptrs) != 0;
        r.frequency = dv_get_frequency(dv);
        r.channels = dv_get_num_channels(dv);
        r.samples = dv_get_num_samples(dv);
        r.four_channel = dv_is_4ch(dv) > 0;
        // The four-channel mode fills all four buffers whatever channel count libdv reports.
        const int kept = r.four_channel ? 4 : r.channels;
        // These bounds keep the index within the four buffers and let resize only shorten them.
        if (r.decoded && kept > 0 && kept <= 4 && r.samples > 0 &&
            r.samples <= DV_AUDIO_MAX_SAMPLES) {
            for (int c = 0; c < kept; ++c) {
                bufs[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(r.samples));
                r.pcm.push_back(bufs[static_cast<std::size_t>(c)]);
            }
        }
    }
    dv_decoder_free(dv);
    return r;
}

libdv_file libdv_file_audio(const std::string &path) {
    libdv_file f;
    const std::vector<uint8_t> bytes = read_file(path);
    std::size_t at = 0;
    f.decoded = !bytes.empty();
    // `at` never passes the end, so the unsigned subtraction cannot wrap.
    while (f.decoded && bytes.size() - at >= 120000) {
        // DSF (byte 3 bit 8 of the header block) gives the frame size.
        const std::size_t size = (bytes[at + 3] & 0x80) != 0 ? 144000 : 120000;
        // A tail shorter than its frame ends the reading and leaves `decoded` true.
        if (bytes.size() - at < size) break;
        const libdv_frame r = libdv_audio(bytes.data() + at, size);
        // Both channels are needed below. Samples of earlier frames stay in the result.
        if (!r.decoded || r.pcm.size() < 2) {
            f.decoded = false;
            break;
        }
        if (f.frames == 0) {
            f.frequency = r.frequency;
            f.channels = r.channels;
        }
        // The sample count is taken from each frame, as it can differ between frames.
        for (int i = 0; i < r.samples; ++i) {
            f.stereo.push_back(r.pcm[0][static_cast<std::size_t>(i)]);
            f.stereo.push_back(r.pcm[1][static_cast<std::size_t>(i)]);
        }
        ++f.frames;
        at += size;
    }
    return f;
}

}  // namespace dvmux_test
