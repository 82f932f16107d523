// The extension query: dv_muxGetAPIExt and the query function it returns.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dvmux.h"

namespace {

// Gets the query function by selector, then puts ids to it: selector 1 yields a function, and the
// other selectors tried yield null. The later tests fetch the function first and stop if it is
// null, since they call through it. A buffer filled with AA shows which bytes a query wrote: ids
// 3, 4 and 5 return 0 and fill 4, 12 and 14 bytes, while refused queries return 1 and leave the AA
// in place.
TEST(ApiQuery, SelectorOneOnly) {
    EXPECT_NE(dv_muxGetAPIExt(1), nullptr);
    for (const int32_t selector : {0, 2, -1, 3, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(dv_muxGetAPIExt(selector), nullptr) << selector;
    }
}

// Each answer is written without a terminating zero: the bytes after it
// keep their values.
TEST(ApiQuery, AnswersAndUntouchedBytes) {
    const dv_mux_api_query_fn query = dv_muxGetAPIExt(1);
    ASSERT_NE(query, nullptr);
    struct answer {
        int32_t id;
        std::vector<uint8_t> bytes;
    };
    const int32_t one = 1;
    std::vector<uint8_t> one_bytes(4);
    std::memcpy(one_bytes.data(), &one, 4);  // the platform's byte order
    const answer answers[] = {
        {3, one_bytes},
        {4, {'1', '0', '.', '6', '.', '2', '0', '.', '8', '9', '6', '9'}},
        {5, {'Z', 'R', 'P', 'L', 'A', 'T', 'F', 'O', 'R', 'M', '_', 'X', '6', '4'}},
    };
    for (const answer &a : answers) {
        // The longest answer has 14 bytes, so at least two AA bytes follow each one to show a
        // write past its end.
        uint8_t buf[16];
        std::memset(buf, 0xAA, sizeof buf);
        ASSERT_EQ(query(a.id, buf), 0) << a.id;
        for (std::size_t i = 0; i < sizeof buf; ++i) {
            EXPECT_EQ(buf[i], i < a.bytes.size() ? a.bytes[i] : 0xAA)
                << "id " << a.id << " byte " << i;
        }
    }
    EXPECT_EQ(DVMUX_QUERY_INTERFACE_SIZE, 4);
    EXPECT_EQ(DVMUX_QUERY_VERSION_SIZE, 12);
    EXPECT_EQ(DVMUX_QUERY_PLATFORM_SIZE, 14);
    const uint8_t little_endian_one[4] = {1, 0, 0, 0};
    if (std::memcmp(one_bytes.data(), little_endian_one, 4) == 0) {
        uint8_t buf[4] = {};
        ASSERT_EQ(query(3, buf), 0);
        EXPECT_EQ(std::memcmp(buf, little_endian_one, 4), 0);
    }
}

TEST(ApiQuery, RefusedQueriesWriteNothing) {
    const dv_mux_api_query_fn query = dv_muxGetAPIExt(1);
    ASSERT_NE(query, nullptr);
    // A null buffer is refused whatever the id: 3, 4 and 5 are answered when there is a buffer, 0
    // is not.
    for (const int32_t id : {3, 4, 5, 0}) {
        EXPECT_EQ(query(id, nullptr), 1) << id;
    }
    for (const int32_t id : {0, 1, 2, 6, -1, -3, 100, INT32_MIN}) {
        uint8_t buf[16];
        std::memset(buf, 0xAA, sizeof buf);
        EXPECT_EQ(query(id, buf), 1) << id;
        for (const uint8_t b : buf) {
            EXPECT_EQ(b, 0xAA) << id;
        }
    }
}

}  // namespace
