// Many threads mux different frames at once from one shared, constant input:
// one 16-bit sample buffer, one settings record per stream type (caller's
// slot map, so the library only reads it) and one video record per stream
// type. Every frame must come out byte for byte as the same call made alone.
// Built with -DDVMUX_SANITIZE=thread, ThreadSanitizer reports any data race
// inside the library (e.g. a table filled at run time).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <latch>
#include <thread>

#include "stream_cases.h"

namespace {

using dvmux_reliability::stream_case;

constexpr unsigned THREADS = 16;
constexpr unsigned FRAMES_PER_THREAD = 60;

struct shared_stream {
    const stream_case *c;
    dvmux_test::call_setup call;
    std::vector<uint8_t> expected;  // the frame after the call made alone
};

// Makes frame `i` of thread `t` differ from every other: one byte of a
// video DIF block (DIF block 7 of sequence 0, which the library never
// touches) carries the pair.
void mark(std::vector<uint8_t> &frame, unsigned t, unsigned i) {
    frame[7 * 80 + 10] = static_cast<uint8_t>(t);
    frame[7 * 80 + 11] = static_cast<uint8_t>(i);
}

TEST(Threads, ManyThreadsShareOneConstantInput) {
    const std::vector<uint8_t> samples = dvmux_reliability::make_samples(7);
    std::vector<shared_stream> streams;
    for (const stream_case &c : dvmux_reliability::stream_cases()) {
        if (c.mode->bits == 12) continue;  // a 12-bit call rewrites the sample buffer
        shared_stream s{&c, dvmux_reliability::make_call(c), {}};
        std::vector<uint8_t> frame = dvmux_reliability::make_frame(c);
        std::vector<uint8_t> own = samples;
        ASSERT_EQ(dvmux_test::mux(frame, own, c.total(), s.call), DVMUX_OK);
        s.expected = std::move(frame);
        streams.push_back(std::move(s));
    }

    std::atomic<unsigned> done{0};
    std::atomic<unsigned> wrong{0};
    std::latch start(THREADS);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < THREADS; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (unsigned i = 0; i < FRAMES_PER_THREAD; ++i) {
                shared_stream &s = streams[(t + i) % streams.size()];
                std::vector<uint8_t> frame = dvmux_reliability::make_frame(*s.c);
                mark(frame, t, i);
                // The shared buffer is only read by 16-bit calls.
                void *input = const_cast<uint8_t *>(samples.data());
                const int32_t code =
                    dv_muxaudio(frame.data(), static_cast<uint32_t>(frame.size()), input,
                                s.c->total(), &s.call.settings, &s.call.video);
                std::vector<uint8_t> want = s.expected;
                mark(want, t, i);
                if (code != DVMUX_OK || frame != want) wrong.fetch_add(1);
                done.fetch_add(1);
            }
        });
    }
    for (std::thread &th : pool) th.join();

    std::printf("%u threads muxed %u frames (%zu stream types)\n", THREADS, done.load(),
                streams.size());
    EXPECT_EQ(done.load(), THREADS * FRAMES_PER_THREAD);
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_EQ(samples, dvmux_reliability::make_samples(7)) << "the shared input changed";
}

}  // namespace
