// dv_muxGetAPIExt and the identification query it hands out.
#include "api/api_query.h"

#include <cstring>

#include "dvmux.h"

namespace dvmux {
namespace {

// Answers identification queries: a caller gets a function pointer from the exported entry point,
// then asks it by id for an integer or one of two fixed texts, which are constants, so no call
// depends on an earlier one.
constexpr char VERSION_TEXT[] = "10.6.20.8969";
constexpr char PLATFORM_ID[] = "ZRPLATFORM_X64";  // stored with its zero byte: 15 bytes

// The version answer copies a length taken from the public header, so a text of another length
// must stop the build: 13 bytes with the zero, 12 sent.
static_assert(sizeof VERSION_TEXT - 1 == DVMUX_QUERY_VERSION_SIZE, "version text is 12 bytes");
static_assert(sizeof PLATFORM_ID == 15, "platform identifier is 14 bytes and a zero");

}  // namespace

// Copies the platform identifier with its zero byte; 1 (nothing written)
// when size is below 15.
int32_t copy_platform_id(char *buffer, uint32_t size) {
    // sizeof counts the zero byte, so a size of 14 is refused.
    if (size < sizeof PLATFORM_ID) {
        return 1;
    }
    std::memcpy(buffer, PLATFORM_ID, sizeof PLATFORM_ID);
    return 0;
}

int32_t dv_mux_api_query(int32_t id, void *out) {
    if (out == nullptr) {
        return 1;
    }
    switch (id) {
        case DVMUX_QUERY_INTERFACE: {
            const int32_t one = 1;
            // memcpy lets out have any alignment.
            std::memcpy(out, &one, sizeof one);
            return 0;
        }
        case DVMUX_QUERY_VERSION:
            std::memcpy(out, VERSION_TEXT, DVMUX_QUERY_VERSION_SIZE);
            return 0;
        case DVMUX_QUERY_PLATFORM: {
            char scratch[64] = {};
            if (copy_platform_id(scratch, sizeof scratch) != 0) {
                return 1;
            }
            // strlen drops the zero byte: 15 bytes enter scratch, 14 reach out.
            const size_t length = std::strlen(scratch);
            if (length == 0) {
                return 1;
            }
            std::memcpy(out, scratch, length);
            return 0;
        }
        default:
            return 1;
    }
}

}  // namespace dvmux

extern "C" DVMUX_API dv_mux_api_query_fn dv_muxGetAPIExt(int32_t selector) {
    return selector == 1 ? &dvmux::dv_mux_api_query : nullptr;
}
