// The undo journal of an edit in place: every original byte that an edit
// overwrites, written and flushed to a file beside the edited one before
// those bytes are overwritten, so that an interrupted edit can be undone
// exactly (`dvmux undo`).
//
// Layout, all numbers little-endian:
//
//   header, 72 bytes
//     0  8  magic "DVMUXJNL"
//     8  4  version, 1
//    12  4  process id of the writer
//    16  8  device of the edited file
//    24  8  inode of the edited file
//    32  8  size of the edited file (an edit never changes it)
//    40  8  modification time of the original, seconds
//    48  4  nanoseconds of it
//    52  4  flags: bit 0, the edit finished (a journal kept on request)
//    56  8  committed: bytes of the journal, header included, that are
//           complete and flushed; the edit writes only bytes whose records
//           lie below it
//    64  4  reserved, 0
//    68  4  CRC-32 of bytes 0 to 67
//   then records, back to back, up to `committed`:
//     0  4  kind, 1 (original bytes)
//     4  4  length of the data, 1 to 1 MiB
//     8  8  offset of the bytes in the edited file
//    16  4  CRC-32 of the original bytes (the data)
//    20  4  CRC-32 of the bytes the edit writes there
//    24  4  sequence number of the record, from 0
//    28  4  CRC-32 of bytes 0 to 27
//    32     the data
//
// Bytes past `committed` are the part of a batch that an interruption cut
// short; the edited file was not written for them, and they are ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dvtool {

// The journal of a file: NAME.dvmux-undo beside it (beside the file a
// symbolic link names).
std::string journal_path(const std::string &file);

struct file_identity {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtime_sec = 0;
    uint32_t mtime_nsec = 0;
};
file_identity identity_of(int fd);  // throws tool_error on fstat failure

struct journal_record {
    uint64_t offset = 0;
    uint32_t length = 0;
    uint32_t old_crc = 0, new_crc = 0;
    uint64_t data_at = 0;  // where the data lies in the journal
};

struct journal_contents {
    uint32_t pid = 0;
    file_identity id;
    bool finished = false;
    std::vector<journal_record> records;
};

// Reads `len` bytes at `offset` of the journal into dst; false when they are
// not there.
using journal_source = std::function<bool(uint64_t offset, uint8_t *dst, size_t len)>;

// Checks a whole journal of `size` bytes: magic, version, header checksum,
// the committed length, every record's checksums, lengths, order and range
// within the edited file's size. Returns false with the reason (a phrase:
// "its header is damaged") when any check fails; nothing is trusted before
// all have passed.
bool read_journal(const journal_source &src, uint64_t size, journal_contents &out,
                  std::string &why);
// The same over bytes in memory.
bool read_journal(const uint8_t *data, size_t size, journal_contents &out, std::string &why);
// Whether `size` bytes are what an edit stopped while it wrote the
// journal's header leaves: shorter than a header, and nothing or the start
// of its magic.
bool journal_head_cut_off(const uint8_t *data, uint64_t size);

uint32_t crc32(const uint8_t *data, size_t len, uint32_t crc = 0);

// Writes a journal. Records are appended with add(); commit() makes them
// durable (flushed, then the committed length in the header flushed);
// only then may the caller overwrite their bytes.
class journal_writer {
  public:
    // Creates the journal at path (which must not exist), owner-only mode.
    journal_writer(const std::string &path, const file_identity &id);  // throws tool_error
    ~journal_writer();
    journal_writer(const journal_writer &) = delete;
    journal_writer &operator=(const journal_writer &) = delete;

    void add(uint64_t offset, const uint8_t *old_bytes, const uint8_t *new_bytes, uint32_t len);
    void commit();         // throws tool_error
    void mark_finished();  // sets the finished flag, flushed; throws tool_error
    void remove();         // deletes the journal; throws tool_error
    const std::string &path() const { return path_; }

  private:
    void write_header();
    std::string path_;
    int fd_ = -1;
    file_identity id_;
    std::vector<uint8_t> pending_;
    uint64_t committed_ = 0, written_ = 0;
    uint32_t sequence_ = 0;
    bool finished_ = false;
};

constexpr size_t kJournalHeaderBytes = 72;
constexpr size_t kJournalRecordBytes = 32;
constexpr uint32_t kJournalMaxRecord = 1u << 20;

}  // namespace dvtool
