// Measures the stack depth and the heap use of one dv_muxaudio call.
//
// Stack: the call runs on a thread whose stack we allocate and paint with a
// pattern; after the thread ends, the lowest repainted byte gives the depth
// reached below the thread function's entry. The call is then repeated on
// threads with a stack of exactly 128 KiB, in a child process each, so that a
// stack overflow would show as a crash rather than as a number.
// Heap: malloc and friends are wrapped and counted while the call runs.
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dvmux.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
volatile int counting = 0;
volatile long allocations = 0;
}  // namespace

extern "C" void *malloc(size_t n) {
    if (counting) {
        allocations = allocations + 1;
    }
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m) {
    if (counting) {
        allocations = allocations + 1;
    }
    return __libc_calloc(n, m);
}
extern "C" void *realloc(void *p, size_t n) {
    if (counting) {
        allocations = allocations + 1;
    }
    return __libc_realloc(p, n);
}
extern "C" void *memalign(size_t a, size_t n) {
    if (counting) {
        allocations = allocations + 1;
    }
    return __libc_memalign(a, n);
}
extern "C" int posix_memalign(void **out, size_t a, size_t n) {
    if (counting) {
        allocations = allocations + 1;
    }
    *out = __libc_memalign(a, n);
    return *out != nullptr ? 0 : 12;
}
extern "C" void *aligned_alloc(size_t a, size_t n) {
    if (counting) {
        allocations = allocations + 1;
    }
    return __libc_memalign(a, n);
}
extern "C" void free(void *p) { __libc_free(p); }

namespace {

struct probe_case {
    const char *name;
    uint8_t video_format;
    bool is_625;
    uint32_t dif_channels;
    uint32_t rate;
    int32_t bits;
    uint8_t channels;
    uint32_t n;
};

// The deepest paths: most DIF channels, most channels, the 12-bit mode.
const probe_case CASES[] = {
    {"370M 100 Mb/s 625/50, 8 channels", DVMUX_VIDEO_SMPTE_100A, true, 4, 48000, 16, 8, 1920},
    {"370M 100 Mb/s 525/60, 8 channels", DVMUX_VIDEO_SMPTE_100A, false, 4, 48000, 16, 8, 1602},
    {"IEC 25 Mb/s 625/50, 12-bit, 4 channels", DVMUX_VIDEO_IEC_25, true, 1, 32000, 12, 4, 1280},
    {"IEC 25 Mb/s 625/50, 16-bit, 2 channels", DVMUX_VIDEO_IEC_25, true, 1, 48000, 16, 2, 1920},
};

struct call_data {
    const probe_case *c;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> samples;
    dv_mux_settings settings;
    dv_video_settings video;
    uintptr_t entry_sp;
    int32_t result;
    long allocations;
};

void prepare(call_data &data, const probe_case &c) {
    data.c = &c;
    const uint32_t block = c.is_625 ? 144000 : 120000;
    data.frame.assign(static_cast<size_t>(block) * c.dif_channels, 0);
    for (uint32_t d = 0; d < c.dif_channels; ++d) {
        uint8_t *header = data.frame.data() + static_cast<size_t>(d) * block;
        header[0] = 0x1F;
        header[1] = static_cast<uint8_t>(((d & 1u) << 3) | (d < 2 ? 0x04 : 0x00) | 0x03);
        header[3] = c.is_625 ? 0xBF : 0x3F;
    }
    data.samples.assign(static_cast<size_t>(c.n) * c.channels * 2, 0);
    for (size_t i = 0; i < data.samples.size(); ++i) {
        data.samples[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    data.settings = dv_mux_settings{};
    data.settings.channels = c.channels;
    data.settings.sample_rate = c.rate;
    data.settings.bits_per_sample = c.bits;
    data.settings.stride_floor = 2 * c.channels;
    data.settings.auto_slot_map = 1;
    data.settings.sample_stride = 2 * c.channels;
    data.video = dv_video_settings{};
    data.video.video_format = c.video_format;
}

void *run_call(void *arg) {
    auto *data = static_cast<call_data *>(arg);
    volatile uint8_t marker = 0;
    data->entry_sp = reinterpret_cast<uintptr_t>(&marker);
    counting = 1;
    const long before = allocations;
    data->result = dv_muxaudio(data->frame.data(), static_cast<uint32_t>(data->frame.size()),
                               data->samples.data(), data->c->n * data->c->channels,
                               &data->settings, &data->video);
    data->allocations = allocations - before;
    counting = 0;
    return nullptr;
}

constexpr size_t PAINTED_STACK = 1u << 20;
constexpr uint8_t PAINT = 0xA5;

// Depth in bytes below the thread function's entry that the call reached.
bool measure_depth(const probe_case &c, size_t &depth, long &heap, int32_t &result) {
    call_data data;
    prepare(data, c);
    void *stack = nullptr;
    if (posix_memalign(&stack, 4096, PAINTED_STACK) != 0) {
        return false;
    }
    std::memset(stack, PAINT, PAINTED_STACK);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, PAINTED_STACK);
    pthread_t thread;
    if (pthread_create(&thread, &attr, run_call, &data) != 0) {
        return false;
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    const auto *bytes = static_cast<const uint8_t *>(stack);
    size_t lowest = 0;
    while (lowest < PAINTED_STACK && bytes[lowest] == PAINT) {
        ++lowest;
    }
    depth = data.entry_sp - (reinterpret_cast<uintptr_t>(stack) + lowest);
    heap = data.allocations;
    result = data.result;
    free(stack);
    return true;
}

// Runs the call on a thread with a stack of `size` bytes in a child process;
// true when the child finished the call with DVMUX_OK.
bool runs_with_stack(const probe_case &c, size_t size) {
    const pid_t child = fork();
    if (child == 0) {
        call_data data;
        prepare(data, c);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, size);
        pthread_attr_setguardsize(&attr, 4096);
        pthread_t thread;
        if (pthread_create(&thread, &attr, run_call, &data) != 0) {
            _exit(2);
        }
        pthread_join(thread, nullptr);
        _exit(data.result == DVMUX_OK ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    constexpr size_t LIMIT = 128 * 1024;
    bool ok = true;
    std::printf("stack and heap of one dv_muxaudio call\n");
    std::printf("%-42s %12s %10s %18s %16s\n", "case", "stack bytes", "heap", "128 KiB thread",
                "smallest stack");
    for (const probe_case &c : CASES) {
        size_t depth = 0;
        long heap = 0;
        int32_t result = -1;
        if (!measure_depth(c, depth, heap, result) || result != DVMUX_OK) {
            std::printf("%-42s call failed (%d)\n", c.name, result);
            ok = false;
            continue;
        }
        const bool fits = runs_with_stack(c, LIMIT);
        // Smallest pthread stack (in 4 KiB steps) on which the call completes;
        // it includes the thread's own start-up use and its TLS.
        size_t lo = 16 * 1024;
        size_t hi = LIMIT * 2;
        while (hi - lo > 4096) {
            const size_t mid = (lo + hi) / 2 / 4096 * 4096;
            if (runs_with_stack(c, mid)) {
                hi = mid;
            } else {
                lo = mid;
            }
        }
        std::printf("%-42s %12zu %10ld %18s %13zu KiB\n", c.name, depth, heap,
                    fits ? "completes" : "CRASHES", hi / 1024);
        ok = ok && fits && heap == 0 && depth <= LIMIT;
    }
    std::printf("%s\n", ok ? "within 128 KiB of stack and no heap: yes"
                           : "within 128 KiB of stack and no heap: NO");
    return ok ? 0 : 1;
}
