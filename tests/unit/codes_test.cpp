// dvmux_codes.h names every return code that dvmux.h defines, and nothing
// else. The list of codes is read from dvmux.h itself (the enumerators of
// the return-code enum), so a code added to the header without words fails
// here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "dvmux_codes.h"

namespace {

// name -> value of every DVMUX_OK / DVMUX_ERR_* enumerator in the header.
std::map<std::string, int32_t> codes_in_header() {
    std::ifstream in(DVMUX_PUBLIC_HEADER);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    std::map<std::string, int32_t> codes;
    const std::regex enumerator(R"(\b(DVMUX_(?:OK|ERR_[A-Z0-9_]+))\s*=\s*([0-9]+))");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), enumerator);
         it != std::sregex_iterator(); ++it) {
        codes[(*it)[1]] = std::stoi((*it)[2]);
    }
    return codes;
}

TEST(CodeWords, EveryCodeOfTheHeaderAndNoOther) {
    const auto codes = codes_in_header();
    ASSERT_GE(codes.size(), 13u) << "read " << DVMUX_PUBLIC_HEADER;
    for (const auto &[name, value] : codes) {
        const dvmux_code_info *info = dvmux_code_lookup(value);
        ASSERT_NE(info, nullptr) << name;
        EXPECT_EQ(info->name, name);
        EXPECT_EQ(dvmux_code_name(value), name);
        EXPECT_STRNE(dvmux_code_meaning(value), "not a code of this library") << name;
        EXPECT_GT(std::string(info->meaning).size(), 10u) << name;
    }
    // The table holds exactly these codes, in increasing order, each once.
    std::set<std::string> names;
    int32_t previous = -1;
    size_t i = 0;
    for (const dvmux_code_info *info; (info = dvmux_code_at(i)) != nullptr; ++i) {
        EXPECT_GT(info->code, previous) << info->name;
        previous = info->code;
        EXPECT_TRUE(codes.count(info->name) == 1 && codes.at(info->name) == info->code)
            << info->name << " is not a code of dvmux.h";
        names.insert(info->name);
    }
    EXPECT_EQ(i, codes.size());
    EXPECT_EQ(names.size(), codes.size());
}

TEST(CodeWords, OtherValues) {
    for (const int32_t v : {-1, 1, 4, 7, 18, 255, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(dvmux_code_lookup(v), nullptr) << v;
        EXPECT_STREQ(dvmux_code_name(v), "unknown code") << v;
        EXPECT_STREQ(dvmux_code_meaning(v), "not a code of this library") << v;
    }
}

}  // namespace
