// The public headers on their own in a C++ translation unit with every
// warning on and warnings as errors.
#include "dvmux.h"
#include "dvmux_codes.h"

int main() {
    const dv_mux_api_query_fn query = dv_muxGetAPIExt(DVMUX_QUERY_INTERFACE - 2);
    // Starts at 0, so the 1 tested below can only have been written by the query.
    int32_t answer = 0;
    if (query == nullptr || query(DVMUX_QUERY_INTERFACE, &answer) != 0 || answer != 1) {
        // The exit status tells which group failed: 1 for the query, 2 for the code table.
        return 1;
    }
    const dvmux_code_info *info = dvmux_code_lookup(DVMUX_ERR_STRIDE);
    // A null lookup ends the test before info is read. Code 1 must have no entry.
    if (info == nullptr || info->code != DVMUX_ERR_STRIDE || dvmux_code_at(0)->code != DVMUX_OK ||
        dvmux_code_lookup(1) != nullptr) {
        return 2;
    }
    // Checked while compiling, so a renumbered code stops the build.
    static_assert(DVMUX_OK == 0 && DVMUX_ERR_SHORT_BUFFER == 2 && DVMUX_ERR_CHANNEL_ORDER == 3,
                  "walk codes");
    static_assert(DVMUX_ERR_SAMPLE_COUNT == 8 && DVMUX_ERR_FORMAT == 9 &&
                      DVMUX_ERR_DIF_CHANNEL == 10 && DVMUX_ERR_SLOT_COUNT == 11 &&
                      DVMUX_ERR_CHANNELS == 12 && DVMUX_ERR_SAMPLE_RATE == 13 &&
                      DVMUX_ERR_BITS == 14 && DVMUX_ERR_SLOT_MAP == 15 &&
                      DVMUX_ERR_LOCK_MODE == 16 && DVMUX_ERR_STRIDE == 17,
                  "parameter codes");
    return 0;
}
