#include "output/in_place_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/cli.h"
#include "cli/tool_error.h"
#include "output/output_file.h"

namespace dvtool {
namespace {

// Frames held before a batch is journalled and written.
constexpr size_t kBatchBytes = 32u << 20;
// The unit of comparison: the DIF block.
constexpr size_t kBlock = 80;

std::string undo_hint(const std::string &path) {
    return "'dvmux undo " + path + "' restores it, 'dvmux undo --discard " + path +
           "' keeps it as it is";
}

}  // namespace

void refuse_if_journal(const std::string &path) {
    const std::string j = journal_path(path);
    struct stat st;
    if (lstat(j.c_str(), &st) != 0) return;
    int fd = open(j.c_str(), O_RDONLY | O_CLOEXEC);
    bool finished = false;
    if (fd >= 0) {
        uint8_t h[kJournalHeaderBytes];
        if (pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h)) finished = h[52] & 1;
        close(fd);
    }
    throw tool_error(path + ": the undo journal " + j + " of an earlier edit in place " +
                     (finished ? "(kept with --keep-undo)" : "that did not finish") +
                     " lies beside it; " + undo_hint(path) + ", before it is edited again");
}

in_place_edit::in_place_edit(const std::string &path, int fd)
    : path_(path), journal_path_(journal_path(path)), fd_(fd) {
    // The signal handler learns of the journal before it exists: a signal
    // while the journal is made and flushed (which can take long on a busy
    // disk) must remove it too, or it would block the next edit of a file
    // that was never touched. A file already at that name is not this
    // edit's, so a failure to make the journal takes the name back.
    const file_identity id = identity_of(fd);
    set_interrupt_note(message_line("interrupted; " + state_text()), journal_path_);
    try {
        journal_ = std::make_unique<journal_writer>(journal_path_, id);
    } catch (...) {
        set_interrupt_note(message_line("interrupted; " + state_text()));
        throw;
    }
}

in_place_edit::~in_place_edit() {
    // Failed or interrupted before anything was written: the journal holds
    // nothing the file needs.
    if (!finished_ && !touched_) {
        try {
            journal_->remove();
        } catch (const tool_error &) {
        }
    }
    set_interrupt_note("");
}

std::string in_place_edit::state_text() const {
    if (!touched_) return path_ + " was not changed";
    return path_ + " is partly rewritten and its original bytes are in " + journal_path_ + ": " +
           undo_hint(path_);
}

void in_place_edit::write_at(const uint8_t *data, size_t len, uint64_t offset) {
    // The bytes there now, the original: nothing of this batch is written
    // yet, and the frames of a stream never overlap.
    old_.resize(len);
    size_t got = 0;
    while (got < len) {
        const ssize_t k =
            pread(fd_, old_.data() + got, len - got, static_cast<off_t>(offset + got));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0)
            throw tool_error(
                path_ + ": cannot read the frame at byte offset " + std::to_string(offset) +
                " back: " + (k < 0 ? errno_text(errno) : std::string("the file got shorter")));
        got += static_cast<size_t>(k);
    }
    // One record per run of changed DIF blocks.
    for (size_t at = 0; at < len;) {
        const size_t n = std::min(kBlock, len - at);
        if (std::memcmp(old_.data() + at, data + at, n) == 0) {
            at += n;
            continue;
        }
        size_t end = at + n;
        while (end < len) {
            const size_t m = std::min(kBlock, len - end);
            if (std::memcmp(old_.data() + end, data + end, m) == 0) break;
            if (end + m - at > kJournalMaxRecord) break;
            end += m;
        }
        journal_->add(offset + at, old_.data() + at, data + at, static_cast<uint32_t>(end - at));
        bytes_changed_ += end - at;
        at = end;
    }
    spans_.push_back(span{offset, pending_.size(), len});
    pending_.insert(pending_.end(), data, data + len);
    if (pending_.size() >= kBatchBytes) flush();
}

void in_place_edit::flush() {
    if (spans_.empty()) return;
    journal_->commit();
    if (!touched_) {
        touched_ = true;
        set_interrupt_note(message_line("interrupted; " + state_text()));
    }
    for (const span &s : spans_) {
        const uint8_t *p = pending_.data() + s.at;
        size_t len = s.len;
        uint64_t offset = s.offset;
        while (len > 0) {
            const ssize_t k = pwrite(fd_, p, len, static_cast<off_t>(offset));
            if (k < 0) {
                if (errno == EINTR) continue;
                throw tool_error(path_ + ": cannot write the frame at byte offset " +
                                 std::to_string(offset) + ": " + errno_text(errno));
            }
            p += k;
            offset += static_cast<uint64_t>(k);
            len -= static_cast<size_t>(k);
        }
    }
    spans_.clear();
    pending_.clear();
}

void in_place_edit::finish(bool keep_journal) {
    flush();
    if (fdatasync(fd_) != 0) throw tool_error(path_ + ": cannot write: " + errno_text(errno));
    if (keep_journal)
        journal_->mark_finished();
    else
        journal_->remove();
    finished_ = true;
    set_interrupt_note("");
}

}  // namespace dvtool
