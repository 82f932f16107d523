// dvmux mux, probe and extract on DV in AVI (type 1 and 2), QuickTime and
// Matroska files. FFmpeg makes the type-2 AVI, QuickTime and Matroska files
// from the cached clips, with a PCM track, metadata, chapters and (in
// QuickTime) a timecode track; make_avi.py makes the type-1 AVI and the
// broken ones. After `dvmux mux` the copy must be the same container,
// packet for packet, whose DV audio and PCM track both decode to the new
// audio exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "decoders.h"
#include "dv_profiles.h"
#include "files.h"
#include "fixtures.h"
#include "process.h"

using namespace dvmux_test;

namespace {

process_result dvmux(std::vector<std::string> args) {
    args.insert(args.begin(), DVMUX_TOOL);
    return run_process(args);
}

process_result ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {ffmpeg_command(), "-nostdin", "-v", "error", "-y"});
    return run_process(args);
}

// A folder of this test's own, removed when the test passes.
std::string scratch() {
    const std::string d = process_dir("container") + "/" + current_test_name();
    run_process({"mkdir", "-p", d});
    return d;
}

bool make_avi(const std::string &dv, const std::string &avi, std::vector<std::string> options) {
    options.insert(options.begin(), {"python3", MAKE_AVI, dv, avi});
    const process_result r = run_process(options);
    EXPECT_EQ(r.status(), 0) << r.err;
    return r.status() == 0;
}

// What ffprobe says of every packet, stream, tag and chapter, as text: the
// same for two files whose container and timing are the same.
std::string layout(const std::string &path) {
    const process_result r = run_process(
        {ffprobe_command(), "-v", "error", "-show_entries",
         "packet=stream_index,pts,dts,duration,size,flags:stream=index,codec_name,codec_tag_"
         "string,sample_rate,channels,nb_frames:stream_tags:format=format_name:format_tags:"
         "chapter=start,end:chapter_tags",
         "-of", "compact", path});
    EXPECT_EQ(r.status(), 0) << r.err;
    return r.out;
}

// The lines of a layout() about the video stream's packets.
std::string video_lines(const std::string &layout) {
    std::string out;
    size_t at = 0;
    while (at < layout.size()) {
        size_t end = layout.find('\n', at);
        if (end == std::string::npos) end = layout.size();
        const std::string line = layout.substr(at, end - at);
        if (line.rfind("packet|stream_index=0|", 0) == 0) out += line + "\n";
        at = end + 1;
    }
    return out;
}

// The audio `dvmux extract` writes, channels 1 and 2, as FFmpeg reads it back.
std::vector<int16_t> extracted(const std::string &video, const std::string &wav) {
    const process_result r = dvmux({"extract", "-q", "-c", "1,2", video, "-o", wav});
    EXPECT_EQ(r.status(), 0) << r.err;
    return ffmpeg_audio(wav, 0);
}

// `dvmux probe --json` without the file's name.
std::string probe_json(const std::string &path) {
    process_result r = dvmux({"probe", "--json", path});
    EXPECT_EQ(r.status(), 0) << r.err;
    const std::string name = "\"file\":\"" + path + "\"";
    const size_t at = r.out.find(name);
    if (at != std::string::npos) r.out.erase(at, name.size());
    // The file's size and the frames' byte offsets are the container's, and
    // FFmpeg's QuickTime muxer writes its own timecode into the subcode.
    const std::string out = std::regex_replace(r.out, std::regex("\"(size|offset)\":[0-9]+"), "");
    return std::regex_replace(out, std::regex("\"[a-z_]*timecode\":(\"[^\"]*\"|null)"), "");
}

