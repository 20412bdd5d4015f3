#include "platform/core/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace platform::cli {
namespace {

// Reads "--folder DIR", "--port N", "--flag" and words the way a program's parser does.
struct Parsed {
    std::string folder;
    int port = -1;
    bool flag = false;
    std::vector<std::string> words;
    std::string error;
};

Parsed parse(const std::vector<std::string>& args) {
    Parsed p;
    OptionReader reader(args);
    while (reader.next()) {
        Status s;
        if (reader.is("--folder")) {
            s = reader.value(p.folder);
        } else if (reader.is("--port")) {
            s = reader.port(p.port);
        } else if (reader.is("--flag")) {
            p.flag = true;
        } else if (reader.isWord()) {
            p.words.push_back(reader.current());
        } else {
            s = reader.unknown();
        }
        if (!s) {
            p.error = s.error().message;
            break;
        }
    }
    return p;
}

TEST(CommandLine, OptionsValuesAndWords) {
    struct Case {
        std::vector<std::string> args;
        std::string folder;
        int port;
        bool flag;
        std::vector<std::string> words;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{}, "", -1, false, {}, ""},
        {{"--folder", "/data", "--port", "2525", "--flag"}, "/data", 2525, true, {}, ""},
        {{"Front Door", "--flag", "cam"}, "", -1, true, {"Front Door", "cam"}, ""},
        {{"--folder"}, "", -1, false, {}, "option --folder needs a value"},
        {{"--folder", ""}, "", -1, false, {}, "option --folder needs a value"},
        {{"--port", "70000"}, "", -1, false, {}, "option --port needs a port number from 0 to 65535, not \"70000\""},
        {{"--port", "25x"}, "", -1, false, {}, "option --port needs a port number from 0 to 65535, not \"25x\""},
        {{"--colour", "red"}, "", -1, false, {}, "unknown option --colour"},
        {{"-x"}, "", -1, false, {}, "unknown option -x"},
        // After "--" everything is a word, even what looks like an option.
        {{"--", "--flag", "-name-"}, "", -1, false, {"--flag", "-name-"}, ""},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        const std::string label = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(p.folder, c.folder) << label;
        EXPECT_EQ(p.port, c.port) << label;
        EXPECT_EQ(p.flag, c.flag) << label;
        EXPECT_EQ(p.words, c.words) << label;
        EXPECT_EQ(p.error, c.error) << label;
    }
}

TEST(CommandLine, HelpIsAskedBeforeAnyEndOfOptions) {
    EXPECT_TRUE(wantsHelp({"--help"}));
    EXPECT_TRUE(wantsHelp({"--folder", "x", "-h"}));
    EXPECT_FALSE(wantsHelp({"--", "--help"}));
    EXPECT_FALSE(wantsHelp({"--helpful"}));
}

} // namespace
} // namespace platform::cli
