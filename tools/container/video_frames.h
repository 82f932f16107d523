// The video a command reads: a raw DV stream, recognised by its first DIF
// block being a header block, goes through the DV stream reader; any other
// file is opened as a container through libavformat.
#pragma once

#include <memory>
#include <string>

#include "container/container_file.h"
#include "dv/dv_file_audio.h"
#include "dv/frame_source.h"

namespace dvtool {

// A frame_source over the DV track of a container file.
class container_frames final : public frame_source {
  public:
    container_frames(const std::string &path, bool locate) : file_(path, locate) {}
    const dvs_profile &profile() const override { return file_.profile(); }
    int read(uint8_t *buf, size_t &len, uint64_t &offset) override {
        return file_.read(buf, len, offset);
    }
    uint64_t frame_count_hint() const override { return file_.frame_count_hint(); }
    std::string last_error() const override { return file_.last_error(); }
    std::vector<uint8_t> first_frame() const override { return file_.first_frame(); }
    container_file &file() { return file_; }

  private:
    container_file file_;
};

// True for standard input ("-") and for a file that starts with a DIF
// header block, or that cannot be read (the stream reader then says why).
// It opens and closes the file: not for a file this process holds a lock on.
bool is_raw_dv(const std::string &path);

// Opens path as raw DV or as a container; with locate, a container's frames
// and PCM chunks are found in the file for container_rewrite. Throws
// tool_error.
std::unique_ptr<frame_source> open_video(const std::string &path, bool locate);

// DvAudioFile::open() over open_video(): false with one sentence (without
// its full stop) in error.
bool open_dv_audio(DvAudioFile &file, const std::string &path, int video_format,
                   std::string &error);

// The container behind frames, or nullptr for raw DV.
container_file *container_of(frame_source &frames);

}  // namespace dvtool
