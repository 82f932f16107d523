/*
 * Writes the journal of an edit in place and checks one before its bytes are put back.
 * journal_writer gathers records in memory with add(); commit() appends them past the committed
 * part, flushes, then rewrites the header with the new committed length and flushes again, so the
 * header counts only records already on disk. An edit runs as add, commit, overwrite, and can end
 * in mark_finished() or remove(). read_journal walks the records up to that length and stops at
 * the first check that fails. Both sides use the same fixed byte offsets, so a change to one needs
 * the same change to the other.
 */
#include "output/undo_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/tool_error.h"
#include "output/output_file.h"

namespace dvtool {
namespace {

constexpr char kMagic[8] = {'D', 'V', 'M', 'U', 'X', 'J', 'N', 'L'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kKindBytes = 1;
constexpr uint32_t kFlagFinished = 1;

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), as zlib computes it.
constexpr std::array<uint32_t, 256> make_crc_table() {
    // Entry n is the CRC step for the single byte n: eight shifts, folding in the polynomial when
    // a 1 drops out. For n = 128 seven shifts leave 1 and the eighth gives 0xEDB88320.
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
uint64_t get64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

std::string dir_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes a new or removed name in a directory durable.
void sync_dir(const std::string &path) {
    const int d = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (d < 0) return;
    fsync(d);
    close(d);
}

// pwrite may take fewer bytes than asked, so pointer, offset and length move on together until
// none is left. The explicit offset lets the header be rewritten at 0 without losing the place for
// records.
void write_all_at(int fd, const uint8_t *p, size_t len, uint64_t at, const std::string &name) {
    while (len > 0) {
        const ssize_t k = pwrite(fd, p, len, static_cast<off_t>(at));
        if (k < 0) {
            if (errno == EINTR) continue;
            throw tool_error(name + ": cannot write the undo journal: " + errno_text(errno));
        }
        p += k;
        at += static_cast<uint64_t>(k);
        len -= static_cast<size_t>(k);
    }
}

}  // namespace

// The inversions on entry and exit let a checksum be continued: passing the result for a first
// part as crc gives that of both parts together. With crc 0 and no data the result is 0.
uint32_t crc32(const uint8_t *data, size_t len, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < len; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

// Only a link in the last part of the path is resolved here; a link whose target cannot be
// resolved keeps its own name.
std::string journal_path(const std::string &file) {
    std::string real = file;
    struct stat lst;
    if (lstat(file.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char *r = realpath(file.c_str(), nullptr)) {
            real = r;
            std::free(r);
        }
    }
    return real + ".dvmux-undo";
}

file_identity identity_of(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        throw tool_error("cannot read the file's status: " + errno_text(errno));
    file_identity id;
    id.dev = static_cast<uint64_t>(st.st_dev);
    id.ino = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
    id.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
    id.mtime_nsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return id;
}

// An empty file compares zero bytes and passes; 5 bytes must be DVMUX; from 8 bytes on only the
// magic is compared.
bool journal_head_cut_off(const uint8_t *data, uint64_t size) {
    return size < kJournalHeaderBytes &&
           std::memcmp(data, kMagic, std::min<size_t>(size, sizeof kMagic)) == 0;
}

// The order of the checks matters: the magic first, so that a foreign file is named as such, then
// the checksum, before the other header fields are used. On false, out may hold part of the
// contents.
bool read_journal(const journal_source &src, uint64_t size, journal_contents &out,
                  std::string &why) {
    out = journal_contents{};
    uint8_t h[kJournalHeaderBytes];
    if (size < kJournalHeaderBytes || !src(0, h, sizeof h)) {
        why = "it is shorter than a journal's header";
        return false;
    }
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0) {
        why = "it is not a dvmux undo journal";
        return false;
    }
    if (get32(h + 68) != crc32(h, 68)) {
        why = "its header is damaged (checksum mismatch)";
        return false;
    }
    if (get32(h + 8) != kVersion) {
        why = "it is of journal version " + std::to_string(get32(h + 8)) +
              ", which this dvmux does not read";
        return false;
    }
    const uint32_t flags = get32(h + 52);
    const uint64_t committed = get64(h + 56);
    if ((flags & ~kFlagFinished) != 0 || get32(h + 64) != 0 || committed < kJournalHeaderBytes) {
        why = "its header holds values no dvmux writes";
        return false;
    }
    if (committed > size) {
        why = "it is truncated (" + std::to_string(size) + " of its " + std::to_string(committed) +
              " committed bytes are there)";
        return false;
    }
    out.pid = get32(h + 12);
    out.id.dev = get64(h + 16);
    out.id.ino = get64(h + 24);
    out.id.size = get64(h + 32);
    out.id.mtime_sec = static_cast<int64_t>(get64(h + 40));
    out.id.mtime_nsec = get32(h + 48);
    out.finished = (flags & kFlagFinished) != 0;
    // undo_edit hands this to futimens, which gives some values outside the range of nanoseconds a
    // special meaning.
    if (out.id.mtime_nsec >= 1000000000u) {
        why = "its header holds values no dvmux writes";
        return false;
    }

    std::vector<uint8_t> data;
    uint64_t at = kJournalHeaderBytes;
    // at is the start of a record and moves on by 32 plus its length: with one record of 100
    // bytes, committed is 204 and the walk goes from 72 to 204. A header alone (72) yields no
    // records and is valid.
    for (uint32_t seq = 0; at < committed; ++seq) {
        const std::string where =
            "record " + std::to_string(seq) + " (journal byte " + std::to_string(at) + ")";
        uint8_t r[kJournalRecordBytes];
        if (committed - at < sizeof r || !src(at, r, sizeof r)) {
            why = where + " is cut short";
            return false;
        }
        if (get32(r + 28) != crc32(r, 28)) {
            why = where + " is damaged (checksum mismatch)";
            return false;
        }
        journal_record rec;
        rec.length = get32(r + 4);
        rec.offset = get64(r + 8);
        rec.old_crc = get32(r + 16);
        rec.new_crc = get32(r + 20);
        rec.data_at = at + kJournalRecordBytes;
        if (get32(r) != kKindBytes || get32(r + 24) != seq || rec.length == 0 ||
            rec.length > kJournalMaxRecord) {
            why = where + " holds values no dvmux writes";
            return false;
        }
        // Subtracting avoids the overflow that offset + length could have: in a file of 100 bytes,
        // offset 90 leaves 10, so a length of 20 is refused.
        if (rec.offset > out.id.size || out.id.size - rec.offset < rec.length) {
            why = where + " lies beyond the end of the edited file";
            return false;
        }
        // Touching records pass: after offset 0, length 100, the next may start at 100 but not at
        // 99. undo_edit relies on this file order when it looks for an edited prefix.
        if (!out.records.empty() &&
            rec.offset < out.records.back().offset + out.records.back().length) {
            why = where + " overlaps or precedes the one before it";
            return false;
        }
        if (committed - rec.data_at < rec.length) {
            why = where + " is cut short";
            return false;
        }
        data.resize(rec.length);
        if (!src(rec.data_at, data.data(), rec.length) ||
            crc32(data.data(), rec.length) != rec.old_crc) {
            why = where + " is damaged (its bytes do not match their checksum)";
            return false;
        }
        out.records.push_back(rec);
        at = rec.data_at + rec.length;
    }
    return true;
}

bool read_journal(const uint8_t *data, size_t size, journal_contents &out, std::string &why) {
    return read_journal(
        [&](uint64_t offset, uint8_t *dst, size_t len) {
            if (offset > size || size - offset < len) return false;
            std::memcpy(dst, data + offset, len);
            return true;
        },
        size, out, why);
}

journal_writer::journal_writer(const std::string &path, const file_identity &id)
    : path_(path), id_(id) {
    // O_EXCL refuses a journal that is already there, as it may hold the only copy of original
    // bytes from an earlier edit.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw tool_error(path + ": cannot create the undo journal: " + errno_text(errno) +
                         "; an edit in place needs it beside the file");
    committed_ = written_ = kJournalHeaderBytes;
    try {
        write_header();
        if (fdatasync(fd_) != 0)
            throw tool_error(path + ": cannot write the undo journal: " + errno_text(errno));
    } catch (...) {
        // A journal without its header (a full disk) would only block the
        // next edit of a file that was not touched.
        close(fd_);
        unlink(path_.c_str());
        throw;
    }
    sync_dir(path_);
}

// The journal stays on disk unless remove() was called, so an edit left by an exception can still
// be undone.
journal_writer::~journal_writer() {
    if (fd_ >= 0) close(fd_);
}

void journal_writer::write_header() {
    uint8_t h[kJournalHeaderBytes] = {};
    std::memcpy(h, kMagic, sizeof kMagic);
    put32(h + 8, kVersion);
    put32(h + 12, static_cast<uint32_t>(getpid()));
    put64(h + 16, id_.dev);
    put64(h + 24, id_.ino);
    put64(h + 32, id_.size);
    put64(h + 40, static_cast<uint64_t>(id_.mtime_sec));
    put32(h + 48, id_.mtime_nsec);
    put32(h + 52, finished_ ? kFlagFinished : 0);
    put64(h + 56, committed_);
    put32(h + 68, crc32(h, 68));
    write_all_at(fd_, h, sizeof h, 0, path_);
}

// Fills memory only. The caller keeps offsets rising without overlap and len from 1 to 1 MiB,
// since read_journal refuses anything else.
void journal_writer::add(uint64_t offset, const uint8_t *old_bytes, const uint8_t *new_bytes,
                         uint32_t len) {
    const size_t at = pending_.size();
    pending_.resize(at + kJournalRecordBytes + len);
    uint8_t *r = pending_.data() + at;
    put32(r, kKindBytes);
    put32(r + 4, len);
    put64(r + 8, offset);
    put32(r + 16, crc32(old_bytes, len));
    put32(r + 20, crc32(new_bytes, len));
    put32(r + 24, sequence_++);
    put32(r + 28, crc32(r, 28));
    std::memcpy(r + kJournalRecordBytes, old_bytes, len);
}

void journal_writer::commit() {
    if (pending_.empty()) return;
    write_all_at(fd_, pending_.data(), pending_.size(), written_, path_);
    written_ += pending_.size();
    pending_.clear();
    // The records must be on disk before the header counts them; otherwise a power cut could leave
    // a committed length that covers bytes never written.
    if (fdatasync(fd_) != 0)
        throw tool_error(path_ + ": cannot write the undo journal: " + errno_text(errno));
    committed_ = written_;
    write_header();
    if (fdatasync(fd_) != 0)
        throw tool_error(path_ + ": cannot write the undo journal: " + errno_text(errno));
}

void journal_writer::mark_finished() {
    commit();
    finished_ = true;
    write_header();
    if (fdatasync(fd_) != 0)
        throw tool_error(path_ + ": cannot write the undo journal: " + errno_text(errno));
}

void journal_writer::remove() {
    if (fd_ >= 0) close(fd_);
    // Keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
    if (unlink(path_.c_str()) != 0 && errno != ENOENT)
        throw tool_error(path_ + ": cannot remove the undo journal: " + errno_text(errno));
    sync_dir(path_);
}

}  // namespace dvtool
