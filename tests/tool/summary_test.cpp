// The summary of dvmux mux is true to the last sample: each input's length
// and how it was padded or cut, every sample the way into the frames
// changed, and every byte of the video changed besides the audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tool_harness.h"

using namespace tooltest;

namespace {

std::string q(const std::string &s) { return "'" + s + "'"; }

TEST(Summary, SaysWhatBecameOfEveryInputAndSample) {
    const std::string two = work() + "/two.wav", six = work() + "/six.wav",
                      low = work() + "/low.wav", raw24 = work() + "/a.s24", out = work() + "/s.dv";
    // iec25-625: 6 frames of 1920 samples.
    write_wav(six, 2, 48000, test_audio(2, 6 * 1920));
    write_wav(two, 2, 48000, test_audio(2, 2 * 1920));
    std::vector<int16_t> lows = test_audio(2, 6 * 1920);
    for (size_t i = 0; i < 5; ++i) lows[100 + 7 * i] = -32768;
    write_wav(low, 2, 48000, lows);
    // 24-bit raw PCM whose low bytes are not zero.
    std::vector<uint8_t> r24;
    for (uint64_t t = 0; t < 6 * 1920; ++t)
        for (unsigned c = 0; c < 2; ++c) {
            const int32_t v = test_sample(c, t) * 256 + 77;
            r24.push_back(static_cast<uint8_t>(v));
            r24.push_back(static_cast<uint8_t>(v >> 8));
            r24.push_back(static_cast<uint8_t>(v >> 16));
        }
    write_file(raw24, r24);
    // The same with two bytes over: less than a sample frame of 6 bytes.
    const std::string ragged = work() + "/ragged.s24";
    r24.push_back(1);
    r24.push_back(2);
    write_file(ragged, r24);
    const std::string v = q(fixture("iec25-625")), tool = q(DVMUX_TOOL);
    // 16-bit audio at 44.1 kHz, resampled to the frames' 48 kHz.
    const std::string cd = work() + "/cd.wav";
    write_wav(cd, 2, 44100, test_audio(2, 6 * 1764));
    // Half as long and half as long again: their lengths at 44.1 kHz beside those at 48 kHz.
    const std::string cd3 = work() + "/cd3.wav", cd9 = work() + "/cd9.wav";
    write_wav(cd3, 2, 44100, test_audio(2, 3 * 1764));
    write_wav(cd9, 2, 44100, test_audio(2, 9 * 1764));
    struct Case {
        std::string command;
        std::vector<std::string> words;
        std::vector<std::string> absent = {};  // words that would be untrue
    };
    const Case cases[] = {
        {tool + " mux " + v + " " + q(six) + " " + q(two) + " --channels 2 -o " + q(out),
         {six + " is exactly as long as the video.",
          two + ", 3840 samples (0.080 s at 48000 Hz, 2 frames), is shorter than the video and was "
                "padded with 7680 samples (0.160 s at 48000 Hz, 4 frames) of silence.",
          "No sample was changed.", "Video bytes changed besides the audio blocks and TF1: none."}},
        {tool + " mux " + v + " " + q(low) + " -o " + q(out),
         {"5 samples of -32768 were written as -32767, as -32768 is the DV error code"}},
        {"cat " + q(raw24) + " | " + tool + " mux " + v + " - --raw s24le:48000:2 -o " + q(out),
         {"23040 samples of input wider than 16 bits were rounded to 16 bits without dither "
          "(--dither adds TPDF dither)"},
         {"no whole sample frame"}},
        {"cat " + q(raw24) + " | " + tool + " mux " + v + " - --raw s24le:48000:2 --dither -o " +
             q(out),
         {"samples of input wider than 16 bits were rounded to 16 bits with TPDF dither"}},
        {"cat " + q(ragged) + " | " + tool + " mux " + v + " - --raw s24le:48000:2 -o " + q(out),
         {"standard input ends with 2 bytes that make no whole sample frame of the --raw format; "
          "they were left out. standard input is exactly as long as the video."}},
        // Resampled 16-bit input is rounded, but is not wider than 16 bits.
        {tool + " mux " + v + " " + q(cd) + " --rate 48000 -o " + q(out),
         {"The input " + cd +
          " was resampled to 48000 Hz and then rounded to 16 bits without dither "
          "(--dither adds TPDF dither), which changed "},
         {"wider than 16 bits"}},
        // Of two inputs, the one at 44.1 kHz is resampled, the other kept.
        {tool + " mux " + q(fixture("smpte50-625")) + " " + q(six) + " " + q(cd) + " -o " + q(out),
         {"The input " + cd + " was resampled to 48000 Hz"},
         {"inputs", six + " was resampled"}},
        // A resampled input's length: the file's own count at its own rate
        // (what soxi shows), and the count at the frames' rate that the
        // padding and the cut are counted in.
        {tool + " mux " + q(fixture("smpte50-625")) + " " + q(cd3) + " " + q(cd9) + " -o " + q(out),
         {cd3 + ", 5292 samples at 44100 Hz, resampled to 5760 samples (0.120 s at 48000 Hz, 3 "
                "frames), is shorter than the video and was padded with 5760 samples (0.120 s at "
                "48000 Hz, 3 frames) of silence.",
          cd9 + ", 15876 samples at 44100 Hz, resampled to 17280 samples (0.360 s at 48000 Hz, 9 "
                "frames), is longer than the video; its last 5760 samples (0.120 s at 48000 Hz, 3 "
                "frames) were cut."}},
        {tool + " mux " + v + " " + q(six) + " --12bit -o " + q(out),
         {"The input " + six +
              " was resampled to 32000 Hz and then rounded to 16 bits without dither",
          " new samples were changed to the value of their 12-bit nonlinear code, which holds "
          "the others exactly."},
         {"wider than 16 bits"}},
        // 525/60: audio lengths in frames of 30000/1001 per second.
        {tool + " mux " + q(fixture("smpte25-525")) + " " + q(two) + " -o " + q(out),
         {"6 frames (0.200 s at 30000/1001 frames/s)",
          "3840 samples (0.080 s at 48000 Hz, 2.40 frames)"}},
        {tool + " mux --format iec25 --set-apt " + q(fixture("smpte25-525")) + " " + q(six) +
             " -o " + q(out),
         {"Video bytes changed besides the audio blocks and TF1: APT and AP1-AP3 set to 0 in 6 "
          "frames."}},
        {tool + " mux --set-apt " + v + " " + q(six) + " -o " + q(out),
         {"none (APT and AP1-AP3 were 0 already, as --set-apt asks)."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const result r = sh(c.command);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string &w : c.words)
            EXPECT_NE(r.err.find(w), std::string::npos) << w << "\n" << r.err;
        for (const std::string &w : c.absent)
            EXPECT_EQ(r.err.find(w), std::string::npos) << w << "\n" << r.err;
    }
}

// An audio file that holds fewer samples than its header gives (a FLAC file
// cut short), given by name or on a pipe, fails the mux when the video would
// carry silence where its audio should be: nothing is written, an edit in
// place leaves the file as it was. A cut past the audio the video takes is told in the summary,
// with the length the file holds, not the header's. A FLAC file written to a pipe has no length in
// its header: it is counted, and is not called damaged.
TEST(Summary, FailsWhenAFileCutShortLeavesSilenceAndCountsWhatItHolds) {
    const std::string video = fixture("iec25-625");  // 6 frames of 1920 samples
    auto flac_of = [&](const std::string &name, uint64_t frames, double keep) {
        const std::string wav = work() + "/" + name + ".wav", flac = work() + "/" + name + ".flac";
        write_wav(wav, 2, 48000, test_audio(2, frames));
        EXPECT_EQ(sh("ffmpeg -nostdin -v error -y -i " + q(wav) + " " + q(flac)).status, 0);
        std::vector<uint8_t> bytes = read_file(flac);
        bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * keep));
        write_file(flac, bytes);
        return flac;
    };
    // What the file holds, as FFmpeg decodes it.
    auto held = [&](const std::string &flac) {
        return dvmux_test::ffmpeg_audio(flac, 0).size() / 2;
    };
    const std::string out = work() + "/cut.dv";

