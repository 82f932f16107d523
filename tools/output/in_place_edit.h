// The writer of an edit in place (`dvmux mux --in-place`): frames go back
// into the file at their own offsets, in batches; before a batch is written,
// the original bytes it changes are appended to the undo journal beside the
// file and flushed. The caller holds the file's lock (file_lock) and passes
// its descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/undo_journal.h"

namespace dvtool {

// Refuses (tool_error) when an undo journal lies beside the file: an edit
// that did not finish, or one whose journal was kept.
void refuse_if_journal(const std::string &path);

class in_place_edit {
  public:
    in_place_edit(const std::string &path, int fd);  // creates the journal; throws tool_error
    ~in_place_edit();
    in_place_edit(const in_place_edit &) = delete;
    in_place_edit &operator=(const in_place_edit &) = delete;

    void write_at(const uint8_t *data, size_t len, uint64_t offset);  // throws tool_error
    // Writes what is pending, flushes the file, then removes the journal,
    // or keeps it marked finished. Throws tool_error.
    void finish(bool keep_journal);
    // Whether any byte of the file may have been written.
    bool touched() const { return touched_; }
    // The words for a failure or an interruption after which the file is
    // left as it is: "FILE was not changed" or "FILE is partly rewritten
    // ...: 'dvmux undo FILE' restores it".
    std::string state_text() const;
    const std::string &journal() const { return journal_path_; }
    uint64_t bytes_changed() const { return bytes_changed_; }

  private:
    void flush();
    std::string path_, journal_path_;
    int fd_;
    std::unique_ptr<journal_writer> journal_;
    std::vector<uint8_t> pending_, old_;
    struct span {
        uint64_t offset;
        size_t at, len;
    };
    std::vector<span> spans_;
    bool touched_ = false, finished_ = false;
    uint64_t bytes_changed_ = 0;
};

}  // namespace dvtool
