// Files of the test suites: whole-file reads and writes, and the folders in
// the build tree where suites keep what they make.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dvmux_test {

// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string &path);
// Writes the bytes, replacing the file; false on any failure.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);

// Whether something exists at the path (a file, a folder, a device...).
bool exists(const std::string &path);

// Writes a 16-bit PCM WAV file of interleaved samples; false on failure.
bool write_wav(const std::string &path, unsigned channels, unsigned rate,
               const std::vector<int16_t> &interleaved);

// A folder of the build tree for one suite's files (tests/files/<suite>),
// created on first use. Tests of a suite run as parallel processes, so file
// names in it must be unique to the test that makes them.
std::string suite_dir(std::string_view suite);

// A folder of the suite for this test process alone (tests/files/<suite>/
// <process id>), made empty on first use and removed with what it holds
// when the process ends without a failed test: CTest runs every test in a
// process of its own, so a passing test leaves no files behind, a failing
// one leaves them for a look.
std::string process_dir(std::string_view suite);

// "<suite>.<test>" of the running test, '/' of parameterised names made '.';
// empty outside a test. Unique among the tests of a suite.
std::string current_test_name();

}  // namespace dvmux_test
