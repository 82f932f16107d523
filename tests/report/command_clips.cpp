/*
 * Builds DV clips on disk and hands their paths to the tests. Each clip function passes
 * shared_clip a name and a maker, which runs only when that name is not yet in the suite's folder.
 * errors_525 starts from the bytes of ffmpeg_525, so asking for it first can create both.
 */
#include "command_clips.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "files.h"
#include "tool_harness.h"

namespace reporttest {

using tooltest::result;
using tooltest::sh;

// Nothing inside s is escaped, so s must not contain a single quote.
std::string q(const std::string &s) { return "'" + s + "'"; }

namespace {

// A clip kept for every test of the suite: made once under a temporary name
// and renamed into place, so that tests running at the same time share it.
std::string shared_clip(const std::string &name,
                        const std::function<void(const std::string &)> &make) {
    const std::string path = dvmux_test::suite_dir("report-clips") + "/" + name;
    if (tooltest::exists(path)) return path;
    // The process id keeps two test processes from writing the same temporary file.
    const std::string tmp = path + "." + std::to_string(getpid());
    make(tmp);
    EXPECT_EQ(std::rename(tmp.c_str(), path.c_str()), 0) << path;
    return path;
}

}  // namespace

std::string ffmpeg_525() {
    return shared_clip("ffmpeg-525.dv", [](const std::string &p) {
        const result r =
            sh("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=48000:d=2 -f lavfi -i "
               "testsrc=s=720x480:r=30000/1001:d=2 -ac 2 -c:a pcm_s16le -c:v dvvideo "
               "-pix_fmt yuv411p -shortest -f dv " +
               q(p));
        EXPECT_EQ(r.status, 0) << r.err;
    });
}

std::string libdv_625() {
    return shared_clip("libdv-625.dv", [](const std::string &p) {
        const result r = sh(std::string(LIBDV_WRITE) + " " + q(p) + " 250");
        EXPECT_EQ(r.status, 0) << r.err;
    });
}

std::string errors_525() {
    return shared_clip("errors-525.dv", [](const std::string &p) {
        std::vector<uint8_t> b = tooltest::read_file(ffmpeg_525());
        for (size_t f : {10u, 11u, 40u}) {
            for (size_t seq : {1u, 3u, 5u}) {
                for (size_t k : {2u, 5u, 8u}) {
                    // Frame 10, sequence 1, block 2 gives 1200000 + 12000 + 38 * 80 = 1215040.
                    const size_t o = f * 120000 + seq * 12000 + (6 + 16 * k) * 80;
                    // Skips the 8 bytes before the audio data, then sets 36 big-endian pairs, 972
                    // over the 27 blocks; 525/60 frames have more slots than samples, so fewer
                    // count.
                    for (size_t j = 8; j < 80; j += 2) b[o + j] = 0x80, b[o + j + 1] = 0x00;
                }
            }
        }
        tooltest::write_file(p, b);
    });
}

}  // namespace reporttest
