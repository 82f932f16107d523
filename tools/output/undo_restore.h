// Undoing an edit in place from its journal (`dvmux undo`).
#pragma once

#include <cstdint>
#include <string>

namespace dvtool {

struct undo_result {
    std::string journal;
    uint64_t records = 0;   // places the journal holds
    uint64_t restored = 0;  // of them, put back (the others held the original)
    uint64_t bytes_restored = 0;
    bool finished_edit = false;    // the journal of an edit that finished (--keep-undo)
    bool cut_off_journal = false;  // of an edit stopped while its journal was made
};

// Restores the file from its journal and removes the journal. Before a byte
// of the file is written the whole journal is checked (magic, version,
// checksums of the header and of every record), it must name this file
// (device, inode and size), and every place it lists must hold either the
// original bytes or the edited ones, the edited ones before the original
// ones in file order (what an interrupted edit leaves; one place between
// them may be half written). force skips that last test only. A journal
// cut off before its header was complete (empty, or the start of a header)
// is of an edit that wrote nothing: it is removed. Throws
// tool_error naming the file and saying that nothing was touched.
undo_result undo_edit(const std::string &path, bool force);

// Removes the journal of the file, leaving the file as it is. Throws
// tool_error when there is none.
std::string discard_journal(const std::string &path);

}  // namespace dvtool
