#include "files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace dvmux_test {

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

std::string suite_dir(std::string_view suite) {
    const std::string dir = std::string(DVMUX_TEST_FILES_DIR) + "/" + std::string(suite);
    // Another test process may create it between a check and the creation,
    // which is no error.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

std::string current_test_name() {
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return "";
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '.');
    return name;
}

}  // namespace dvmux_test
