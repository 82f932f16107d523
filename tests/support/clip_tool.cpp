// dvmux_test_clip PROFILE [FRAMES]: prints the path of the harness's cached
// FFmpeg-made video-only clip of a profile ("iec25-625" or "iec25_625"),
// FRAMES frames long (default: the harness's full clip), making it first if
// needed. For suites written as scripts, so that they share the clips and
// the cache of the C++ suites.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dv_profiles.h"
#include "fixtures.h"

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: dvmux_test_clip PROFILE [FRAMES]\n");
        return 2;
    }
    const std::string name = argv[1];
    const dvmux_test::dv_profile *profile = nullptr;
    for (const dvmux_test::dv_profile &p : dvmux_test::dv_profiles()) {
        if (name == p.name || name == p.tool_name) profile = &p;
    }
    char *end = nullptr;
    const long frames = argc == 3 ? std::strtol(argv[2], &end, 10) : 0;
    if (profile == nullptr || (argc == 3 && (*end != '\0' || frames < 1 || frames > 100000))) {
        std::fprintf(stderr, "dvmux_test_clip: no profile %s or bad frame count\n", argv[1]);
        return 2;
    }
    const std::string path = argc == 3
                                 ? dvmux_test::video_clip(*profile, static_cast<unsigned>(frames))
                                 : dvmux_test::video_clip(*profile);
    if (path.empty()) return 1;
    std::printf("%s\n", path.c_str());
    return 0;
}
