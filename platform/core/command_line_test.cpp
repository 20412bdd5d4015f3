/*
 * Tests the command-line helpers through a small parser built like the loop of a program. parse()
 * runs an OptionReader over a list and gathers what it found in a Parsed, which the table test
 * compares field by field with the expected row. Further tests cover wantsHelp, with and without a
 * list of options that take values, and a reader built from a temporary list.
 */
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
    // Port 0 is a valid value, so -1 marks that no port was read.
    int port = -1;
    bool flag = false;
    std::vector<std::string> words;
    // Empty unless the walk stopped at a refused argument; what was read before that stays in the
    // other fields.
    std::string error;
};

Parsed parse(const std::vector<std::string>& args) {
    Parsed p;
    OptionReader reader(args);
    while (reader.next()) {
        // A new Status counts as success, so the branches for a flag or a word need not set it.
        Status s;
        if (reader.is("--folder")) {
            s = reader.value(p.folder);
        } else if (reader.is("--port")) {
            s = reader.port(p.port);
        } else if (reader.is("--flag")) {
            p.flag = true;
        } else if (reader.isWord()) {
            // Tested after the named options. Past "--" is() answers false for any name, so
            // "--flag" lands here as a word.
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
        // An option's value may look like an option, even like the help.
        {{"--folder", "-h", "--flag"}, "-h", -1, true, {}, ""},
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
        // front() on an empty vector is undefined, and the first row has no arguments.
        const std::string label = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(p.folder, c.folder) << label;
        // The rows with "70000" and "25x" expect -1, which shows that port() leaves its target
        // alone when it refuses a value.
        EXPECT_EQ(p.port, c.port) << label;
        EXPECT_EQ(p.flag, c.flag) << label;
        EXPECT_EQ(p.words, c.words) << label;
        EXPECT_EQ(p.error, c.error) << label;
    }
}

TEST(CommandLine, HelpIsAskedBeforeAnyEndOfOptions) {
    EXPECT_TRUE(wantsHelp({"--help"}));
    // No value options are passed here, so "x" is examined like any other argument and the search
    // goes on to "-h".
    EXPECT_TRUE(wantsHelp({"--folder", "x", "-h"}));
    EXPECT_FALSE(wantsHelp({"--", "--help"}));
    // The whole argument must match; a common beginning is not enough.
    EXPECT_FALSE(wantsHelp({"--helpful"}));
}

TEST(CommandLine, TheValueOfAnOptionIsNeverAHelpRequest) {
    struct Case {
        std::vector<std::string> args;
        bool help;
    };
    const std::vector<Case> cases = {
        {{"--folder", "-h"}, false},
        {{"--folder", "--help", "--port", "25"}, false},
        {{"--folder", "-h", "-h"}, true},
        {{"--folder", "x", "--help"}, true},
        {{"--flag", "-h"}, true}, // a flag takes no value
        {{"--port", "25", "--", "-h"}, false},
    };
    for (const Case& c : cases) {
        // Reads args[1], so each row of this table needs at least two arguments.
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        // "--flag" is missing from the list, so the "-h" after it is a request. In "--folder -h
        // -h" the first "-h" is skipped as the value and the second one counts.
        EXPECT_EQ(wantsHelp(c.args, {"--folder", "--port"}), c.help);
    }
}

TEST(CommandLine, AReaderMadeFromATemporaryListReadsItsOwnCopy) {
    const auto arguments = [] { return std::vector<std::string>{"--folder", "/data/mail", "word"}; };
    // The temporary vector is gone at the end of this statement; a reader that kept a reference
    // would read freed memory below.
    OptionReader reader(arguments());
    // Whatever took the temporary's place since, the reader reads what it was given.
    const std::vector<std::string> other(16, std::string(32, 'x'));
    std::string folder;
    ASSERT_TRUE(reader.next());
    ASSERT_TRUE(reader.is("--folder"));
    ASSERT_TRUE(reader.value(folder).ok());
    EXPECT_EQ(folder, "/data/mail");
    // value() left the reader on "/data/mail", so this step reaches "word" and not the value
    // again.
    ASSERT_TRUE(reader.next());
    EXPECT_TRUE(reader.isWord());
    EXPECT_EQ(reader.current(), "word");
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(other.size(), 16u);
}

} // namespace
} // namespace platform::cli
