/* The result-code text table against the result-code macros of the public
   headers, read from the headers themselves so that a new code without a
   text fails here. */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "zuzivozod/bitmap.h"
#include "zuzivozod/result_text.h"

namespace {

/* Name (without ZZV_) -> value of every integer macro ZZV_<name> in the
   public headers; ZZV_PUBLIC_HEADERS lists them, separated by '|'. */
std::map<std::string, int32_t> HeaderMacros() {
    std::map<std::string, int32_t> macros;
    const std::regex define(R"(^\s*#\s*define\s+ZZV_(\w+)\s+\(?\s*(-?[0-9]+)\s*\)?\s*(/\*.*)?$)");
    std::stringstream files(ZZV_PUBLIC_HEADERS);
    std::string path;
    while (std::getline(files, path, '|')) {
        std::ifstream in(path);
        EXPECT_TRUE(in.good()) << path;
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_match(line, m, define)) macros[m[1]] = std::stoi(m[2]);
        }
    }
    return macros;
}

bool IsErrorMacro(const std::string &name) { return name.rfind("ERR_", 0) == 0; }

TEST(ResultText, EveryResultMacroHasOneText) {
    const auto macros = HeaderMacros();
    /* The reading found the macros the compiler sees. */
    ASSERT_EQ(macros.count("SUCCESS"), 1u);
    EXPECT_EQ(macros.at("SUCCESS"), ZZV_SUCCESS);
    ASSERT_EQ(macros.count("ERR_GRAY32"), 1u);
    EXPECT_EQ(macros.at("ERR_GRAY32"), ZZV_ERR_GRAY32);

    std::map<int32_t, const ZzvResultText *> byCode;
    std::set<std::string> names;
    for (const ZzvResultText &t : kZzvResultTexts) {
        SCOPED_TRACE(t.name);
        EXPECT_TRUE(byCode.emplace(t.code, &t).second) << "code " << t.code << " twice";
        EXPECT_TRUE(names.insert(t.name).second) << "name twice";
        ASSERT_NE(t.message, nullptr);
        EXPECT_NE(std::string(t.message), "");
        /* Named after its macro, ZZV_<name> or ZZV_ERR_<name>; a cancel passes
           the status callback's value and has none. */
        if (t.code == 0 && std::string(t.name) == "CANCELLED") continue;
        const auto plain = macros.find(t.name), error = macros.find(std::string("ERR_") + t.name);
        const bool named =
            (plain != macros.end() && plain->second == t.code) || (error != macros.end() && error->second == t.code);
        EXPECT_TRUE(named) << "no result macro of code " << t.code;
    }
    for (const auto &[name, value] : macros) {
        if (!IsErrorMacro(name)) continue;
        SCOPED_TRACE(name);
        const auto it = byCode.find(value);
        ASSERT_NE(it, byCode.end()) << "no text for code " << value;
        EXPECT_EQ(std::string("ERR_") + it->second->name, name);
    }
}

TEST(ResultText, MessageOfEveryCodeAndNoneForOthers) {
    std::set<int32_t> codes;
    for (const ZzvResultText &t : kZzvResultTexts) {
        EXPECT_STREQ(ZzvResultMessage(t.code), t.message) << t.name;
        codes.insert(t.code);
    }
    for (int32_t code = -2000; code <= 100; ++code)
        if (!codes.count(code)) EXPECT_EQ(ZzvResultMessage(code), nullptr) << code;
    EXPECT_EQ(ZzvResultMessage(std::numeric_limits<int32_t>::min()), nullptr);
    EXPECT_EQ(ZzvResultMessage(std::numeric_limits<int32_t>::max()), nullptr);
}

}  // namespace
