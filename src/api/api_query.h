// The identification query handed out by dv_muxGetAPIExt.
#pragma once

#include <cstdint>

namespace dvmux {

// Writes the answer for id 3 (the integer 1), 4 (version text, 12 bytes) or
// 5 (platform identifier, 14 bytes) into out without a terminating zero;
// returns 0, or 1 and writes nothing for a null out or any other id.
int32_t dv_mux_api_query(int32_t id, void *out);

// Copies the platform identifier and its zero byte (15 bytes) into buffer;
// returns 0, or 1 without writing when size is below 15.
int32_t copy_platform_id(char *buffer, uint32_t size);

}  // namespace dvmux
