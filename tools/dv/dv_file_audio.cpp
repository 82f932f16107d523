#include "dv/dv_file_audio.h"

namespace dvtool {

namespace {

// One sentence without its full stop, as the callers print it.
std::string sentence(const std::exception &e) {
    std::string s = e.what();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

bool DvAudioFile::open(const std::string &path, int video_format, std::string &error) {
    try {
        open(std::make_unique<file_frames>(path), video_format);
    } catch (const std::exception &e) {
        error = sentence(e);
        return false;
    }
    return true;
}

void DvAudioFile::open(std::unique_ptr<frame_source> frames, int video_format) {
    frames_ = std::move(frames);
    index_ = 0;
    const dvs_profile &p = frames_->profile();
    video_format_ = video_format ? video_format : p.video_format;
    layout_ = video_format_ == 1 ? PackLayout::iec61834 : PackLayout::smpte;
    buf_.assign(p.frame_size, 0);
}

bool DvAudioFile::next(StreamFrame &out, std::string &error, bool samples) {
    size_t len = 0;
    uint64_t offset = 0;
    int rc;
    try {
        rc = frames_->read(buf_.data(), len, offset);
    } catch (const std::exception &e) {
        error = sentence(e);
        return false;
    }
    if (rc == DVS_END) {
        return false;
    }
    last_len_ = len;
    out.index = index_++;
    out.offset = offset;
    out.status = rc;
    out.problem = rc == DVS_OK ? "" : frames_->last_error();
    ReadOptions options;
    options.layout = layout_;
    options.samples = samples;
    out.audio = read_frame(std::span<const uint8_t>(buf_.data(), len), options);
    if (rc == DVS_BAD) {
        out.audio.findings.push_back({Fault::frame_layout, -1, -1, -1, -1, 0, 0});
    }
    checker_.add(out.audio);
    return true;
}

double DvAudioFile::frame_seconds() const {
    const dvs_profile &p = frames_->profile();
    double s = dvtool::frame_seconds(p.dsf);
    if (video_format_ == 5 && p.dif_channels <= 2) {
        s /= 2;
    }
    return s;
}

}  // namespace dvtool