// Every Matroska Cluster whose first child is a CRC-32 element holds the
// CRC-32 (IEEE, little-endian) of the rest of the Cluster. Returns the
// number of Clusters checked, -1 at the first one that fails.
int check_cluster_crcs(const std::vector<uint8_t> &d) {
    auto vint = [&](size_t &at, bool id) {
        int len = 1;
        while (len <= 8 && !(d[at] & (0x80 >> (len - 1)))) ++len;
        uint64_t v = id ? d[at] : d[at] & (0xFF >> len);
        for (int i = 1; i < len; ++i) v = v << 8 | d[at + static_cast<size_t>(i)];
        at += static_cast<size_t>(len);
        return v;
    };
    auto crc32 = [](const uint8_t *p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    size_t at = 0;
    vint(at, true);
    at += vint(at, false);  // the EBML header
    if (vint(at, true) != 0x18538067) return -1;
    vint(at, false);
    int checked = 0;
    while (at < d.size()) {
        const uint64_t id = vint(at, true);
        const size_t size = vint(at, false), end = at + size;
        if (id == 0x1F43B675 && d[at] == 0xBF && d[at + 1] == 0x84) {
            const uint32_t stored =
                d[at + 2] | d[at + 3] << 8 | d[at + 4] << 16 | uint32_t{d[at + 5]} << 24;
            if (stored != crc32(d.data() + at + 6, end - at - 6)) return -1;
            ++checked;
        }
        at = end;
    }
    return checked;
}

// The new audio, longer than every clip: two distinct tones, 48 kHz 16-bit
// stereo, written to wav; its samples, interleaved (empty on a failure).
std::vector<int16_t> new_audio(const std::string &wav) {
    const process_result r = ffmpeg(
        {"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=48000:d=1.5",
         "-c:a", "pcm_s16le", wav});
    EXPECT_EQ(r.status(), 0) << r.err;
    return ffmpeg_audio(wav, 0);
}

struct container_case {
    const char *profile;
    const char *kind;  // avi (type 2), mov, mkv, or type1 (an AVI of type 1)
};

std::string case_label(const ::testing::TestParamInfo<container_case> &info) {
    return std::string(info.param.profile) + "_" + info.param.kind;
}

class Container : public ::testing::TestWithParam<container_case> {};

// The container made from the profile's clip: FFmpeg's, with a stereo PCM
// track of a tone, a title, chapters where the container has them and a
// timecode track in QuickTime; or a type-1 AVI of the clip.
std::string make_container(const container_case &c, const std::string &dir) {
    const dv_profile &p = dv_profile_named(c.profile);
    const std::string clip = video_clip(p);
    const std::string kind = c.kind;
    if (kind == "type1") {
        const std::string out = dir + "/in.avi";
        return make_avi(clip, out, {"--type", "1"}) ? out : "";
    }
    const std::string out = dir + "/in." + kind, chapters = dir + "/chapters.txt";
    const std::string text =
        ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=200\ntitle=Scene one\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=200\nEND=400\ntitle=Scene two\n";
    write_file(chapters, std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<std::string> args = {
        "-i",        clip,        "-f",
        "lavfi",     "-i",        "sine=frequency=1000:sample_rate=48000",
        "-i",        chapters,    "-map",
        "0:v",       "-map",      "1:a",
        "-c:v",      "copy",      "-c:a",
        "pcm_s16le", "-ac",       "2",
        "-shortest", "-metadata", "title=Tape 12"};
    if (kind != "avi") args.insert(args.end(), {"-map_chapters", "2"});
    if (kind == "mov") args.insert(args.end(), {"-timecode", "10:00:00:00"});
    args.push_back(out);
    const process_result r = ffmpeg(args);
    EXPECT_EQ(r.status(), 0) << r.err;
    return r.status() == 0 ? out : "";
}

TEST_P(Container, MuxGivesTheSameContainerWithTheNewAudioEverywhere) {
    const container_case &c = GetParam();
    const std::string dir = scratch();
    const std::string in = make_container(c, dir);
    ASSERT_FALSE(in.empty());
    const std::string ext = in.substr(in.rfind('.'));
    const std::string wav = dir + "/new.wav";
    const std::vector<int16_t> fresh = new_audio(wav);
    ASSERT_FALSE(fresh.empty());

    const std::string out = dir + "/out" + ext;
    const process_result r = dvmux({"mux", in, wav, "-o", out});
    ASSERT_EQ(r.status(), 0) << r.err;
    EXPECT_NE(r.err.find("like " + in), std::string::npos) << r.err;

    // It was read by the file's own index (the frames of 720-line files
    // stored as two packets each are read through libavformat).
    if (std::string(c.profile).find("_720_") == std::string::npos) {
        process_options index;
        index.environment = {"DVMUX_CONTAINER_READ=index"};
        const std::string again = dir + "/again" + ext;
        const process_result x =
            run_process({DVMUX_TOOL, "mux", "-q", in, wav, "-o", again}, index);
        EXPECT_EQ(x.status(), 0) << x.err;
        EXPECT_TRUE(read_file(again) == read_file(out));
    }

    // The same container: as long, packet for packet, with its tags,
    // chapters and timecode.
    const std::vector<uint8_t> before = read_file(in), after = read_file(out);
    EXPECT_EQ(before.size(), after.size());
    const bool type1 = std::string(c.kind) == "type1";
    const std::string shape = layout(in);
    if (type1) {
        // FFmpeg finds the audio in the frames, and the old frames had none.
        EXPECT_EQ(video_lines(layout(out)), video_lines(shape));
    } else {
        EXPECT_EQ(layout(out), shape);
        EXPECT_NE(shape.find("Tape 12"), std::string::npos) << shape;
    }
    if (ext == ".mov") {
        EXPECT_NE(shape.find("timecode=10:00:00:00"), std::string::npos) << shape;
    }
    if (ext == ".mov" || ext == ".mkv") {
        EXPECT_NE(shape.find("Scene two"), std::string::npos) << shape;
    }
    if (ext == ".mkv") {
        EXPECT_GT(check_cluster_crcs(after), 0);
    }

    // The DV audio, as FFmpeg's DV muxer hands the frames on, is the new
    // audio exactly, for as long as the video lasts.
    const std::string dv = dir + "/frames.dv";
    ASSERT_EQ(ffmpeg({"-i", out, "-map", "0:v", "-c", "copy", "-f", "dv", dv}).status(), 0);
    const std::vector<int16_t> got = extracted(dv, dir + "/dv.wav");
    ASSERT_FALSE(got.empty());
    ASSERT_LE(got.size(), fresh.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), fresh.begin()));

    // The separate PCM track (type 2) plays the same; after the video's end
    // it holds silence. In a type-1 AVI FFmpeg's audio is the DV audio.
    const std::vector<int16_t> pcm = ffmpeg_audio(out, 0);
    ASSERT_FALSE(pcm.empty());
    const size_t common = std::min(pcm.size(), got.size());
    EXPECT_TRUE(
        std::equal(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(common), got.begin()));
    for (size_t i = common; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 0) << "sample " << i;
    // ... and the summary says how much of it is silence.
    if (!type1 && pcm.size() > got.size()) {
        const std::string said = "its last " + std::to_string((pcm.size() - got.size()) / 2) +
                                 " samples, after the video, silence";
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
    if (!type1) {
        EXPECT_EQ(ffprobe_audio(out), ffprobe_audio(in));
    }

    // probe and extract read the container as they read its frames in raw DV.
    EXPECT_EQ(probe_json(out), probe_json(dv));
    EXPECT_EQ(extracted(out, dir + "/direct.wav"), got);

    // -o NAME.dv writes the copy's frames as a raw DV stream. (FFmpeg's DV
    // muxer above writes QuickTime's timecode into the subcode, so the
    // packets are taken as they are.)
    const std::string raw = dir + "/raw.dv", packets = dir + "/packets.dv";
    ASSERT_EQ(dvmux({"mux", "-q", in, wav, "-o", raw}).status(), 0);
    ASSERT_EQ(ffmpeg({"-i", out, "-map", "0:v", "-c", "copy", "-f", "rawvideo", packets}).status(),
              0);
    EXPECT_TRUE(read_file(raw) == read_file(packets));
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, Container,
    ::testing::Values(container_case{"iec25_625", "avi"}, container_case{"iec25_625", "mov"},
                      container_case{"iec25_625", "mkv"}, container_case{"iec25_625", "type1"},
                      container_case{"iec25_525", "type1"}, container_case{"smpte50_525", "avi"},
                      container_case{"smpte50_525", "mov"}, container_case{"smpte50_525", "mkv"},
                      container_case{"smpte100_1080_625", "avi"},
                      container_case{"smpte100_1080_625", "mov"},
                      container_case{"smpte100_1080_625", "mkv"},
                      container_case{"smpte100_720_625", "mov"},
                      container_case{"smpte100_720_525", "mkv"}),
    case_label);

// The samples of audio track k as FFmpeg decodes them to 32 bits: a
// 16-bit track's and a wider one's alike, every bit of them.
std::vector<int32_t> ffmpeg_audio32(const std::string &path, unsigned k) {
    const process_result r =
        run_process({ffmpeg_command(), "-nostdin", "-v", "error", "-i", path, "-map",
                     "0:a:" + std::to_string(k), "-c:a", "pcm_s32le", "-f", "s32le", "-"});
    EXPECT_EQ(r.status(), 0) << r.err;
    std::vector<int32_t> out(r.out.size() / 4);
    std::memcpy(out.data(), r.out.data(), out.size() * 4);
    return out;
}

// PCM tracks other than one little-endian 16-bit stereo track: big-endian
// samples ('twos' in QuickTime), 24- and 32-bit samples (which carry the
// new audio in their top 16 bits), and one mono track per channel, which
// take the new audio's channels in order.
TEST(Container, OtherKindsOfPcmTrack) {
    const std::string dir = scratch();
    const std::string clip = video_clip(dv_profile_named("iec25_625"));
    const std::string wav = dir + "/new.wav";
    const std::vector<int16_t> fresh = new_audio(wav);
    ASSERT_FALSE(fresh.empty());
    struct layout_case {
        const char *name, *ext;
        std::vector<std::string> tracks;  // ffmpeg options after the inputs
        unsigned track_count;
    };
    const layout_case cases[] = {
        {"be", "mov", {"-map", "1:a", "-c:a", "pcm_s16be", "-ac", "2"}, 1},
        {"mono", "mov", {"-map", "1:a", "-map", "2:a", "-c:a", "pcm_s16le", "-ac", "1"}, 2},
        {"s24", "avi", {"-map", "1:a", "-c:a", "pcm_s24le", "-ac", "2"}, 1},
        {"s24", "mkv", {"-map", "1:a", "-c:a", "pcm_s24le", "-ac", "2"}, 1},
        {"s24be", "mov", {"-map", "1:a", "-c:a", "pcm_s24be", "-ac", "2"}, 1},
        {"s32", "mov", {"-map", "1:a", "-c:a", "pcm_s32le", "-ac", "2"}, 1},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "." + c.ext);
        const std::string in = dir + "/" + c.name + "." + c.ext,
                          out = dir + "/" + c.name + "-out." + c.ext;
        std::vector<std::string> args = {"-i",   clip,
                                         "-f",   "lavfi",
                                         "-i",   "sine=f=500:r=48000",
                                         "-f",   "lavfi",
                                         "-i",   "sine=f=700:r=48000",
                                         "-map", "0:v",
                                         "-c:v", "copy"};
        args.insert(args.end(), c.tracks.begin(), c.tracks.end());
        args.insert(args.end(), {"-shortest", in});
        ASSERT_EQ(ffmpeg(args).status(), 0);
        const process_result r = dvmux({"mux", in, wav, "-o", out});
        ASSERT_EQ(r.status(), 0) << r.err;
        const std::vector<int16_t> got = extracted(out, dir + "/" + c.name + ".wav");
        ASSERT_FALSE(got.empty());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), fresh.begin()));
        for (unsigned k = 0; k < c.track_count; ++k) {
            const std::vector<int32_t> pcm = ffmpeg_audio32(out, k);
            const unsigned width = 2 / c.track_count;
            ASSERT_GE(pcm.size() * c.track_count, got.size());
            for (size_t i = 0; i * 2 < got.size(); ++i)
                for (unsigned j = 0; j < width; ++j)
                    ASSERT_EQ(pcm[i * width + j], int32_t{got[i * 2 + k + j]} * 65536)
                        << "track " << k << " at " << i;
            for (size_t i = got.size() / c.track_count; i < pcm.size(); ++i)
                ASSERT_EQ(pcm[i], 0) << "track " << k << " at " << i;
        }
        // The summary says which track carries which channels.
        if (c.track_count == 2) {
            EXPECT_NE(r.err.find("track 3 (pcm_s16le, 1 channel, 48000 Hz) carries channel 2"),
                      std::string::npos)
                << r.err;
        }
    }
}

