#include "output/undo_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cli/tool_error.h"
#include "output/file_lock.h"
#include "output/output_file.h"
#include "output/undo_journal.h"

namespace dvtool {
namespace {

bool read_at(int fd, uint64_t offset, uint8_t *dst, size_t len) {
    size_t got = 0;
    while (got < len) {
        const ssize_t k = pread(fd, dst + got, len - got, static_cast<off_t>(offset + got));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        got += static_cast<size_t>(k);
    }
    return true;
}

// An open journal: a regular file at the journal's place beside the file.
int open_journal(const std::string &path, const std::string &j, uint64_t &size) {
    const int fd = open(j.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            throw tool_error(path + ": there is no undo journal (" + j + "); nothing to undo");
        throw tool_error(j + ": cannot open the undo journal: " + errno_text(errno));
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw tool_error(j + ": not a regular file, so not an undo journal; " + path +
                         " was not touched");
    }
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

}  // namespace

undo_result undo_edit(const std::string &path, bool force) {
    file_lock lock(path);
    const int fd = lock.fd();
    undo_result res;
    res.journal = journal_path(path);
    const std::string &j = res.journal;
    uint64_t jsize = 0;
    const int jfd = open_journal(path, j, jsize);
    struct jcloser {
        int fd;
        ~jcloser() { close(fd); }
    } closer{jfd};
    // An edit stopped while it was making its journal (SIGKILL, a power
    // cut) leaves it empty or with part of its header: the header is made
    // durable before the first frame is written, so the file holds its
    // original bytes. Anything else that short is no journal of ours.
    if (jsize < kJournalHeaderBytes) {
        uint8_t head[kJournalHeaderBytes];
        if (read_at(jfd, 0, head, static_cast<size_t>(jsize)) &&
            journal_head_cut_off(head, jsize)) {
            if (unlink(j.c_str()) != 0)
                throw tool_error(j + ": cannot remove the undo journal: " + errno_text(errno));
            res.cut_off_journal = true;
            return res;
        }
    }
    journal_contents c;
    std::string why;
    const bool ok = read_journal(
        [&](uint64_t offset, uint8_t *dst, size_t len) { return read_at(jfd, offset, dst, len); },
        jsize, c, why);
    if (!ok) throw tool_error(j + ": " + why + "; " + path + " was not touched");

    const file_identity now = identity_of(fd);
    if (now.dev != c.id.dev || now.ino != c.id.ino)
        throw tool_error(j + ": the journal belongs to another file (device " +
                         std::to_string(c.id.dev) + ", inode " + std::to_string(c.id.ino) +
                         "), not to " + path + "; " + path + " was not touched");
    if (now.size != c.id.size)
        throw tool_error(j + ": the journal is of a file of " + std::to_string(c.id.size) +
                         " bytes, but " + path + " has " + std::to_string(now.size) + "; " + path +
                         " was not touched");

    // Which places hold the edited bytes: a prefix of them in file order,
    // the rest the original, with at most one half-written place between.
    enum state : uint8_t { original, edited, other };
    std::vector<state> states(c.records.size());
    std::vector<uint8_t> buf;
    for (size_t i = 0; i < c.records.size(); ++i) {
        const journal_record &r = c.records[i];
        buf.resize(r.length);
        if (!read_at(fd, r.offset, buf.data(), r.length))
            throw tool_error(path + ": cannot read byte offset " + std::to_string(r.offset) + ": " +
                             errno_text(errno) + "; nothing was restored");
        const uint32_t crc = crc32(buf.data(), r.length);
        states[i] = crc == r.old_crc ? original : crc == r.new_crc ? edited : other;
    }
    if (!force) {
        size_t i = 0;
        while (i < states.size() && states[i] == edited) ++i;
        if (i < states.size() && states[i] == other) ++i;
        while (i < states.size() && states[i] == original) ++i;
        if (i < states.size()) {
            // The place to name: one holding neither the original nor the
            // edit's bytes, from the first out of order on, else the one
            // taken for half-written before it; with none such, an
            // original place (i - 1) before an edited one (i), which no
            // edit or undo cut short leaves.
            size_t bad = i;
            while (bad < states.size() && states[bad] != other) ++bad;
            if (bad == states.size())
                for (bad = 0; bad < i && states[bad] != other;) ++bad;
            const std::string what =
                states[bad] == other
                    ? "the bytes at offset " + std::to_string(c.records[bad].offset) +
                          " are neither the original ones nor what the edit left there"
                    : "the bytes at offset " + std::to_string(c.records[i - 1].offset) +
                          " are the original ones, but those at offset " +
                          std::to_string(c.records[i].offset) +
                          " after them what the edit left there";
            throw tool_error(path + ": " + what +
                             ": the file has changed since; nothing was restored (--force "
                             "restores the journal's bytes anyway)");
        }
    }
    // From the last place to the first, so that an undo cut short leaves
    // the same pattern for the next one.
    for (size_t i = c.records.size(); i-- > 0;) {
        const journal_record &r = c.records[i];
        if (states[i] == original) continue;
        buf.resize(r.length);
        if (!read_at(jfd, r.data_at, buf.data(), r.length) ||
            crc32(buf.data(), r.length) != r.old_crc)
            throw tool_error(j + ": the journal changed while it was read; run dvmux undo again");
        size_t done = 0;
        while (done < r.length) {
            const ssize_t k =
                pwrite(fd, buf.data() + done, r.length - done, static_cast<off_t>(r.offset + done));
            if (k < 0 && errno == EINTR) continue;
            if (k < 0)
                throw tool_error(path + ": cannot write byte offset " + std::to_string(r.offset) +
                                 ": " + errno_text(errno) + "; run dvmux undo again");
            done += static_cast<size_t>(k);
        }
        ++res.restored;
        res.bytes_restored += r.length;
    }
    if (fdatasync(fd) != 0)
        throw tool_error(path + ": cannot write: " + errno_text(errno) + "; run dvmux undo again");
    // The original's modification time, as the bytes are the original's.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(c.id.mtime_sec);
    times[1].tv_nsec = static_cast<long>(c.id.mtime_nsec);
    futimens(fd, times);
    if (unlink(j.c_str()) != 0)
        throw tool_error(
            j + ": the file is restored, but the journal cannot be removed: " + errno_text(errno));
    res.records = c.records.size();
    res.finished_edit = c.finished;
    return res;
}

std::string discard_journal(const std::string &path) {
    file_lock lock(path);
    const std::string j = journal_path(path);
    uint64_t size = 0;
    close(open_journal(path, j, size));
    if (unlink(j.c_str()) != 0)
        throw tool_error(j + ": cannot remove the undo journal: " + errno_text(errno));
    return j;
}

}  // namespace dvtool
