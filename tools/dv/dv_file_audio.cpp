#include "dv/dv_file_audio.h"

namespace dvtool {

DvAudioFile::~DvAudioFile() {
    if (open_) {
        dvs_close(&reader_);
    }
}

bool DvAudioFile::open(const std::string &path, int video_format, std::string &error) {
    const int rc = dvs_open(&reader_, path.c_str());
    if (rc != DVS_OK) {
        error = reader_.error;
        return false;
    }
    open_ = true;
    video_format_ = video_format ? video_format : reader_.profile.video_format;
    layout_ = video_format_ == 1 ? PackLayout::iec61834 : PackLayout::smpte;
    buf_.assign(reader_.profile.frame_size, 0);
    return true;
}

bool DvAudioFile::next(StreamFrame &out, std::string &error, bool samples) {
    const int rc = dvs_read(&reader_, buf_.data());
    if (rc == DVS_END) {
        return false;
    }
    if (rc == DVS_IO) {
        error = reader_.error;
        return false;
    }
    out.index = reader_.frame_index;
    out.offset = reader_.offset;
    out.status = rc;
    out.problem = rc == DVS_OK ? "" : reader_.error;
    ReadOptions options;
    options.layout = layout_;
    options.samples = samples;
    out.audio = read_frame(std::span<const uint8_t>(buf_.data(), reader_.last_len), options);
    if (rc == DVS_BAD) {
        out.audio.findings.push_back({Fault::frame_layout, -1, -1, -1, -1, 0, 0});
    }
    checker_.add(out.audio);
    return true;
}

double DvAudioFile::frame_seconds() const {
    const dvs_profile &p = reader_.profile;
    double s = dvtool::frame_seconds(p.dsf);
    if (video_format_ == 5 && p.dif_channels <= 2) {
        s /= 2;
    }
    return s;
}

}  // namespace dvtool
