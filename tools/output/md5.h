// MD5 (RFC 1321), for checksums of the PCM that extract writes: the same
// digests FFmpeg's md5 and framemd5 muxers give for the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dvtool {

class Md5 {
  public:
    Md5() { reset(); }
    void reset();
    void update(const void *data, size_t len);
    // The digest of everything updated since the last reset, as 32
    // lowercase hex digits; resets.
    std::string hex();

  private:
    void block(const uint8_t *p);
    uint32_t state_[4];
    uint64_t bytes_;
    uint8_t buf_[64];
    size_t used_;
};

}  // namespace dvtool