    // Cut in half: 5760 of the 11520 samples the video takes are missing.
    const std::string half = flac_of("half", 6 * 1920, 0.5);
    const uint64_t half_held = held(half);
    ASSERT_GT(half_held, 0u);
    ASSERT_LT(half_held, 6u * 1920);
    const result r = dvmux("mux -q " + q(video) + " " + q(half) + " -o " + q(out));
    EXPECT_EQ(r.status, 1);
    const std::string begins = "dvmux mux: " + half + ": the file ends after " +
                               std::to_string(half_held) +
                               " of the 11520 samples its header gives (it is cut short or "
                               "damaged), so " +
                               std::to_string(6 * 1920 - half_held) + " samples (",
                      ends = " of the video would carry silence in place of its audio; " + out +
                             " was not written.\n";
    EXPECT_EQ(r.err.rfind(begins, 0), 0u) << r.err;
    ASSERT_GE(r.err.size(), ends.size());
    EXPECT_EQ(r.err.substr(r.err.size() - ends.size()), ends) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(exists(out));
    // The same file on a pipe, read from its copy.
    const result p =
        sh("cat " + q(half) + " | " + q(DVMUX_TOOL) + " mux -q " + q(video) + " - -o " + q(out));
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.err.find("standard input: the file ends after " + std::to_string(half_held) +
                         " of the 11520 samples its header gives"),
              std::string::npos)
        << p.err;
    EXPECT_FALSE(exists(out));
    const std::string edit = work() + "/edit.dv";
    write_file(edit, read_file(video));
    const result e = dvmux("mux -q --in-place " + q(edit) + " " + q(half));
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.err.find("; " + edit + " was not changed."), std::string::npos) << e.err;
    EXPECT_EQ(read_file(edit), read_file(video));
    EXPECT_FALSE(exists(edit + ".dvmux-undo"));

    // Four times the video, cut past its first 11520 samples: the output is
    // whole, and the summary counts what the file holds.
    const std::string long_cut = flac_of("long", 24 * 1920, 0.6);
    const uint64_t long_held = held(long_cut);
    ASSERT_GT(long_held, 6u * 1920);
    ASSERT_LT(long_held, 24u * 1920);
    const result l = dvmux("mux " + q(video) + " " + q(long_cut) + " -o " + q(out));
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.err.find(long_cut + " ends after " + std::to_string(long_held) +
                         " of the 46080 samples its header gives: the file is cut short or "
                         "damaged. " +
                         long_cut + ", " + std::to_string(long_held) + " samples ("),
              std::string::npos)
        << l.err;
    EXPECT_NE(l.err.find("is longer than the video; its last " +
                         std::to_string(long_held - 6 * 1920) + " samples ("),
              std::string::npos)
        << l.err;
    std::vector<int16_t> first = dvmux_test::ffmpeg_audio(long_cut, 0);
    first.resize(2 * 6 * 1920);
    EXPECT_EQ(ffmpeg_audio(out, 0), first);

    // Whole, and written to a pipe (no length in STREAMINFO).
    const std::string whole = flac_of("whole", 6 * 1920, 1.0), piped = work() + "/piped.flac";
    ASSERT_EQ(sh("ffmpeg -nostdin -v error -i " + q(whole) + " -f flac - > " + q(piped)).status, 0);
    for (const std::string &f : {whole, piped}) {
        const result w = dvmux("mux " + q(video) + " " + q(f) + " -o " + q(out));
        ASSERT_EQ(w.status, 0) << w.err;
        EXPECT_NE(w.err.find(f + " is exactly as long as the video."), std::string::npos) << w.err;
        EXPECT_EQ(w.err.find("header gives"), std::string::npos) << w.err;
    }
}

