// extract's handling of error-code samples, frame by frame with one frame of
// delay: runs inside a frame and across frames, runs too long to bridge,
// runs at the ends, and the keep and mute modes.
#include <gtest/gtest.h>

#include <vector>

#include "dv/error_conceal.h"

namespace {

using dvtool::ErrorConcealer;
using dvtool::ErrorHandling;

constexpr int16_t X = -32768;  // the 16-bit error code

// Feeds mono frames through a concealer and returns what comes out, frame
// by frame, with the per-frame concealed and muted counts.
struct Out {
    std::vector<std::vector<int16_t>> frames;
    std::vector<uint32_t> concealed, muted;
};
Out run(ErrorHandling mode, uint32_t max_gap, std::vector<std::vector<int16_t>> in) {
    ErrorConcealer c(mode, {X}, max_gap);
    Out o;
    std::vector<int16_t> f;
    auto take = [&] {
        o.frames.push_back(f);
        o.concealed.push_back(c.concealed());
        o.muted.push_back(c.muted());
    };
    for (auto &frame : in) {
        if (c.push(std::move(frame), f)) take();
    }
    if (c.flush(f)) take();
    return o;
}

TEST(Conceal, Cases) {
    using F = std::vector<std::vector<int16_t>>;
    struct Case {
        const char *name;
        ErrorHandling mode;
        uint32_t max_gap;
        F in, want;
    } cases[] = {
        {"inside a frame",
         ErrorHandling::conceal,
         10,
         {{0, 100, X, X, X, 500, 0}},
         {{0, 100, 200, 300, 400, 500, 0}}},
        {"across two frames",
         ErrorHandling::conceal,
         10,
         {{0, 100, X, X}, {X, 500, 600}},
         {{0, 100, 200, 300}, {400, 500, 600}}},
        {"a run past the next frame: muted throughout",
         ErrorHandling::conceal,
         10,
         {{100, X}, {X, X}, {X, 600}},
         {{100, 0}, {0, 0}, {0, 600}}},
        {"longer than max_gap: muted",
         ErrorHandling::conceal,
         2,
         {{100, X, X, X, 500}},
         {{100, 0, 0, 0, 500}}},
        {"at the start: the first good sample held",
         ErrorHandling::conceal,
         10,
         {{X, X, 7, 8}},
         {{7, 7, 7, 8}}},
        {"at the end: the last good sample held",
         ErrorHandling::conceal,
         10,
         {{1, 2}, {3, X}},
         {{1, 2}, {3, 3}}},
        {"nothing good at all: muted", ErrorHandling::conceal, 10, {{X, X}}, {{0, 0}}},
        {"keep", ErrorHandling::keep, 10, {{1, X, 3}}, {{1, X, 3}}},
        {"mute", ErrorHandling::mute, 10, {{1, X, 3}}, {{1, 0, 3}}},
    };
    for (const Case &c : cases) {
        const Out o = run(c.mode, c.max_gap, c.in);
        EXPECT_EQ(o.frames, c.want) << c.name;
    }
}

// The counts per frame, for the summary's frame ranges; two channels are
// concealed apart.
TEST(Conceal, CountsAndChannels) {
    const Out o = run(ErrorHandling::conceal, 2, {{0, X, 2}, {X, X, X, 9}});
    EXPECT_EQ(o.concealed, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(o.muted, (std::vector<uint32_t>{0, 3}));

    ErrorConcealer c(ErrorHandling::conceal, {X, -32705}, 10);
    std::vector<int16_t> f;
    EXPECT_FALSE(c.push({10, -32705, X, 0, 30, 40}, f));
    ASSERT_TRUE(c.flush(f));
    EXPECT_EQ(f, (std::vector<int16_t>{10, 0, 20, 0, 30, 40}));
    EXPECT_EQ(c.concealed(), 2u);
}

}  // namespace
