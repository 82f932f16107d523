#include "command_clips.h"

#include <gtest/gtest.h>

#include "tool_harness.h"

namespace reporttest {

using tooltest::result;
using tooltest::sh;
using tooltest::work;

std::string q(const std::string &s) { return "'" + s + "'"; }

std::string ffmpeg_525() {
    static const std::string path = [] {
        const std::string p = work() + "/ffmpeg-525.dv";
        const result r =
            sh("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=48000:d=2 -f lavfi -i "
               "testsrc=s=720x480:r=30000/1001:d=2 -ac 2 -c:a pcm_s16le -c:v dvvideo "
               "-pix_fmt yuv411p -shortest -f dv " +
               q(p));
        EXPECT_EQ(r.status, 0) << r.err;
        return p;
    }();
    return path;
}

std::string libdv_625() {
    static const std::string path = [] {
        const std::string p = work() + "/libdv-625.dv";
        const result r = sh(std::string(LIBDV_WRITE) + " " + q(p) + " 250");
        EXPECT_EQ(r.status, 0) << r.err;
        return p;
    }();
    return path;
}

std::string errors_525() {
    static const std::string path = [] {
        std::vector<uint8_t> b = tooltest::read_file(ffmpeg_525());
        for (size_t f : {10u, 11u, 40u}) {
            for (size_t seq : {1u, 3u, 5u}) {
                for (size_t k : {2u, 5u, 8u}) {
                    const size_t o = f * 120000 + seq * 12000 + (6 + 16 * k) * 80;
                    for (size_t j = 8; j < 80; j += 2) b[o + j] = 0x80, b[o + j + 1] = 0x00;
                }
            }
        }
        const std::string p = work() + "/errors-525.dv";
        tooltest::write_file(p, b);
        return p;
    }();
    return path;
}

}  // namespace reporttest
