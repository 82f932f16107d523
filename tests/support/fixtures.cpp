#include "fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "decoders.h"
#include "files.h"
#include "process.h"

namespace dvmux_test {

std::string video_clip(const dv_profile &p) {
    return video_clip(p, CLIP_PERIODS * p.frames_per_period);
}

std::string short_clip(const dv_profile &p) {
    return video_clip(p, (p.dif_channels == 4 ? 4 : 6) * p.frames_per_period);
}

std::string video_clip(const dv_profile &p, unsigned frames) {
    // One folder per length; the file is named after the profile, as the
    // command's messages show it.
    const std::string dir =
        std::string(DVMUX_TEST_FIXTURE_DIR) + "/" + std::to_string(frames) + "-frames";
    const std::string path = dir + "/" + p.tool_name + ".dv";
    const auto complete = [&] {
        std::error_code ec;
        return std::filesystem::file_size(path, ec) == frames * frame_bytes(p);
    };
    if (complete()) return path;

    // Test processes run in parallel: one makes the clip while the others
    // wait on the lock, then find it made.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    const int lock = open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    if (!complete()) {
        const std::string part = path + ".part-" + std::to_string(getpid());
        // Two encoder threads, as on any machine with more than one core:
        // FFmpeg 5.1's dvvideo encoder numbers the DIF channels of every
        // 720-line frame 0 and 1 then, but 0, 1 and 2, 3 in alternate frames
        // with a single thread.
        const process_result r =
            run_process({ffmpeg_command(),
                         "-nostdin",
                         "-hide_banner",
                         "-loglevel",
                         "error",
                         "-y",
                         "-f",
                         "lavfi",
                         "-i",
                         std::string("testsrc=size=") + p.encoder_size + ":rate=" + p.encoder_rate,
                         "-frames:v",
                         std::to_string(frames),
                         "-pix_fmt",
                         p.encoder_pix_fmt,
                         "-c:v",
                         "dvvideo",
                         "-threads",
                         "2",
                         "-f",
                         "dv",
                         part});
        if (r.status() == 0) {
            std::filesystem::rename(part, path, ignored);
        } else {
            std::filesystem::remove(part, ignored);
            ADD_FAILURE() << "FFmpeg could not make the " << p.name << " clip: " << r.err;
        }
    }
    if (lock >= 0) close(lock);
    if (!complete()) {
        ADD_FAILURE() << path << " does not hold " << frames << " frames of " << frame_bytes(p)
                      << " bytes";
        return "";
    }
    return path;
}

std::vector<uint8_t> video_frames(const dv_profile &p, unsigned frames) {
    const std::string path = video_clip(p);
    if (path.empty()) return {};
    const std::vector<uint8_t> clip = read_file(path);
    const std::size_t size = frame_bytes(p);
    const std::size_t held = clip.size() / size;
    if (held == 0) return {};
    std::vector<uint8_t> out;
    out.reserve(frames * size);
    for (unsigned i = 0; i < frames; ++i) {
        const auto at = static_cast<std::ptrdiff_t>((i % held) * size);
        out.insert(out.end(), clip.begin() + at,
                   clip.begin() + at + static_cast<std::ptrdiff_t>(size));
    }
    return out;
}

}  // namespace dvmux_test
