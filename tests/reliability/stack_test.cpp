// The mux call keeps a working record of a few hundred bytes on the caller's
// stack and needs at most 16 KiB in all. Each probe runs one call in a child
// process, on a thread whose stack is exactly the size asked for and lies
// just above 1 MiB of inaccessible memory, so that any overflow ends the
// child with SIGSEGV instead of writing into a neighbouring mapping. The
// test asserts that the smallest thread stack glibc accepts plus 16 KiB is
// enough for every stream type, and measures the call's own depth by
// painting the stack: the bytes a thread running the call changes, less
// those of a thread that does not call (glibc keeps the thread's descriptor
// and static TLS at the top of a caller-supplied stack).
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

constexpr std::size_t CALL_BUDGET = 16 * 1024;
constexpr std::size_t GUARD = 1u << 20;
constexpr uint8_t PAINT = 0xA5;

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
    if (p->c == nullptr) {
        return nullptr;  // the baseline: a thread that makes no call
    }
    const int32_t code = dvmux_test::mux(p->frame, p->samples, p->c->total(), p->call);
    p->ok = code == DVMUX_OK && p->frame == *p->expected;
    return nullptr;
}

// A thread that needs far more stack than it gets, to show that the probe
// catches an overflow.
__attribute__((noinline)) void *run_deep(void *arg) {
    volatile uint8_t deep[64 * 1024];
    for (std::size_t i = 0; i < sizeof deep; i += 512) {
        deep[i] = static_cast<uint8_t>(i);
    }
    static_cast<probe *>(arg)->ok = deep[512] == 0;
    return nullptr;
}

std::vector<uint8_t> reference_frame(const stream_case &c) {
    std::vector<uint8_t> frame = dvmux_reliability::make_frame(c);
    std::vector<uint8_t> samples = dvmux_reliability::make_samples();
    dvmux_test::call_setup call = dvmux_reliability::make_call(c);
    EXPECT_EQ(dvmux_test::mux(frame, samples, c.total(), call), DVMUX_OK);
    return frame;
}

// True when one call on a thread with a stack of `size` bytes finishes and
// writes the expected frame (or, with deep, when run_deep finishes).
bool works_with_stack(const stream_case &c, const std::vector<uint8_t> &expected, std::size_t size,
                      bool deep = false) {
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
        if (pthread_create(&t, &attr, deep ? run_deep : run_probe, &p) != 0) _exit(5);
        pthread_join(t, nullptr);
        _exit(p.ok ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Bytes of a painted 128 KiB stack that a thread changes: with c, one call;
// without, the thread's own start-up and descriptor.
std::size_t painted_depth(const stream_case *c, const std::vector<uint8_t> &expected) {
    constexpr std::size_t SIZE = 128 * 1024;
    std::vector<uint8_t> stack(SIZE + 64, PAINT);
    uint8_t *base = stack.data() + (64 - reinterpret_cast<uintptr_t>(stack.data()) % 64);
    probe p;
    p.c = c;
    p.expected = &expected;
    if (c != nullptr) {
        p.frame = dvmux_reliability::make_frame(*c);
        p.samples = dvmux_reliability::make_samples();
        p.call = dvmux_reliability::make_call(*c);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    EXPECT_EQ(pthread_attr_setstack(&attr, base, SIZE), 0);
    pthread_t t;
    EXPECT_EQ(pthread_create(&t, &attr, run_probe, &p), 0);
    pthread_join(t, nullptr);
    EXPECT_TRUE(c == nullptr || p.ok);
    std::size_t lowest = 0;
    while (lowest < SIZE && base[lowest] == PAINT) {
        ++lowest;
    }
    return SIZE - lowest;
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

TEST_P(StackPerStream, RunsWithin16KiBOfItsOwn) {
    if (SANITIZED) GTEST_SKIP() << "sanitizer runtimes change the stack a call needs";
    const stream_case &c = GetParam();
    const std::vector<uint8_t> expected = reference_frame(c);

    const auto stack_min = static_cast<std::size_t>(sysconf(_SC_THREAD_STACK_MIN));
    ASSERT_TRUE(works_with_stack(c, expected, stack_min + CALL_BUDGET))
        << c.name << ": the smallest thread stack plus 16 KiB is not enough";
    // The probe must be able to fail: a thread that needs 64 KiB does not
    // finish on the same stack.
    ASSERT_FALSE(works_with_stack(c, expected, stack_min + CALL_BUDGET, true))
        << "the probe does not detect overflow";

    const std::size_t thread_only = painted_depth(nullptr, expected);
    const std::size_t with_call = painted_depth(&c, expected);
    ASSERT_GE(with_call, thread_only);
    const std::size_t depth = with_call - thread_only;
    std::printf("stack of one call for %s: %zu bytes (thread start-up %zu)\n", c.name.c_str(),
                depth, thread_only);
    RecordProperty("call_stack_bytes", static_cast<int>(depth));
    EXPECT_LE(depth, CALL_BUDGET);
}

INSTANTIATE_TEST_SUITE_P(Streams, StackPerStream,
                         ::testing::ValuesIn(dvmux_reliability::stream_cases()),
                         [](const auto &p) { return p.param.name; });

}  // namespace
