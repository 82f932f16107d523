// The mux call allocates nothing: malloc, calloc, realloc, free, the
// aligned allocators and every operator new and delete of this program are
// replaced by counting versions that forward to the C library, and the count
// is taken around each call.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "stream_cases.h"

extern "C" {
// These glibc entry points bypass the replaced names. Forwarding to plain malloc or free from the
// functions below would call the replacements again and recurse without end.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
// Both atomics are constant-initialised, so allocator calls made before main, during start-up,
// already find valid values and go uncounted.
std::atomic<bool> counting{false};
std::atomic<long> calls{0};
// Runs inside every replacement, so it must never allocate itself. The count is process-wide:
// calls from any thread are added while the flag is set.
void note() {
    if (counting.load(std::memory_order_relaxed)) calls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void *malloc(size_t n) {
    note();
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t m) {
    note();
    return __libc_calloc(n, m);
}
void *realloc(void *p, size_t n) {
    note();
    return __libc_realloc(p, n);
}
// Counted even when p is null, so a free that releases nothing still shows up in the total.
void free(void *p) {
    note();
    __libc_free(p);
}
void *aligned_alloc(size_t a, size_t n) {
    note();
    return __libc_memalign(a, n);
}
void *memalign(size_t a, size_t n) {
    note();
    return __libc_memalign(a, n);
}
int posix_memalign(void **out, size_t a, size_t n) {
    note();
    *out = __libc_memalign(a, n);
    return *out ? 0 : 12;  // ENOMEM
}
}

// Goes straight to __libc_malloc rather than malloc, so one new counts once. A zero size becomes 1
// because new must return a non-null pointer, while malloc(0) may return null and would look like
// a failure.
void *operator new(std::size_t n) {
    note();
    if (void *p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Delegates without its own note(), which would count one array allocation twice.
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    note();
    return __libc_malloc(n ? n : 1);
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void *operator new(std::size_t n, std::align_val_t a) {
    note();
    if (void *p = __libc_memalign(static_cast<size_t>(a), n ? n : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
// Every other delete form ends here. Size and alignment can be dropped because __libc_free needs
// only the pointer, for memalign blocks too.
void operator delete(void *p) noexcept {
    note();
    __libc_free(p);
}
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete(p); }
void operator delete(void *p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { operator delete(p); }

namespace {

using dvmux_reliability::stream_case;

// Counts the allocator calls made while fn runs.
template <typename Fn>
long allocations_during(Fn fn) {
    // Reset before the flag goes up, and read after it goes down, so only what fn does is counted.
    calls.store(0);
    counting.store(true);
    fn();
    counting.store(false);
    return calls.load();
}

TEST(NoAllocation, CounterSeesAllocations) {
    // The replacement is in effect: a vector's buffer is counted.
    const long n = allocations_during([] {
        // Local to the lambda, so its destructor's delete also falls inside the counted window.
        std::vector<int> v(100);
        ASSERT_EQ(v.size(), 100u);
    });
    EXPECT_GE(n, 2);  // new and delete
}

class NoAllocationPerStream : public ::testing::TestWithParam<stream_case> {};

TEST_P(NoAllocationPerStream, SuccessfulAndRefusedCalls) {
    const stream_case &c = GetParam();
    // All buffers are built before counting starts, and the calls below reuse them.
    std::vector<uint8_t> frame = dvmux_reliability::make_frame(c);
    std::vector<uint8_t> samples = dvmux_reliability::make_samples();
    dvmux_test::call_setup call = dvmux_reliability::make_call(c);
    dv_mux_settings &s = call.settings;
    s.auto_slot_map = 1;  // the fill runs inside the counted call too
    const dv_video_settings &v = call.video;
    const auto len = static_cast<uint32_t>(frame.size());
    const uint32_t total = c.total();

    // Captured by reference and checked after each window, which keeps gtest's own allocations out
    // of the count.
    int32_t code = -1;
    EXPECT_EQ(allocations_during(
                  [&] { code = dv_muxaudio(frame.data(), len, samples.data(), total, &s, &v); }),
              0);
    EXPECT_EQ(code, DVMUX_OK);

    // Refusals at each stage: parameters, the frame walk, the AAUX tests.
    EXPECT_EQ(allocations_during([&] {
                  // One extra sample cannot divide evenly: with 2 channels of 1602, 3204 becomes
                  // 3205.
                  code = dv_muxaudio(frame.data(), len, samples.data(), total + 1, &s, &v);
              }),
              0);
    EXPECT_EQ(code, DVMUX_ERR_SAMPLE_COUNT);
    EXPECT_EQ(allocations_during([&] {
                  code = dv_muxaudio(frame.data(), len - 1, samples.data(), total, &s, &v);
              }),
              0);
    EXPECT_EQ(code, DVMUX_ERR_SHORT_BUFFER);
    // Divides evenly, unlike total + 1: 2 channels give 2000.
    const uint32_t off_count = 1000u * c.channels;  // below every system's minimum
    EXPECT_EQ(allocations_during([&] {
                  code = dv_muxaudio(frame.data(), len, samples.data(), off_count, &s, &v);
              }),
              0);
    EXPECT_EQ(code, DVMUX_ERR_SAMPLE_COUNT);
}

INSTANTIATE_TEST_SUITE_P(Streams, NoAllocationPerStream,
                         ::testing::ValuesIn(dvmux_reliability::stream_cases()),
                         [](const auto &p) { return p.param.name; });

TEST(NoAllocation, QueryInterface) {
    long n = allocations_during([] {
        const dv_mux_api_query_fn q = dv_muxGetAPIExt(1);
        // On the stack, so the test adds no allocation of its own.
        uint8_t out[16];
        if (q) {
            q(DVMUX_QUERY_VERSION, out);
            q(DVMUX_QUERY_PLATFORM, out);
        }
    });
    EXPECT_EQ(n, 0);
}

}  // namespace
