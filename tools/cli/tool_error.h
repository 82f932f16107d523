// Failures of the dvmux command: one sentence for stderr; main prints it
// and exits with status 1 (status 2 for usage errors).
#pragma once

#include <stdexcept>
#include <string>

namespace dvtool {

struct tool_error : std::runtime_error {
    explicit tool_error(const std::string &what) : std::runtime_error(what) {}
};

struct usage_error : std::runtime_error {
    explicit usage_error(const std::string &what) : std::runtime_error(what) {}
};

}  // namespace dvtool
