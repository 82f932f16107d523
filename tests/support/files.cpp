#include "files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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

bool exists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

namespace {

void put16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

}  // namespace

bool write_wav(const std::string &path, unsigned channels, unsigned rate,
               const std::vector<int16_t> &interleaved) {
    // RIFF header, a 16-byte PCM "fmt " chunk, then the "data" chunk.
    std::vector<uint8_t> b;
    const auto data = static_cast<uint32_t>(interleaved.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1);  // PCM
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * channels * 2);
    put16(b, channels * 2);
    put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, data);
    for (const int16_t s : interleaved) put16(b, static_cast<uint16_t>(s));
    return write_file(path, b);
}

std::string suite_dir(std::string_view suite) {
    const std::string dir = std::string(DVMUX_TEST_FILES_DIR) + "/" + std::string(suite);
    // Another test process may create it between a check and the creation,
    // which is no error.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

std::string process_dir(std::string_view suite) {
    // Never freed: the exit handler reads it. The test framework's own
    // object is made before the handler is registered, so that the handler
    // runs while that object still exists.
    static std::vector<std::string> *const made = [] {
        auto *v = new std::vector<std::string>;
        ::testing::UnitTest::GetInstance();
        std::atexit([] {
            if (::testing::UnitTest::GetInstance()->Failed()) return;
            std::error_code ignored;
            for (const std::string &d : *made) std::filesystem::remove_all(d, ignored);
        });
        return v;
    }();
    const std::string dir = suite_dir(suite) + "/" + std::to_string(getpid());
    if (std::find(made->begin(), made->end(), dir) == made->end()) {
        // A folder of a process that had this id before and failed.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        std::filesystem::create_directories(dir, ignored);
        made->push_back(dir);
    }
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