// The camcorder dub in a capture AVI: four 12-bit channels at 32 kHz, one
// stereo PCM track per pair; --keep 1,2 keeps the camera's pair. The first
// track then holds the kept pair as the frames carry it, the second the dub
// (at 16 bits, so within the 12-bit step of what the frames carry).
TEST(Container, KeptPairAndDubGoToTheirTracks) {
    const std::string dir = scratch();
    const std::string cam = dir + "/cam.dv", avi = dir + "/cam.avi", out = dir + "/out.avi",
                      dub = dir + "/dub.wav";
    ASSERT_EQ(dvmux({"demo", "-q", "-p", "iec25-625", "--rate", "32000", "--12bit", "--channels",
                     "4", "-n", "25", "-o", cam})
                  .status(),
              0);
    ASSERT_EQ(ffmpeg({"-i", cam, "-map", "0:v", "-map", "0:a:0", "-map", "0:a:1", "-c:v", "copy",
                      "-c:a", "pcm_s16le", avi})
                  .status(),
              0);
    ASSERT_EQ(
        ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*300*t)|0.3*sin(2*PI*500*t):s=32000:d=2",
                "-c:a", "pcm_s16le", dub})
            .status(),
        0);
    const process_result r = dvmux({"mux", "-q", "--keep", "1,2", avi, dub, "-o", out});
    ASSERT_EQ(r.status(), 0) << r.err;
    const process_result x = dvmux({"extract", "-q", out, "-o", dir + "/all.wav"});
    ASSERT_EQ(x.status(), 0) << x.err;
    const std::vector<int16_t> all = ffmpeg_audio(dir + "/all.wav", 0);  // four channels
    const std::vector<int16_t> kept = ffmpeg_audio(out, 0), dubbed = ffmpeg_audio(out, 1);
    const size_t n = all.size() / 4;
    ASSERT_EQ(n, 25u * 1280);
    ASSERT_GE(kept.size(), 2 * n);
    ASSERT_GE(dubbed.size(), 2 * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 2; ++c) {
            ASSERT_EQ(kept[2 * i + c], all[4 * i + c]) << "sample " << i;
            const int want = all[4 * i + 2 + c], got = dubbed[2 * i + c];
            ASSERT_LE(std::abs(got - want), std::abs(want) / 64 + 2) << "sample " << i;
        }
}

