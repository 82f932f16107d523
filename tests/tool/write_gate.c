/* Preloaded into the dvmux command by the in-place tests (LD_PRELOAD), so
 * that a test stops an edit at a point it chooses: every pwrite() to the
 * file named by DVMUX_GATE_FILE first takes one byte from the FIFO named by
 * DVMUX_GATE_TOKENS, which the test feeds. The FIFO is opened at the first
 * such write (the test's open of it for writing returns then); once the
 * test closes it, writes go through freely. Other writes are not touched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*pwrite_fn)(int, const void *, size_t, off_t);
typedef ssize_t (*pwrite64_fn)(int, const void *, size_t, off64_t);

static int tokens = -1; /* the FIFO, once open */
static int free_run;    /* the test closed it */

static void take_token(int fd) {
    const char *file = getenv("DVMUX_GATE_FILE"), *fifo = getenv("DVMUX_GATE_TOKENS");
    struct stat a, b;
    if (free_run || !file || !fifo || fstat(fd, &a) != 0 || stat(file, &b) != 0 ||
        a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        return;
    const int saved = errno;
    if (tokens < 0) tokens = open(fifo, O_RDONLY | O_CLOEXEC);
    char c;
    ssize_t got;
    do got = read(tokens, &c, 1);
    while (got < 0 && errno == EINTR);
    if (got <= 0) free_run = 1;
    errno = saved;
}

ssize_t pwrite(int fd, const void *buf, size_t len, off_t offset) {
    take_token(fd);
    return ((pwrite_fn)dlsym(RTLD_NEXT, "pwrite"))(fd, buf, len, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t len, off64_t offset) {
    take_token(fd);
    return ((pwrite64_fn)dlsym(RTLD_NEXT, "pwrite64"))(fd, buf, len, offset);
}
