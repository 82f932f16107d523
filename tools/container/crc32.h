// CRC-32 of IEEE 802.3 (the polynomial 0x04C11DB7, bits reflected, the
// register preset to all ones and inverted at the end), as Matroska's CRC-32
// elements hold it and zlib's crc32() computes it: on x86-64 processors with
// carry-less multiplication (PCLMULQDQ) by folding 64 bytes at a time,
// several times faster than zlib; elsewhere, and for the last few bytes,
// through zlib.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dvtool {

// The CRC-32 of `crc`'s message followed by the n bytes at data; 0 is the
// CRC-32 of no bytes. Chains as zlib's crc32() does.
uint32_t crc32_update(uint32_t crc, const uint8_t *data, size_t n);

}  // namespace dvtool
