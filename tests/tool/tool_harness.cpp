#include "tool_harness.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "dv_profiles.h"
#include "fixtures.h"
#include "process.h"

namespace tooltest {

std::string fixture(const std::string &profile) {
    return dvmux_test::short_clip(dvmux_test::dv_profile_named(profile));
}

std::string work() {
    static const std::string dir = [] {
        const std::string d = dvmux_test::suite_dir("tool") + "/" + std::to_string(getpid());
        std::error_code ignored;
        std::filesystem::remove_all(d, ignored);
        std::filesystem::create_directories(d, ignored);
        // Each test runs in a process of its own and may leave hundreds of
        // MB of DV here: remove them when the process ends, unless a test
        // failed and its files are worth a look.
        // The handler runs after the string's destructor: it keeps its own
        // copy, which is never freed.
        static const std::string *const doomed = new std::string(d);
        std::atexit([] {
            if (!::testing::UnitTest::GetInstance()->Failed()) {
                std::error_code e;
                std::filesystem::remove_all(*doomed, e);
            }
        });
        return d;
    }();
    return dir;
}

std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

result sh(const std::string &command) {
    const dvmux_test::process_result p = dvmux_test::run_process({"/bin/sh", "-c", command});
    return {p.status(), p.out, p.err};
}

result dvmux(const std::string &args) { return sh(std::string("'") + DVMUX_TOOL + "' " + args); }

int16_t test_sample(unsigned channel, uint64_t t) {
    uint64_t x = (t + 1) * 0x9E3779B97F4A7C15ull ^ (channel + 1) * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    const int16_t v = static_cast<int16_t>(x & 0xFFFF);
    return v == -32768 ? int16_t{-32767} : v;
}

std::vector<int16_t> test_audio(unsigned channels, uint64_t frames) {
    std::vector<int16_t> v(channels * frames);
    for (uint64_t t = 0; t < frames; ++t)
        for (unsigned c = 0; c < channels; ++c) v[t * channels + c] = test_sample(c, t);
    return v;
}

std::vector<std::string> ffprobe_audio(const std::string &path) {
    std::vector<std::string> v;
    for (const dvmux_test::stream_info &s : dvmux_test::ffprobe_audio(path))
        v.push_back(std::to_string(s.sample_rate) + "," + std::to_string(s.channels));
    return v;
}

void make_long_clip(const std::string &profile, unsigned frames, const std::string &path) {
    write_file(path, dvmux_test::video_frames(dvmux_test::dv_profile_named(profile), frames));
}

}  // namespace tooltest
