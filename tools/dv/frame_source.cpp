/*
 * Turns the return codes of the dvs_reader into exceptions where nothing can be done about them.
 * Opening throws the reader's sentence for whatever code is not DVS_OK, while read() throws for
 * DVS_IO alone and hands the other codes on to its caller.
 */
#include "dv/frame_source.h"

#include <sys/stat.h>

#include <cstring>

#include "cli/tool_error.h"

namespace dvtool {

file_frames::file_frames(const std::string &path) { check(dvs_open(&r_, path.c_str())); }

std::unique_ptr<file_frames> file_frames::open_if_dv(const std::string &path) {
    std::unique_ptr<file_frames> f(new file_frames());
    const int rc = dvs_open(&f->r_, path.c_str());
    struct stat st;
    // Returning here destroys f, which closes the reader. An empty file falls through to check()
    // instead and throws the reader's own sentence.
    if (rc == DVS_NOT_DV && path != "-" && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size > 0)
        return nullptr;
    // A container cannot be read from a pipe: its index may lie at its end.
    if (rc == DVS_NOT_DV && path == "-" && f->r_.error[0] &&
        std::strstr(f->r_.error, "is empty") == nullptr)
        throw tool_error(std::string(f->r_.error) +
                         "; AVI, QuickTime and Matroska files are read by their name, not from "
                         "standard input.");
    f->check(rc);
    return f;
}

void file_frames::check(int rc) const {
    if (rc != DVS_OK) {
        std::string e = r_.error;
        throw tool_error(e + (e.empty() || e.back() == '.' ? "" : "."));
    }
}

file_frames::~file_frames() { dvs_close(&r_); }

std::vector<uint8_t> file_frames::first_frame() const {
    // dvs_open() has read the first frame ahead to find the profile.
    if (!r_.pend || r_.pend_pos != 0 || r_.pend_len < r_.profile.frame_size) return {};
    // A copy, because the pending bytes belong to the reader and read() goes on to use them.
    return std::vector<uint8_t>(r_.pend, r_.pend + r_.profile.frame_size);
}

int file_frames::read(uint8_t *buf, size_t &len, uint64_t &offset) {
    const int rc = dvs_read(&r_, buf);
    // Set before the code is looked at, so that they accompany DVS_BAD and DVS_TRUNCATED too.
    len = r_.last_len;
    offset = r_.offset;
    if (rc == DVS_IO) throw tool_error(std::string(r_.error) + ".");
    return rc;
}

}  // namespace dvtool
