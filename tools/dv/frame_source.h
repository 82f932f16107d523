// Where DV frames come from, for the frame loop and for the audio reader of
// probe and extract: a raw DV stream through the stream reader here, or a
// container file through tools/container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dv/dv_stream.h"

namespace dvtool {

// read() fills buf (at least profile().frame_size bytes) and returns a
// DVS_* code as dvs_read() does, with the frame's length and byte offset in
// the file; it throws tool_error on an I/O error.
class frame_source {
  public:
    virtual ~frame_source() = default;
    virtual const dvs_profile &profile() const = 0;
    virtual int read(uint8_t *buf, size_t &len, uint64_t &offset) = 0;
    virtual uint64_t frame_count_hint() const = 0;
    virtual std::string last_error() const = 0;  // the sentence for DVS_BAD / DVS_TRUNCATED
    // The bytes of the first frame, before any read(); empty when the
    // source cannot show them ahead (then `mux --keep` is refused).
    virtual std::vector<uint8_t> first_frame() const { return {}; }
};

// A frame_source over a dvs_reader: a raw DV file, or standard input ("-").
class file_frames final : public frame_source {
  public:
    explicit file_frames(const std::string &path);  // throws tool_error
    // The same, but nullptr when path is a regular file, not empty, whose
    // first bytes are no DIF header block, so that it can be read otherwise.
    static std::unique_ptr<file_frames> open_if_dv(const std::string &path);
    ~file_frames() override;
    const dvs_profile &profile() const override { return r_.profile; }
    int read(uint8_t *buf, size_t &len, uint64_t &offset) override;
    uint64_t frame_count_hint() const override { return dvs_frame_count_hint(&r_); }
    std::string last_error() const override { return r_.error; }
    std::vector<uint8_t> first_frame() const override;

  private:
    file_frames() = default;
    void check(int rc) const;  // throws the reader's sentence unless rc is DVS_OK
    dvs_reader r_;
};

}  // namespace dvtool
