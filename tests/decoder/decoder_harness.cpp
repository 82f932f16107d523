/*
 * Shells out to FFmpeg tools and calls libdv so that tests can make DV clips and read their audio
 * back through two independent decoders. The FFmpeg helpers build a command string and pass it to
 * run(), which gathers standard output as raw bytes that the caller then parses. Failures come
 * back as empty results, a status code or default fields, so a test has to check those before
 * comparing samples. The small bit helpers read or patch DIF identifiers in place in a buffer
 * owned by the caller.
 */
#include "decoder_harness.h"

#include <libdv/dv.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#ifndef DVDEC_FFMPEG
#define DVDEC_FFMPEG "ffmpeg"
#endif
#ifndef DVDEC_FFPROBE
#define DVDEC_FFPROBE "ffprobe"
#endif
#ifndef DVDEC_WORK_DIR
#define DVDEC_WORK_DIR "decoder-files"
#endif

namespace dvdec {

// A DIF sequence is 150 blocks of 80 bytes, 12000 bytes, so 10 sequences give 120000 and 12 give
// 144000.
size_t channel_block_bytes(uint8_t dsf) { return dsf ? 144000u : 120000u; }

size_t frame_bytes(const profile &p) { return p.dif_channels * channel_block_bytes(p.dsf); }

std::string work_dir() {
    // Tests run as parallel processes: another one may create the folder
    // between the check and the creation, which is no error.
    std::error_code ignored;
    std::filesystem::create_directories(DVDEC_WORK_DIR, ignored);
    return DVDEC_WORK_DIR;
}

int run(const std::string &command, std::vector<uint8_t> *out) {
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    uint8_t buf[65536];
    size_t got;
    // Reads to the end even when the output is unwanted: a child with a full pipe would block, and
    // closing early could kill it with SIGPIPE.
    while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        if (out != nullptr) out->insert(out->end(), buf, buf + got);
    }
    const int status = pclose(pipe);
    // Death by a signal also gives -1. A program the shell cannot find gives the shell's own 127
    // instead, because popen() itself succeeded.
    return (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, the same as an empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> make_clip(const profile &p, unsigned frames, const std::string &path) {
    std::ostringstream cmd;
    cmd << DVDEC_FFMPEG
        << " -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" << p.lavfi_size
        << ":rate=" << p.lavfi_rate << " -frames:v " << frames << " -pix_fmt " << p.pix_fmt
        << " -c:v dvvideo -threads 1 -f dv '" << path << "'";
    if (run(cmd.str()) != 0) return {};
    auto bytes = read_file(path);
    std::filesystem::remove(path);
    return bytes;
}

std::vector<stream_info> probe_audio(const std::string &path, int *status) {
    std::vector<uint8_t> out;
    const std::string cmd = std::string(DVDEC_FFPROBE) +
                            " -v error -select_streams a -show_entries "
                            "stream=channels,sample_rate -of csv=p=0 '" +
                            path + "'";
    std::vector<stream_info> streams;
    const int code = run(cmd, &out);
    if (status != nullptr) *status = code;
    // An empty list can mean failure or no audio streams; only `status` tells them apart.
    if (code != 0) return streams;
    std::istringstream lines(std::string(out.begin(), out.end()));
    std::string line;
    while (std::getline(lines, line)) {
        unsigned rate = 0, channels = 0;
        // csv order follows the stream's field order: sample_rate, channels.
        if (std::sscanf(line.c_str(), "%u,%u", &rate, &channels) == 2) {
            // The fields swap places here: the line "48000,2" becomes {2, 48000}. Lines without
            // two numbers are skipped.
            streams.push_back({channels, rate});
        }
    }
    return streams;
}

std::vector<int16_t> ffmpeg_audio(const std::string &path, unsigned k, int *status) {
    std::vector<uint8_t> out;
    const std::string cmd = std::string(DVDEC_FFMPEG) +
                            " -nostdin -hide_banner -loglevel error -i '" + path +
                            "' -map 0:a:" + std::to_string(k) + " -c:a pcm_s16le -f s16le -";
    std::vector<int16_t> pcm;
    const int code = run(cmd, &out);
    if (status != nullptr) *status = code;
    if (code != 0) return pcm;
    pcm.resize(out.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        // Joins the bytes low first, whatever the host's byte order: 0x34, 0x12 gives 0x1234, and
        // 0xFF, 0xFF gives -1.
        pcm[i] = static_cast<int16_t>(out[2 * i] | (out[2 * i + 1] << 8));
    }
    return pcm;
}

// FSC is byte 1 bit 4 and FSP byte 1 bit 3 of every DIF block's identifier:
// FSP 1 marks DIF channels 0 and 1, FSP 0 channels 2 and 3, FSC the odd one.
unsigned dif_channel_of(const uint8_t *header) {
    // The bits above are counted from 1, hence shifts of 3 and 2. With byte 1 at 0x08, FSC is 1
    // and FSP 0, which is channel 3.
    const unsigned fsc = (header[1] >> 3) & 1u, fsp = (header[1] >> 2) & 1u;
    return fsp ? fsc : fsc + 2;
}

// Inverse of dif_channel_of() for d from 0 to 3. It changes one block's identifier, so relabelling
// a whole channel takes a call for each of its blocks.
void set_dif_channel(uint8_t *block, unsigned d) {
    const unsigned fsc = d & 1u, fsp = d < 2 ? 1u : 0u;
    block[1] = static_cast<uint8_t>((block[1] & ~0x0Cu) | (fsc << 3) | (fsp << 2));
}

void set_application_ids(uint8_t *header, unsigned value) {
    for (int i = 4; i <= 7; ++i) {
        // Only the low three bits change; the upper five of each byte are kept.
        header[i] = static_cast<uint8_t>((header[i] & ~0x07u) | (value & 0x07u));
    }
}

libdv_frame libdv_audio(const uint8_t *frame, size_t len) {
    libdv_frame r;
    dv_decoder_t *dv = dv_decoder_new(0, 0, 0);
    if (dv == nullptr) return r;
    dv_set_audio_correction(dv, 0);
    // The length is tested first because dv_parse_header() is given none. A short buffer or
    // rejected header leaves the result at its defaults.
    if (len >= 120000 && dv_parse_header(dv, frame) >= 0) {
        r.standard = static_cast<int>(dv->std);
        std::vector<std::vector<int16_t>> bufs(4, std::vector<int16_t>(DV_AUDIO_MAX_SAMPLES * 2));
        int16_t *ptrs[4] = {bufs[0].data(), bufs[1].data(), bufs[2].data(), bufs[3].data()};
        r.decoded = dv_decode_full_audio(dv, frame, ptrs) != 0;
        r.frequency = dv_get_frequency(dv);
        r.channels = dv_get_num_channels(dv);
        r.samples = dv_get_num_samples(dv);
        r.four_channel = dv_is_4ch(dv) > 0;
        const int kept = r.four_channel ? 4 : r.channels;
        // These bounds keep the index within the four buffers and make the resize below only ever
        // shrink them.
        if (r.decoded && kept > 0 && kept <= 4 && r.samples > 0 &&
            r.samples <= DV_AUDIO_MAX_SAMPLES) {
            for (int c = 0; c < kept; ++c) {
                // Cuts off the unused tail, so that pcm holds just the samples libdv reported.
                bufs[static_cast<size_t>(c)].resize(static_cast<size_t>(r.samples));
                r.pcm.push_back(bufs[static_cast<size_t>(c)]);
            }
        }
    }
    dv_decoder_free(dv);
    return r;
}

}  // namespace dvdec