// Where the sample data of a WAV, RF64, Wave64, AIFF, AU or CAF file
// begins: after the header of its "data" chunk (and a CAF file's edit
// count), of an SSND chunk whose offset is 0, or at an AU header's offset.
size_t sample_data_start(const std::vector<uint8_t> &b) {
    auto starts = [&](const char *magic) {
        return b.size() > 24 && std::equal(b.begin(), b.begin() + 4, magic);
    };
    if (starts(".snd")) return size_t{b[4]} << 24 | size_t{b[5]} << 16 | b[6] << 8 | b[7];
    const size_t data_header = starts("riff") ? 24 : starts("caff") ? 16 : 8;
    for (size_t i = 12; i + 4 <= b.size(); ++i) {
        if (std::equal(b.begin() + i, b.begin() + i + 4, "data")) return i + data_header;
        if (std::equal(b.begin() + i, b.begin() + i + 4, "SSND")) return i + 16;
    }
    return 0;
}

// libsndfile reads a WAV, RF64, Wave64, AIFF or AU file cut short as a
// whole, shorter one, and refuses a CAF file cut short as malformed: the
// header's own length is what tells it apart. A cut inside the audio the
// video takes fails as a cut FLAC file does, given by name or on a pipe;
// one past it is told with what the file holds, down to the bytes of a last
// sample frame left incomplete.
TEST(Summary, FailsWhenAWavAiffWave64AuOrCafFileCutShortLeavesSilence) {
    const std::string video = fixture("iec25-625");  // 6 frames of 1920 samples
    const std::string source = work() + "/source.wav", out = work() + "/cut.dv";
    const std::vector<int16_t> audio = test_audio(2, 24 * 1920);
    write_wav(source, 2, 48000, audio);
    struct Case {
        const char *name, *ffmpeg;  // FFmpeg's output options, or null: SoX by the name
        size_t frame_bytes;
        bool companded = false;    // A-law or mu-law: compared with FFmpeg's decoding
        uint16_t block_align = 0;  // a fmt chunk's block align put in, if not 0
    };
    const Case cases[] = {{"cut.wav", "-f wav", 4},
                          {"cut-rf64.wav", "-f wav -rf64 always", 4},
                          {"cut.w64", "-f w64", 4},
                          {"cut.aiff", "-f aiff", 4},
                          {"cut-float.aifc", "-f aiff -c:a pcm_f32be", 8},
                          {"cut.au", "-f au", 4},
                          {"cut-24bit.au", "-f au -c:a pcm_s24be", 6},
                          {"cut-sox.au", nullptr, 4},  // with an annotation: data at 44
                          {"cut.caf", "-f caf", 4},
                          {"cut-float.caf", "-f caf -c:a pcm_f32be", 8},
                          {"cut-sox.caf", nullptr, 4},  // libsndfile's: a free chunk first
                          {"cut-ulaw.aifc", "-f aiff -c:a pcm_mulaw", 2, true},
                          {"cut-alaw.aifc", "-f aiff -c:a pcm_alaw", 2, true},
                          {"cut-ulaw.wav", "-f wav -c:a pcm_mulaw", 2, true},
                          // libsndfile reads by the channels and bits alone
                          {"cut-block-align.wav", "-f wav", 4, false, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = work() + "/" + c.name;
        ASSERT_EQ(sh(c.ffmpeg ? "ffmpeg -nostdin -v error -y -i " + q(source) + " " + c.ffmpeg +
                                    " " + q(file)
                              : "sox " + q(source) + " " + q(file))
                      .status,
                  0);
        std::vector<uint8_t> whole = read_file(file);
        const size_t at = sample_data_start(whole);
        ASSERT_GT(at, 0u);
        if (c.block_align) {
            const size_t fmt = 12;  // FFmpeg's first chunk
            ASSERT_TRUE(std::equal(whole.begin() + fmt, whole.begin() + fmt + 4, "fmt "));
            whole[fmt + 20] = static_cast<uint8_t>(c.block_align);
            whole[fmt + 21] = static_cast<uint8_t>(c.block_align >> 8);
        }
        const std::vector<int16_t> want =
            c.companded ? ffmpeg_audio(file, 0)
                        : std::vector<int16_t>(audio.begin(), audio.begin() + 2 * 6 * 1920);
        ASSERT_GE(want.size(), 2 * 6 * 1920u);
        const size_t part = c.frame_bytes / 2;  // half a sample frame more
        const std::string part_text = part == 1 ? "1 byte" : std::to_string(part) + " bytes";
        auto cut_to = [&](size_t frames) {
            std::vector<uint8_t> b = whole;
            b.resize(at + frames * c.frame_bytes + part);
            write_file(file, b);
        };

        // Cut inside the 11520 samples the video takes.
        cut_to(5760);
        const std::string says =
            ": the file ends after 5760 of the 46080 samples its header "
            "gives, and " +
            part_text + " of the next (it is cut short or damaged), so 5760 samples (";
        const result r = dvmux("mux -q " + q(video) + " " + q(file) + " -o " + q(out));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("dvmux mux: " + file + says, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("; " + out + " was not written.\n"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
        const result p = sh("cat " + q(file) + " | " + q(DVMUX_TOOL) + " mux -q " + q(video) +
                            " - -o " + q(out));
        EXPECT_EQ(p.status, 1);
        EXPECT_NE(p.err.find("standard input" + says), std::string::npos) << p.err;
        EXPECT_FALSE(exists(out));

        // Cut right after the header: not one sample of the video's audio.
        cut_to(0);
        const result z = dvmux("mux -q " + q(video) + " " + q(file) + " -o " + q(out));
        EXPECT_EQ(z.status, 1);
        EXPECT_NE(z.err.find(file +
                             ": the file ends after 0 of the 46080 samples its header "
                             "gives, and " +
                             part_text + " of the next (it is cut short or damaged), so 11520"),
                  std::string::npos)
            << z.err;
        EXPECT_FALSE(exists(out));

        // Cut past them: the output is whole, the summary true to the byte.
        cut_to(20000);
        const result l = dvmux("mux " + q(video) + " " + q(file) + " -o " + q(out));
        ASSERT_EQ(l.status, 0) << l.err;
        EXPECT_NE(l.err.find(" " + file +
                             " ends after 20000 of the 46080 samples its header gives, and " +
                             part_text + " of the next: the file is cut short or damaged. " + file +
                             ", 20000 samples ("),
                  std::string::npos)
            << l.err;
        EXPECT_EQ(ffmpeg_audio(out, 0),
                  std::vector<int16_t>(want.begin(), want.begin() + 2 * 6 * 1920));
        std::remove(out.c_str());
    }
}

// Compressed samples (IMA and Microsoft ADPCM in WAV, IMA ADPCM in
// AIFF-C), of which only the decoder knows how many a file cut short holds:
// the header's count (a WAV file's fact chunk, the AIFF-C COMM chunk's
// packets) against what libsndfile decodes, where the data chunk runs past
// the end of the file. The whole file, and one written to a pipe by FFmpeg
// (no fact chunk, placeholder sizes) and cut, are muxed.
TEST(Summary, FailsWhenACompressedFileCutShortLeavesSilence) {
    const std::string video = fixture("iec25-625");  // 6 frames of 1920 samples
    const std::string source = work() + "/source.wav", out = work() + "/adpcm.dv";
    write_wav(source, 2, 48000, test_audio(2, 24 * 1920));
    for (const std::string kind : {"wav:adpcm_ima_wav", "wav:adpcm_ms", "aiff:adpcm_ima_qt"}) {
        SCOPED_TRACE(kind);
        const std::string format = kind.substr(0, kind.find(':')),
                          codec = kind.substr(format.size() + 1);
        const std::string file = work() + "/" + codec + "." + format;
        const std::string piped = work() + "/" + codec + "-piped." + format;
        const std::string make =
            "ffmpeg -nostdin -v error -y -i " + q(source) + " -c:a " + codec + " -f " + format;
        ASSERT_EQ(sh(make + " " + q(file)).status, 0);
        ASSERT_EQ(sh(make + " - | cat > " + q(piped)).status, 0);
        const result whole = dvmux("mux " + q(video) + " " + q(file) + " -o " + q(out));
        ASSERT_EQ(whole.status, 0) << whole.err;
        EXPECT_EQ(whole.err.find("header gives"), std::string::npos) << whole.err;
        std::remove(out.c_str());

        // A fifth of the file: some 9200 of the 46080 samples, inside the
        // 11520 the video takes.
        for (const std::string &name : {file, piped}) {
            std::vector<uint8_t> b = read_file(name);
            b.resize(b.size() / 5);
            write_file(name, b);
        }
        const result r = dvmux("mux -q " + q(video) + " " + q(file) + " -o " + q(out));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("dvmux mux: " + file + ": the file ends after ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(" samples its header gives (it is cut short or damaged), so "),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(exists(out));
        const result p = sh("cat " + q(file) + " | " + q(DVMUX_TOOL) + " mux -q " + q(video) +
                            " - -o " + q(out));
        EXPECT_EQ(p.status, 1);
        EXPECT_NE(p.err.find("standard input: the file ends after "), std::string::npos) << p.err;
        EXPECT_FALSE(exists(out));
        const result s = dvmux("mux " + q(video) + " " + q(piped) + " -o " + q(out));
        ASSERT_EQ(s.status, 0) << s.err;
        EXPECT_NE(s.err.find("is shorter than the video and was padded"), std::string::npos)
            << s.err;
        std::remove(out.c_str());
    }
}

// What is not a file cut short: a header written as a stream (placeholder
// lengths of FFmpeg on a pipe, or of SoX), one that gives less than the
// file holds, chunks after the sample data, a last sample frame the header
// itself leaves incomplete. Each is muxed, and told as long as it is.
TEST(Summary, TakesStreamedHeadersAndTrailingChunksAsTheyAre) {
    const std::string video = fixture("iec25-625");  // 6 frames of 1920 samples
    const std::string source = work() + "/source.wav", out = work() + "/streamed.dv";
    write_wav(source, 2, 48000, test_audio(2, 24 * 1920));
    auto put32 = [](std::vector<uint8_t> &b, size_t at, uint32_t v, bool big = false) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (big ? 24 - 8 * i : 8 * i));
    };
    struct Case {
        std::string name;
        uint64_t samples;  // the length the summary gives, if not the video's
        std::string also;  // and what else it says
    };
    std::vector<Case> cases;
    // Written to a pipe by FFmpeg (a CAF file's data chunk giving -1, to
    // the end of the file), then cut inside the video's audio.
    for (const char *f : {"wav", "w64", "aiff", "au", "caf"}) {
        const std::string file = work() + "/piped." + f;
        ASSERT_EQ(
            sh("ffmpeg -nostdin -v error -i " + q(source) + " -f " + f + " - | cat > " + q(file))
                .status,
            0);
        std::vector<uint8_t> b = read_file(file);
        b.resize(sample_data_start(b) + 5760 * 4);
        write_file(file, b);
        cases.push_back({file, 5760, "is shorter than the video and was padded"});
    }
    // SoX's placeholder on a pipe: the largest whole sample frames in
    // 0x7FFFF000 bytes.
    {
        std::vector<uint8_t> b = read_file(source);
        b.resize(44 + 5760 * 4);
        put32(b, 4, 0x7FFFF024);
        put32(b, 40, 0x7FFFF000);
        write_file(work() + "/sox.wav", b);
        cases.push_back({work() + "/sox.wav", 5760, "is shorter than the video and was padded"});
    }
    // A data chunk of fewer bytes than follow it; one followed by a LIST
    // chunk that is itself cut short; an odd size, its pad byte missing.
    {
        std::vector<uint8_t> b = read_file(source);
        b.resize(44 + 6 * 1920 * 4 + 1000);
        put32(b, 40, 6 * 1920 * 4);
        write_file(work() + "/less.wav", b);
        cases.push_back({work() + "/less.wav", 0, "is exactly as long as the video"});
        b.resize(44 + 6 * 1920 * 4);
        const std::string list = "LIST\x1a\0\0\0INFOISFT\x0e\0\0\0Lavf";
        b.insert(b.end(), list.begin(), list.end());
        put32(b, 4, static_cast<uint32_t>(36 + 6 * 1920 * 4 + 34));
        write_file(work() + "/list.wav", b);
        cases.push_back({work() + "/list.wav", 0, "is exactly as long as the video"});
        b.resize(44 + 6 * 1920 * 4 + 1);
        put32(b, 4, static_cast<uint32_t>(36 + 6 * 1920 * 4 + 2));
        put32(b, 40, 6 * 1920 * 4 + 1);
        write_file(work() + "/odd.wav", b);
        cases.push_back({work() + "/odd.wav", 0,
                         "odd.wav ends with 1 byte that makes no whole sample frame; it was left "
                         "out."});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const result r = dvmux("mux " + q(video) + " " + q(c.name) + " -o " + q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.samples)
            EXPECT_NE(r.err.find(c.name + ", " + std::to_string(c.samples) + " samples ("),
                      std::string::npos)
                << r.err;
        EXPECT_NE(r.err.find(c.also), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("header gives"), std::string::npos) << r.err;
    }
}

// The 12-bit nonlinear code holds small values exactly and larger ones in
// coarser steps: the summary counts the samples it changed, as many as a
// decoder reads back differently, and says nothing changed when none did.
TEST(Summary, CountsWhatTheTwelveBitCodeChanged) {
    const std::string loud = work() + "/loud.wav", quiet = work() + "/quiet.wav",
                      out = work() + "/twelve.dv";
    // iec25-625 at 32 kHz: 6 frames of 1280 samples.
    const std::vector<int16_t> in = test_audio(2, 6 * 1280);
    std::vector<int16_t> small = in;
    for (int16_t &s : small) s = static_cast<int16_t>(s / 256);
    write_wav(loud, 2, 32000, in);
    write_wav(quiet, 2, 32000, small);
    const std::string v = q(fixture("iec25-625"));
    const result r = dvmux("mux " + v + " " + q(loud) + " --12bit -o " + q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int16_t> got = ffmpeg_audio(out, 0);
    ASSERT_EQ(got.size(), in.size());
    size_t changed = 0;
    for (size_t i = 0; i < in.size(); ++i) changed += got[i] != in[i];
    ASSERT_GT(changed, 0u);
    EXPECT_NE(r.err.find(std::to_string(changed) + " of the " + std::to_string(in.size()) +
                         " new samples were changed to the value of their 12-bit nonlinear code"),
              std::string::npos)
        << r.err;
    const result s = dvmux("mux " + v + " " + q(quiet) + " --12bit -o " + q(out));
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.err.find("No sample was changed."), std::string::npos) << s.err;
    EXPECT_TRUE(ffmpeg_audio(out, 0) == small);
}

// TPDF dither is reproducible and changes only what rounding changes.
TEST(Summary, DitherIsReproducible) {
    const std::string raw24 = work() + "/d.s24";
    std::vector<uint8_t> r24;
    for (uint64_t t = 0; t < 6 * 1920; ++t)
        for (unsigned c = 0; c < 2; ++c)
            for (int b = 0; b < 3; ++b) r24.push_back(static_cast<uint8_t>(t * 7 + c * 3 + b));
    write_file(raw24, r24);
    // The same with two bytes over: less than a sample frame of 6 bytes.
    const std::string ragged = work() + "/ragged.s24";
    r24.push_back(1);
    r24.push_back(2);
    write_file(ragged, r24);
    std::vector<std::vector<uint8_t>> outs;
    for (const char *opts : {"--dither", "--dither", ""}) {
        const std::string out = work() + "/d" + std::to_string(outs.size()) + ".dv";
        const result r =
            sh("cat " + q(raw24) + " | " + q(DVMUX_TOOL) + " mux -q " + q(fixture("iec25-625")) +
               " - --raw s24le:48000:2 " + opts + " -o " + q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        outs.push_back(read_file(out));
    }
    EXPECT_TRUE(outs[0] == outs[1]);
    EXPECT_FALSE(outs[0] == outs[2]);
}

// A 720-line stream whose frames all carry DIF channels 0 and 1 pairs its
// frames into audio periods; a last frame without a partner takes only the
// channels of DIF channels 0 and 1, and the summary says what the others
// lose.
TEST(Summary, SaysWhatAnUnpairedLastFrameLeavesOut) {
    struct Case {
        const char *profile;
        size_t frame_bytes;
        uint32_t last_period;  // samples of the fourth audio period
    };
    const Case cases[] = {{"smpte100-720-625", 288000, 1920}, {"smpte100-720-525", 240000, 1602}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        std::vector<uint8_t> clip = read_file(fixture(c.profile));
        ASSERT_GE(clip.size(), 8 * c.frame_bytes);
        clip.resize(7 * c.frame_bytes);
        const std::string odd = work() + "/odd.dv", out = work() + "/odd-out.dv",
                          eight = work() + "/eight.wav", four = work() + "/four.wav";
        write_file(odd, clip);
        write_wav(eight, 8, 48000, test_audio(8, 4 * 1920));
        write_wav(four, 4, 48000, test_audio(4, 4 * 1920));
        const result r = dvmux("mux " + q(odd) + " " + q(eight) + " -o " + q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("The last frame has no second frame to form its audio period with, "
                             "so the " +
                             std::to_string(c.last_period) + " samples ("),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(" of channels 5,6,7,8 (DIF channels 2 and 3) for that period are not "
                             "in the output."),
                  std::string::npos)
            << r.err;
        // Four channels all fit in the lone frame's DIF channels 0 and 1.
        const result f = dvmux("mux " + q(odd) + " " + q(four) + " -o " + q(out));
        ASSERT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(f.err.find("The last frame"), std::string::npos) << f.err;
    }
}

}  // namespace
