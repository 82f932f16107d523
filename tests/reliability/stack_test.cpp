// The mux call keeps its working record (93,312 bytes of arrays) on the
// caller's stack and needs little more. Each probe runs one call in a child
// process, on a thread whose stack is exactly the size asked for and lies
// just above 1 MiB of inaccessible memory, so that any overflow ends the
// child with SIGSEGV instead of writing into a neighbouring mapping. The
// test asserts that 128 KiB is enough for every stream type and reports the
// smallest stack that works (glibc keeps the thread's descriptor and static
// TLS at the top of a caller-supplied stack, so the figure includes them).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "stream_cases.h"

namespace {

using dvmux_reliability::stream_case;

constexpr std::size_t WORKING_ARRAYS = 93312;
constexpr std::size_t GUARD = 1u << 20;
constexpr std::size_t STEP = 64;

struct probe {
    const stream_case *c;
    const std::vector<uint8_t> *expected;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> samples;
    dvmux_test::call_setup call;
    bool ok = false;
};

void *run_probe(void *arg) {
    auto *p = static_cast<probe *>(arg);
    const int32_t code = dvmux_test::mux(p->frame, p->samples, p->c->total(), p->call);
    p->ok = code == DVMUX_OK && p->frame == *p->expected;
    return nullptr;
}

std::vector<uint8_t> reference_frame(const stream_case &c) {
    std::vector<uint8_t> frame = dvmux_reliability::make_frame(c);
    std::vector<uint8_t> samples = dvmux_reliability::make_samples();
    dvmux_test::call_setup call = dvmux_reliability::make_call(c);
    EXPECT_EQ(dvmux_test::mux(frame, samples, c.total(), call), DVMUX_OK);
    return frame;
}

// True when one call on a thread with a stack of `size` bytes (a multiple of
// STEP) finishes and writes the expected frame.
bool works_with_stack(const stream_case &c, const std::vector<uint8_t> &expected,
                      std::size_t size) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        probe p;
        p.c = &c;
        p.expected = &expected;
        p.frame = dvmux_reliability::make_frame(c);
        p.samples = dvmux_reliability::make_samples();
        p.call = dvmux_reliability::make_call(c);

        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t mapped = GUARD + (size + page - 1) / page * page;
        void *base =
            mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED || mprotect(base, GUARD, PROT_NONE) != 0) _exit(3);
        uint8_t *stack = static_cast<uint8_t *>(base) + mapped - size;

        pthread_attr_t attr;
        pthread_attr_init(&attr);
        if (pthread_attr_setstack(&attr, stack, size) != 0) _exit(4);
        pthread_t t;
        if (pthread_create(&t, &attr, run_probe, &p) != 0) _exit(5);
        pthread_join(t, nullptr);
        _exit(p.ok ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

class StackPerStream : public ::testing::TestWithParam<stream_case> {};

TEST_P(StackPerStream, RunsOn128KiBAndReportsTheMinimum) {
    if (SANITIZED) GTEST_SKIP() << "sanitizer runtimes change the stack a call needs";
    const stream_case &c = GetParam();
    const std::vector<uint8_t> expected = reference_frame(c);

    ASSERT_TRUE(works_with_stack(c, expected, 128 * 1024)) << c.name << ": 128 KiB is not enough";
    // The probe must be able to fail: far below the working record's size
    // the call cannot complete.
    ASSERT_FALSE(works_with_stack(c, expected, 32 * 1024)) << "the probe does not detect overflow";

    std::size_t lo = 32 * 1024;   // fails
    std::size_t hi = 128 * 1024;  // works
    while (hi - lo > STEP) {
        const std::size_t mid = (lo + hi) / 2 / STEP * STEP;
        (works_with_stack(c, expected, mid) ? hi : lo) = mid;
    }
    std::printf("smallest stack for %s: %zu bytes (working arrays %zu, margin %zu)\n",
                c.name.c_str(), hi, WORKING_ARRAYS, hi - WORKING_ARRAYS);
    RecordProperty("min_stack_bytes", static_cast<int>(hi));
    EXPECT_GT(hi, WORKING_ARRAYS) << "the working record is not on the stack";
}

INSTANTIATE_TEST_SUITE_P(Streams, StackPerStream,
                         ::testing::ValuesIn(dvmux_reliability::stream_cases()),
                         [](const auto &p) { return p.param.name; });

}  // namespace