// Where `tag` (4 bytes) followed by the little-endian `size` stands in d
// for the n-th time (0-based) after `from`; npos when it does not.
size_t find_chunk(const std::vector<uint8_t> &d, const char *tag, uint32_t size, unsigned n,
                  size_t from = 0) {
    const uint8_t want[8] = {static_cast<uint8_t>(tag[0]),     static_cast<uint8_t>(tag[1]),
                             static_cast<uint8_t>(tag[2]),     static_cast<uint8_t>(tag[3]),
                             static_cast<uint8_t>(size),       static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    for (auto at = d.begin() + static_cast<std::ptrdiff_t>(from);;) {
        at = std::search(at, d.end(), want, want + (size ? 8 : 4));
        if (at == d.end()) return std::string::npos;
        if (n-- == 0) return static_cast<size_t>(at - d.begin());
        ++at;
    }
}

// AVI and QuickTime files are read by their own index (idx1, stco/stsz)
// rather than through libavformat's packets; where the index is missing or
// disagrees with the chunks, through the packets. Either way the copy is
// the same, byte for byte, as the one made from the packets alone
// (DVMUX_CONTAINER_READ=packets), and holds every frame the packets give.
TEST(Container, TheIndexAndThePacketsGiveTheSameCopy) {
    const std::string dir = scratch();
    const std::string wav = dir + "/new.wav";
    ASSERT_FALSE(new_audio(wav).empty());
    const std::string avi = make_container({"iec25_625", "avi"}, dir);
    const std::string mov = make_container({"smpte50_525", "mov"}, dir);
    ASSERT_FALSE(avi.empty());
    ASSERT_FALSE(mov.empty());
    const std::vector<uint8_t> base = read_file(avi);
    const size_t movi = find_chunk(base, "movi", 0, 0);
    ASSERT_NE(movi, std::string::npos);
    // Without idx1 (its tag made 'JUNK'): libavformat has no index.
    std::vector<uint8_t> bytes = base;
    const size_t idx1 = find_chunk(bytes, "idx1", 0, 0, movi);
    ASSERT_NE(idx1, std::string::npos);
    std::memcpy(bytes.data() + idx1, "JUNK", 4);
    const std::string no_idx1 = dir + "/no-idx1.avi";
    write_file(no_idx1, bytes);
    // A frame's chunk in 'movi' made 'JUNK' while idx1 still lists it: the
    // index disagrees with the chunks from frame 3 on, where the packets
    // skip the frame.
    bytes = base;
    const size_t fourth = find_chunk(bytes, "00dc", 144000, 3, movi);
    ASSERT_LT(fourth, idx1);
    std::memcpy(bytes.data() + fourth, "JUNK", 4);
    const std::string junk = dir + "/junk-frame.avi";
    write_file(junk, bytes);
    // Chunks as some capture tools store them: each frame in a 'rec ' list
    // and padded with a 'JUNK' chunk; and a frame that only the chunks
    // hold, left out of idx1 and the headers' counts.
    const std::string clip = video_clip(dv_profile_named("iec25_625"));
    const std::string padded = dir + "/padded.avi", unindexed = dir + "/unindexed.avi";
    ASSERT_TRUE(make_avi(clip, padded, {"--type", "2", "--rec", "--junk", "1000"}));
    ASSERT_TRUE(make_avi(clip, unindexed, {"--type", "2", "--unindexed", "4"}));
    // A type-1 AVI, and an OpenDML one as files past 1 GB are (a RIFF
    // 'AVIX' every 3 frames, 'ix00' indexes, no idx1).
    const std::string type1 = dir + "/type1.avi", opendml = dir + "/opendml.avi";
    ASSERT_TRUE(make_avi(clip, type1, {"--type", "1"}));
    ASSERT_TRUE(make_avi(clip, opendml, {"--type", "2", "--odml", "3"}));

    process_options packets, index;
    packets.environment = {"DVMUX_CONTAINER_READ=packets"};
    index.environment = {"DVMUX_CONTAINER_READ=index"};
    struct input {
        std::string path;
        bool by_index;  // its index alone reads it
    };
    const input inputs[] = {{avi, true},    {mov, true},        {no_idx1, false}, {junk, false},
                            {padded, true}, {unindexed, false}, {type1, true},    {opendml, true}};
    std::vector<uint8_t> avi_copy;
    for (const input &i : inputs) {
        const std::string &in = i.path;
        SCOPED_TRACE(in);
        const std::string ext = in.substr(in.rfind('.'));
        const std::string by_index = dir + "/by-index" + ext,
                          by_packets = dir + "/by-packets" + ext;
        const process_result r = dvmux({"mux", "-q", in, wav, "-o", by_index});
        ASSERT_EQ(r.status(), 0) << r.err;
        const process_result p =
            run_process({DVMUX_TOOL, "mux", "-q", in, wav, "-o", by_packets}, packets);
        ASSERT_EQ(p.status(), 0) << p.err;
        std::vector<uint8_t> copy = read_file(by_index);
        EXPECT_TRUE(copy == read_file(by_packets));
        // The files whose index is whole are read by it, the others not.
        const process_result x =
            run_process({DVMUX_TOOL, "mux", "-q", in, wav, "-o", dir + "/only-index" + ext}, index);
        EXPECT_EQ(x.status(), i.by_index ? 0 : 1) << x.err;
        if (i.by_index) {
            EXPECT_TRUE(read_file(dir + "/only-index" + ext) == copy);
        } else {
            EXPECT_NE(x.err.find("(DVMUX_CONTAINER_READ=index)"), std::string::npos) << x.err;
        }
        if (in == unindexed) {
            const std::string probed = dvmux({"probe", "--json", by_index}).out;
            EXPECT_NE(probed.find("\"frames\":" + std::to_string(read_file(clip).size() / 144000)),
                      std::string::npos)
                << probed;
        }
        if (in == avi) avi_copy = copy;
        if (in == no_idx1) {
            // ... and the same as the copy of the file with its idx1.
            ASSERT_EQ(copy.size(), avi_copy.size());
            std::memcpy(copy.data() + idx1, "idx1", 4);
            EXPECT_TRUE(copy == avi_copy);
        }
    }
}

// Matroska files are read by their own Clusters and blocks: the copy, the
// summary and the probe report are the ones the packets give, but for the
// frames' byte offsets, which are the frames' own (a packet's is its
// block's, a few bytes before). A file written to a pipe (no sizes) is read
// through the packets, as before. A file cut short inside a frame is said
// to be, as raw DV is, whichever way it is read.
TEST(Container, MatroskaBlocksAndPacketsGiveTheSameCopy) {
    const std::string dir = scratch();
    const std::string wav = dir + "/new.wav";
    ASSERT_FALSE(new_audio(wav).empty());
    process_options packets;
    packets.environment = {"DVMUX_CONTAINER_READ=packets"};
    const std::regex offsets("\"offset\":([0-9]+)");
    std::vector<std::string> inputs;
    for (const char *profile : {"iec25_625", "smpte50_525", "smpte100_1080_625"}) {
        const std::string sub = dir + "/" + profile;
        run_process({"mkdir", "-p", sub});
        inputs.push_back(make_container({profile, "mkv"}, sub));
        ASSERT_FALSE(inputs.back().empty());
    }
    const std::string piped = dir + "/piped.mkv", cut = dir + "/cut.mkv";
    const process_result pipe =
        run_process({"sh", "-c",
                     std::string(ffmpeg_command()) + " -v error -i '" + inputs[0] +
                         "' -c copy -f matroska - > '" + piped + "'"});
    ASSERT_EQ(pipe.status(), 0) << pipe.err;
    std::vector<uint8_t> bytes = read_file(inputs[0]);
    bytes.resize(bytes.size() * 2 / 3);
    write_file(cut, bytes);
    inputs.push_back(piped);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string &in = inputs[i];
        SCOPED_TRACE(in);
        const std::string by_blocks = dir + "/by-blocks.mkv", by_packets = dir + "/by-packets.mkv";
        const process_result r = dvmux({"mux", in, wav, "-o", by_blocks});
        const process_result p =
            run_process({DVMUX_TOOL, "mux", in, wav, "-o", by_packets}, packets);
        ASSERT_EQ(r.status(), 0) << r.err;
        ASSERT_EQ(p.status(), 0) << p.err;
        EXPECT_TRUE(read_file(by_blocks) == read_file(by_packets));
        EXPECT_EQ(std::regex_replace(r.err, std::regex(by_blocks), "OUT"),
                  std::regex_replace(p.err, std::regex(by_packets), "OUT"));
        process_result probed[2] = {dvmux({"probe", "--json", in}),
                                    run_process({DVMUX_TOOL, "probe", "--json", in}, packets)};
        ASSERT_EQ(probed[0].status(), 0) << probed[0].err;
        std::smatch first;
        ASSERT_TRUE(std::regex_search(probed[0].out, first, offsets));
        const size_t at = std::stoul(first[1]);
        const std::vector<uint8_t> file = read_file(in);
        ASSERT_LT(at + 1, file.size());
        // The frame's first block: a header block (SCT 0) of DIF sequence 0,
        // read by the blocks; before it, read by the packets.
        const bool own = file[at] >> 5 == 0 && file[at + 1] >> 4 == 0;
        EXPECT_EQ(own, i < 3) << at;
        EXPECT_EQ(std::regex_replace(probed[0].out, offsets, ""),
                  std::regex_replace(probed[1].out, offsets, ""));
    }

    // A Cluster further in without a size: reading by the blocks goes over
    // to the packets there, and the copy is the packets' all the same.
    std::vector<uint8_t> later = read_file(inputs[0]);
    const uint8_t cluster_id[4] = {0x1F, 0x43, 0xB6, 0x75};
    auto at = later.begin();
    for (int n = 0; n < 3 && at != later.end(); ++n)
        at = std::search(n ? at + 1 : at, later.end(), cluster_id, cluster_id + 4);
    ASSERT_NE(at, later.end());
    const size_t size_at = static_cast<size_t>(at - later.begin()) + 4;
    size_t len = 1;
    while (len < 8 && !(later[size_at] & (0x80 >> (len - 1)))) ++len;
    later[size_at] = static_cast<uint8_t>(0xFF >> (len - 1));
    for (size_t k = 1; k < len; ++k) later[size_at + k] = 0xFF;
    const std::string unsized = dir + "/unsized.mkv";
    write_file(unsized, later);
    {
        const std::string by_blocks = dir + "/by-blocks.mkv", by_packets = dir + "/by-packets.mkv";
        process_options index;
        index.environment = {"DVMUX_CONTAINER_READ=index"};
        const process_result no =
            run_process({DVMUX_TOOL, "mux", unsized, wav, "-o", by_blocks}, index);
        EXPECT_EQ(no.status(), 1) << no.err;
        EXPECT_NE(no.err.find("unsized.mkv: its index disagrees with its chunks after frame"),
                  std::string::npos)
            << no.err;
        ASSERT_EQ(dvmux({"mux", "-q", unsized, wav, "-o", by_blocks}).status(), 0);
        ASSERT_EQ(run_process({DVMUX_TOOL, "mux", "-q", unsized, wav, "-o", by_packets}, packets)
                      .status(),
                  0);
        EXPECT_TRUE(read_file(by_blocks) == read_file(by_packets));
    }

    // Cut short inside a frame: the file above, and the one written to a
    // pipe, which only the packets read. Read by the blocks or by the
    // packets, mux fails in one sentence saying where, probe reports the
    // frame, and with --skip-bad the frame is copied as it is.
    const std::vector<uint8_t> piped_bytes = read_file(piped);
    const std::string piped_cut = dir + "/piped-cut.mkv";
    write_file(piped_cut,
               std::vector<uint8_t>(
                   piped_bytes.begin(),
                   piped_bytes.begin() + static_cast<std::ptrdiff_t>(piped_bytes.size() * 2 / 3)));
    const std::string copy = dir + "/copy.mkv";
    uint64_t frame_at = 0;  // of the frame cut.mkv ends inside
    for (const std::string &in : {cut, piped_cut}) {
        const std::vector<uint8_t> whole = read_file(in);
        for (const char *way : {"", "packets"}) {
            SCOPED_TRACE(in + " " + way);
            process_options env;
            env.environment = {std::string("DVMUX_CONTAINER_READ=") + way};
            const process_result r = run_process({DVMUX_TOOL, "mux", in, wav, "-o", copy}, env);
            EXPECT_EQ(r.status(), 1) << r.err;
            EXPECT_NE(r.err.find(in + ": the file ends inside frame 10 (byte offset "),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("use --skip-bad"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_FALSE(std::ifstream(copy).good());
            const process_result p = run_process({DVMUX_TOOL, "probe", "--json", in}, env);
            EXPECT_EQ(p.status(), 0) << p.err;
            EXPECT_NE(p.out.find("\"fault\":\"truncated\""), std::string::npos) << p.out;
            // With --skip-bad the frame is copied as it is, as long as the file.
            ASSERT_EQ(run_process({DVMUX_TOOL, "mux", "-q", "--skip-bad", in, wav, "-o", copy}, env)
                          .status(),
                      0);
            const std::vector<uint8_t> after = read_file(copy);
            ASSERT_EQ(after.size(), whole.size());
            std::smatch frame;
            ASSERT_TRUE(std::regex_search(r.err, frame, std::regex("byte offset ([0-9]+)")));
            const auto from = static_cast<std::ptrdiff_t>(std::stoul(frame[1]));
            EXPECT_TRUE(std::equal(after.begin() + from, after.end(), whole.begin() + from));
            if (in == cut) frame_at = std::stoul(frame[1]);
            std::remove(copy.c_str());
        }
    }
    // Cut short inside that frame's block header, and inside the PCM block
    // before it: both ways give the same result, whatever it is.
    ASSERT_GT(frame_at, 2000u);
    const std::vector<uint8_t> original = read_file(inputs[0]);
    for (const uint64_t end : {frame_at - 2, frame_at - 2000}) {
        SCOPED_TRACE(end);
        write_file(cut, std::vector<uint8_t>(original.begin(),
                                             original.begin() + static_cast<std::ptrdiff_t>(end)));
        const std::string by_blocks = dir + "/by-blocks.mkv", by_packets = dir + "/by-packets.mkv";
        const process_result r = dvmux({"mux", cut, wav, "-o", by_blocks});
        const process_result p =
            run_process({DVMUX_TOOL, "mux", cut, wav, "-o", by_packets}, packets);
        EXPECT_EQ(r.status(), p.status()) << r.err << p.err;
        EXPECT_EQ(std::regex_replace(r.err, std::regex(by_blocks), "OUT"),
                  std::regex_replace(p.err, std::regex(by_packets), "OUT"));
        EXPECT_TRUE(read_file(by_blocks) == read_file(by_packets));
        std::remove(by_blocks.c_str());
        std::remove(by_packets.c_str());
    }
}

// An AVI whose idx1 entries and chunk headers have a few bytes changed at
// random: read by its index or by its packets, each copy is whole and
// the same, or the command fails in one sentence and writes nothing (a
// damaged index that makes libavformat read the file out of order can
// make either fail).
TEST(Container, ADamagedAviIndexGivesTheSameCopyOrNone) {
    const std::string dir = scratch();
    const std::string wav = dir + "/new.wav";
    ASSERT_FALSE(new_audio(wav).empty());
    const std::string avi = make_container({"iec25_625", "avi"}, dir);
    ASSERT_FALSE(avi.empty());
    const std::vector<uint8_t> base = read_file(avi);
    const size_t movi = find_chunk(base, "movi", 0, 0), idx1 = find_chunk(base, "idx1", 0, 0, movi);
    ASSERT_LT(idx1, base.size());
    std::vector<size_t> heads;  // of the frames' and PCM chunks in 'movi'
    for (const char *tag : {"00dc", "01wb"})
        for (size_t at = find_chunk(base, tag, 0, 0, movi); at < idx1;
             at = find_chunk(base, tag, 0, 0, at + 1))
            heads.push_back(at);
    ASSERT_GT(heads.size(), 10u);
    std::mt19937 random(16);
    process_options packets;
    packets.environment = {"DVMUX_CONTAINER_READ=packets"};
    const std::string damaged = dir + "/damaged.avi", by_index = dir + "/by-index.avi",
                      by_packets = dir + "/by-packets.avi";
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> bytes = base;
        for (auto n = 1 + random() % 3; n > 0; --n) {
            const size_t at = random() % 2 ? idx1 + 8 + random() % (base.size() - idx1 - 8)
                                           : heads[random() % heads.size()] + random() % 8;
            bytes[at] = static_cast<uint8_t>(random());
        }
        write_file(damaged, bytes);
        SCOPED_TRACE("round " + std::to_string(round));
        const process_result r = dvmux({"mux", "-q", damaged, wav, "-o", by_index});
        const process_result p =
            run_process({DVMUX_TOOL, "mux", "-q", damaged, wav, "-o", by_packets}, packets);
        for (const process_result *x : {&r, &p}) {
            ASSERT_TRUE(x->status() == 0 || x->status() == 1) << x->err;
            if (x->status() == 1) {
                EXPECT_EQ(std::count(x->err.begin(), x->err.end(), '\n'), 1) << x->err;
            }
        }
        EXPECT_EQ(std::ifstream(by_index).good(), r.status() == 0);
        if (r.status() == 0 && p.status() == 0) {
            EXPECT_TRUE(read_file(by_index) == read_file(by_packets));
        }
        std::remove(by_index.c_str());
        std::remove(by_packets.c_str());
    }
}

// An AVI whose PCM chunks all lie before its first frame: libavformat reads
// it in the order of time, so through the packets each chunk is met frames
// after the writer would pass it if nothing were read ahead, and how far the
// frame loop's reader runs ahead varies with the threads and from run to
// run. Within what is read ahead, the copy by the packets is the copy by
// the index on every run; past it, every run refuses the file with the same
// sentence and writes nothing.
TEST(Container, AudioStoredAheadOfTheVideoGivesOneResultOnEveryRun) {
    const std::string dir = scratch();
    const std::string wav = dir + "/new.wav";
    ASSERT_FALSE(new_audio(wav).empty());
    const dv_profile &p = dv_profile_named("iec25_625");
    const std::string clip = video_clip(p), long_clip = dir + "/long.dv";
    ASSERT_FALSE(clip.empty());
    ASSERT_TRUE(write_file(long_clip, video_frames(p, 100)));
    const std::string near = dir + "/near.avi", far = dir + "/far.avi";
    ASSERT_TRUE(make_avi(clip, near, {"--type", "2", "--pcm", "--pcm-lead", "15"}));
    ASSERT_TRUE(make_avi(long_clip, far, {"--type", "2", "--pcm", "--pcm-lead", "100"}));
    process_options packets;
    packets.environment = {"DVMUX_CONTAINER_READ=packets"};
    const std::string by_index = dir + "/by-index.avi", out = dir + "/out.avi";
    for (const std::string &in : {near, far}) {
        SCOPED_TRACE(in);
        const bool copied = in == near;
        const process_result r = dvmux({"mux", in, wav, "-o", by_index});
        ASSERT_EQ(r.status(), 0) << r.err;
        const std::vector<uint8_t> reference = read_file(by_index);
        std::string first;
        for (const char *jobs : {"1", "1", "1", "4", "16", "16", "16"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            const process_result x =
                run_process({DVMUX_TOOL, "mux", "-j", jobs, in, wav, "-o", out}, packets);
            EXPECT_EQ(x.status(), copied ? 0 : 1) << x.err;
            EXPECT_EQ(std::ifstream(out).good(), copied);
            if (copied) {
                EXPECT_TRUE(read_file(out) == reference);
                EXPECT_EQ(std::regex_replace(x.err, std::regex(out), "OUT"),
                          std::regex_replace(r.err, std::regex(by_index), "OUT"));
            } else {
                EXPECT_NE(x.err.find("far.avi: the samples of track 2 (pcm_s16le, 2 channels, "
                                     "48000 Hz) at byte offset "),
                          std::string::npos)
                    << x.err;
                EXPECT_EQ(std::count(x.err.begin(), x.err.end(), '\n'), 1) << x.err;
                if (first.empty()) first = x.err;
                EXPECT_EQ(x.err, first);
            }
            std::remove(out.c_str());
        }
    }
}

// A QuickTime file cut short whose index (at its start) gives frames past
// its end: mux says where the file ends, in one sentence, and writes
// nothing; probe reads the frames that are there.
TEST(Container, AFileCutShortOfItsIndex) {
    const std::string dir = scratch();
    const std::string clip = video_clip(dv_profile_named("iec25_625"));
    const std::string wav = dir + "/new.wav", whole = dir + "/whole.mov", cut = dir + "/cut.mov",
                      out = dir + "/out.mov";
    ASSERT_FALSE(new_audio(wav).empty());
    ASSERT_EQ(
        ffmpeg({"-i",  clip,   "-f",        "lavfi",     "-i",         "sine=r=48000", "-map",
                "0:v", "-map", "1:a",       "-c:v",      "copy",       "-c:a",         "pcm_s16le",
                "-ac", "2",    "-shortest", "-movflags", "+faststart", whole})
            .status(),
        0);
    std::vector<uint8_t> bytes = read_file(whole);
    ASSERT_GT(bytes.size(), 5u * 144000);
    bytes.resize(bytes.size() / 2);
    write_file(cut, bytes);
    for (const char *way : {"", "packets"}) {
        SCOPED_TRACE(way);
        process_options env;
        env.environment = {std::string("DVMUX_CONTAINER_READ=") + way};
        const process_result r = run_process({DVMUX_TOOL, "mux", cut, wav, "-o", out}, env);
        EXPECT_EQ(r.status(), 1) << r.err;
        EXPECT_NE(r.err.find("cut.mov: frame "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not a whole frame of 144000"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::ifstream(out).good());
        const process_result p = run_process({DVMUX_TOOL, "probe", "--json", cut}, env);
        EXPECT_EQ(p.status(), 0) << p.err;
        EXPECT_NE(p.out.find("truncated"), std::string::npos) << p.out;
    }
}

// Each failure is one sentence naming the file, exit status 1, and no
// output left behind.
TEST(Container, FailuresNameTheFileAndTheProblem) {
    const std::string dir = scratch();
    const std::string clip = video_clip(dv_profile_named("iec25_625"));
    const std::string wav = dir + "/new.wav", avi = dir + "/in.avi", out = dir + "/out.avi";
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000:d=1", "-ac", "2", wav}).status(),
              0);
    ASSERT_EQ(
        ffmpeg({"-i", clip, "-f", "lavfi", "-i", "sine=sample_rate=32000", "-map", "0:v", "-map",
                "1:a", "-c:v", "copy", "-c:a", "pcm_s16le", "-ac", "2", "-shortest", avi})
            .status(),
        0);
    const std::string mpeg4 = dir + "/mpeg4.mkv", halves = dir + "/halves.avi",
                      sdl = dir + "/sdl.avi", text = dir + "/text.bin";
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc=d=0.2", "-c:v", "mpeg4", mpeg4}).status(), 0);
    ASSERT_TRUE(make_avi(clip, halves, {"--type", "2", "--split", "2"}));
    ASSERT_TRUE(make_avi(clip, sdl, {"--type", "2", "--handler", "dvsl"}));
    const std::string float_mov = dir + "/float.mov";
    ASSERT_EQ(
        ffmpeg({"-i", clip, "-f", "lavfi", "-i", "sine=sample_rate=48000", "-map", "0:v", "-map",
                "1:a", "-c:v", "copy", "-c:a", "pcm_f32le", "-ac", "2", "-shortest", float_mov})
            .status(),
        0);
    const std::string words = "nothing to see here, only text\n";
    write_file(text, std::vector<uint8_t>(words.begin(), words.end()));
    struct failure {
        std::vector<std::string> args;
        const char *words;
    };
    const failure cases[] = {
        {{"mux", mpeg4, wav, "-o", dir + "/out.mkv"},
         "mpeg4.mkv: the Matroska file holds no DV video track (its video is mpeg4)"},
        {{"probe", mpeg4}, "mpeg4.mkv: the Matroska file holds no DV video track"},
        {{"mux", halves, wav, "-o", out},
         "halves.avi: the packets of its DV track are not whole DV frames"},
        {{"extract", halves, "-o", dir + "/out.wav"},
         "halves.avi: the packets of its DV track are not whole DV frames"},
        {{"mux", sdl, wav, "-o", out}, "sdl.avi: its DV track has the codec tag 'dvsl'"},
        {{"mux", text, wav, "-o", out}, "text.bin: not a DV stream"},
        {{"mux", "--in-place", avi, wav}, "in.avi: --in-place edits raw DV streams only"},
        {{"mux", avi, wav, "-o", dir + "/out.mkv"}, "out.mkv: the copy of"},
        {{"mux", float_mov, wav, "-o", dir + "/out.mov"},
         "float.mov: track 2 (pcm_f32le, 2 channels, 48000 Hz) holds samples other than 16-, "
         "24- or 32-bit integers"},
        // The PCM track plays at 32 kHz: the new audio must too.
        {{"mux", avi, wav, "-o", out},
         "plays at 32000 Hz and the new audio is 48000 Hz; give --rate 32000"},
    };
    for (const failure &f : cases) {
        SCOPED_TRACE(f.args[0] + " " + f.args[1]);
        const process_result r = dvmux(f.args);
        EXPECT_EQ(r.status(), 1) << r.err;
        EXPECT_NE(r.err.find(f.words), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::ifstream(out).good());
        EXPECT_FALSE(std::ifstream(dir + "/out.mkv").good());
        EXPECT_FALSE(std::ifstream(dir + "/out.mov").good());
    }
    // A container on standard input is refused, saying so.
    const std::vector<std::string> stdin_runs[] = {
        {DVMUX_TOOL, "probe", "-"},
        {DVMUX_TOOL, "extract", "-", "-o", dir + "/out.wav"},
        {DVMUX_TOOL, "mux", "-", wav, "-o", out}};
    for (const std::vector<std::string> &run : stdin_runs) {
        SCOPED_TRACE(run[1]);
        process_options piped;
        const std::vector<uint8_t> bytes = read_file(avi);
        piped.input.assign(bytes.begin(), bytes.end());
        const process_result r = run_process(run, piped);
        EXPECT_EQ(r.status(), 1) << r.err;
        EXPECT_NE(r.err.find("standard input: not a DV stream"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("AVI, QuickTime and Matroska files are read by their name"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Without a loadable libavformat a container is refused in one sentence
    // naming the library and its package, and raw DV is read all the same
    // (a file that is no library stands first on the search path).
    const std::string fake = dir + "/lib";
    run_process({"mkdir", "-p", fake});
    const std::string junk = "not a library\n";
    write_file(fake + "/" + AVUTIL_SONAME, std::vector<uint8_t>(junk.begin(), junk.end()));
    process_options env;
    env.environment = {"LD_LIBRARY_PATH=" + fake};
    const process_result missing = run_process({DVMUX_TOOL, "probe", avi}, env);
    EXPECT_EQ(missing.status(), 1) << missing.err;
    EXPECT_NE(missing.err.find(std::string("in.avi: reading a container file needs FFmpeg's ") +
                               AVUTIL_SONAME),
              std::string::npos)
        << missing.err;
    EXPECT_NE(missing.err.find("(Debian package libavutil"), std::string::npos) << missing.err;
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
    EXPECT_EQ(run_process({DVMUX_TOOL, "probe", clip}, env).status(), 0);

    // The input is never touched, and no temporary file is left.
    const process_result ls = run_process({"ls", "-A", dir});
    EXPECT_EQ(ls.out.find(".dvmux-"), std::string::npos) << ls.out;
}

}  // namespace
