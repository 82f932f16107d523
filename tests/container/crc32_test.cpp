// The CRC-32 of Matroska's CRC-32 elements against zlib's crc32(), which
// it must equal for every length, alignment and way of cutting the bytes
// into pieces, on the folding path and on the bytes it leaves to zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "container/crc32.h"

namespace {

uint32_t zlib_crc(uint32_t crc, const uint8_t *data, size_t n) {
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
}

std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t &b : out) b = static_cast<uint8_t>(random());
    return out;
}

TEST(Crc32, TheCheckValue) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(dvtool::crc32_update(0, digits, sizeof digits), 0xCBF43926u);
    EXPECT_EQ(dvtool::crc32_update(0, nullptr, 0), 0u);
}

// Every length up to 600 bytes (below, at and past the 64 bytes folding
// needs, each remainder of 16), at each of 16 alignments, from a CRC
// carried in; all zeros and all ones, where a wrong constant still shows.
TEST(Crc32, EqualsZlibForEveryLengthAndAlignment) {
    const std::vector<uint8_t> bytes = random_bytes(600 + 16, 1);
    for (const int fill : {0x00, 0xFF}) {
        const std::vector<uint8_t> flat(600, static_cast<uint8_t>(fill));
        for (size_t n = 0; n <= flat.size(); ++n)
            ASSERT_EQ(dvtool::crc32_update(0, flat.data(), n), zlib_crc(0, flat.data(), n))
                << n << " bytes of " << fill;
    }
    for (size_t at = 0; at < 16; ++at)
        for (size_t n = 0; n + at <= bytes.size(); ++n)
            for (const uint32_t from : {0u, 0x12345678u, 0xFFFFFFFFu})
                ASSERT_EQ(dvtool::crc32_update(from, bytes.data() + at, n),
                          zlib_crc(from, bytes.data() + at, n))
                    << n << " bytes at " << at << " from " << from;
}

// Eight megabytes in one call, and in pieces of random sizes chained.
TEST(Crc32, ChainsOverPiecesAsInOneCall) {
    const std::vector<uint8_t> bytes = random_bytes(8 << 20, 2);
    const uint32_t whole = zlib_crc(0, bytes.data(), bytes.size());
    EXPECT_EQ(dvtool::crc32_update(0, bytes.data(), bytes.size()), whole);
    std::mt19937 random(3);
    uint32_t crc = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min<size_t>(bytes.size() - at, random() % 200000);
        crc = dvtool::crc32_update(crc, bytes.data() + at, n);
        at += n;
    }
    EXPECT_EQ(crc, whole);
}

}  // namespace
