#include "output/text_output.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "cli/tool_error.h"

namespace dvtool {

text_output::text_output(const std::string &target) {
    if (target != "-") file_ = std::make_unique<atomic_output>(target);
}

void text_output::write(std::string_view text) {
    if (text.empty()) return;
    if (file_) {
        file_->write(reinterpret_cast<const uint8_t *>(text.data()), text.size());
        return;
    }
    // In one write(2), not in the pieces of stdio's buffer: the reports of
    // processes that share one output (xargs -P, parallel -u, >> one file)
    // then meet only between the texts written, each of whole lines, never
    // inside a line. Whatever stdio holds goes out first.
    if (std::fflush(stdout) != 0) {
        throw tool_error("standard output: cannot write the output: " + errno_text(errno));
    }
    const char *p = text.data();
    size_t len = text.size();
    while (len > 0) {
        const ssize_t k = ::write(STDOUT_FILENO, p, len);
        if (k < 0) {
            if (errno == EINTR) continue;
            throw tool_error("standard output: cannot write the output: " + errno_text(errno));
        }
        p += k;
        len -= static_cast<size_t>(k);
    }
}

void text_output::commit() {
    if (file_) {
        file_->commit();
    } else if (std::fflush(stdout) != 0) {
        throw tool_error("standard output: cannot write the output: " + errno_text(errno));
    }
}

}  // namespace dvtool
