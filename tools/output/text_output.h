// A text output of the dvmux command (a report, checksums): a file that
// appears only when complete (atomic_output), or standard output for "-".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "output/output_file.h"

namespace dvtool {

class text_output {
  public:
    explicit text_output(const std::string &target);  // throws tool_error
    // To standard output, each text goes out in one write(2): give it whole
    // lines.
    void write(std::string_view text);  // throws tool_error
    void commit();                      // throws tool_error

  private:
    std::unique_ptr<atomic_output> file_;  // null: standard output
};

}  // namespace dvtool
