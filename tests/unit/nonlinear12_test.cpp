// The 16-bit to 12-bit nonlinear code of every input against an
// independent formulation, and its properties.
#include <gtest/gtest.h>

#include "audio/nonlinear12.h"
#include "nonlinear12_reference.h"

namespace dvmux_test {
namespace {

// Takes an int so that loops can count past 32767 and end; an int16_t counter would wrap. Callers
// keep x within -32768..32767, where the cast preserves the value.
int code_of(int x) { return dvmux::to_nonlinear12(static_cast<int16_t>(x)); }

TEST(ToNonlinear12, EveryInputMatchesReference) {
    for (int x = -32768; x <= 32767; ++x) {
        // ASSERT stops at the first mismatch, so a broken conversion reports one input rather than
        // up to 65536.
        ASSERT_EQ(code_of(x), reference_code(x)) << "x " << x;
    }
}

TEST(ToNonlinear12, TableOfCodes) {
    // Pairs of input and code, worked out by hand as -515: -x - 1 = 514 has bit width 10, so m = 1
    // and floor(-514 / 2) - 256 - 1 = -514, the code -514 also gets.
    const int cases[][2] = {
        {32767, 2047},   {16384, 1792},   {16383, 1791},   {8192, 1536},    {4096, 1280},
        {2048, 1024},    {1025, 768},     {1024, 768},     {1023, 767},     {513, 512},
        {512, 512},      {511, 511},      {0, 0},          {-1, -1},        {-512, -512},
        {-513, -513},    {-514, -514},    {-515, -514},    {-516, -515},    {-517, -515},
        {-1023, -768},   {-1024, -769},   {-1025, -769},   {-16384, -1793}, {-16385, -1793},
        {-32577, -2046}, {-32578, -2047}, {-32641, -2047}, {-32642, -2047}, {-32706, -2047},
        {-32768, -2047},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(code_of(c[0]), c[1]) << "x " << c[0];
    }
}

TEST(ToNonlinear12, Properties) {
    // Seeds the comparison, so the loop starts one higher; the range of this first code is covered
    // by the clamp loop below.
    int previous = code_of(-32768);
    for (int x = -32767; x <= 32767; ++x) {
        const int y = code_of(x);
        ASSERT_GE(y, previous) << "not monotonic at " << x;
        ASSERT_GE(y, -2047) << x;  // never the error code -2048
        ASSERT_LE(y, 2047) << x;
        previous = y;
    }
    // Negative segment boundaries share a code; positive ones do not.
    const int shared[][3] = {{-1024, -1025, -769},
                             {-2048, -2049, -1025},
                             {-4096, -4097, -1281},
                             {-8192, -8193, -1537},
                             {-16384, -16385, -1793}};
    // For -1024, m = 1 gives -512 - 256 - 1 = -769; for -1025, m = 2 gives -256 - 512 - 1, the
    // same.
    for (const auto &s : shared) {
        EXPECT_EQ(code_of(s[0]), s[2]);
        EXPECT_EQ(code_of(s[1]), s[2]);
    }
    for (const int boundary : {1024, 2048, 4096, 8192, 16384}) {
        // 1023 gives 511 + 256 = 767 and 1024 gives 256 + 512 = 768, so no code is skipped or
        // repeated.
        EXPECT_EQ(code_of(boundary - 1) + 1, code_of(boundary)) << boundary;
    }
    // The clamped inputs.
    for (int x = -32768; x <= -32642; ++x) {
        // From -32642 down the formula gives -2048 or, unclamped, would reach the error code.
        ASSERT_EQ(code_of(x), -2047) << x;
    }
}

}  // namespace
}  // namespace dvmux_test
