#include "output/text_output.h"

#include <cerrno>
#include <cstdio>

#include "cli/tool_error.h"

namespace dvtool {

text_output::text_output(const std::string &target) {
    if (target != "-") file_ = std::make_unique<atomic_output>(target);
}

void text_output::write(std::string_view text) {
    if (text.empty()) return;
    if (file_) {
        file_->write(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    } else if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        throw tool_error("standard output: cannot write the output: " + errno_text(errno));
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
