#include "container/video_frames.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cli/cli.h"
#include "dv/profiles.h"

namespace dvtool {

bool is_raw_dv(const std::string &path) {
    if (path == "-") return true;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    uint8_t head[kDifBlockBytes];
    ssize_t n;
    do {
        n = pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return true;
    dvs_profile p;
    return dvs_examine(head, static_cast<size_t>(n), &p) == DVS_OK;
}

std::unique_ptr<frame_source> open_video(const std::string &path, bool locate) {
    // The raw reader first, keeping the file open: an edit in place holds a
    // lock on it that closing any descriptor of the file would drop.
    if (std::unique_ptr<file_frames> raw = file_frames::open_if_dv(path)) return raw;
    return std::make_unique<container_frames>(path, locate);
}

bool open_dv_audio(DvAudioFile &file, const std::string &path, int video_format,
                   std::string &error) {
    try {
        file.open(open_video(path, false), video_format);
        // A format given that the frames cannot be is refused; the detected
        // one is reported as found.
        if (const std::string misfit =
                video_format ? format_misfit(file.profile(), video_format, true) : std::string();
            !misfit.empty()) {
            error = input_name(path) + ": " + misfit;
            return false;
        }
    } catch (const std::exception &e) {
        error = e.what();
        if (!error.empty() && error.back() == '.') error.pop_back();
        return false;
    }
    return true;
}

container_file *container_of(frame_source &frames) {
    auto *c = dynamic_cast<container_frames *>(&frames);
    return c ? &c->file() : nullptr;
}

}  // namespace dvtool
