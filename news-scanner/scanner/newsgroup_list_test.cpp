/*
 * Checks the newsgroup list against real files in a temporary folder. The tests build a list, save
 * it and compare the file's exact text, or write a file by hand and look at what Load makes of it.
 * Lists built with a null report callback also show that the callback is optional. Where errors
 * matter, a counting callback takes its place.
 */
#include "news-scanner/scanner/newsgroup_list.h"

#include "news-scanner/scanner/scanner_test_support.h"

#include <gtest/gtest.h>

namespace scanner {
namespace {

using test::TestFolder;

TEST(NewsgroupList, NewServerReadsBackWithoutDateOrGroups) {
    TestFolder folder;
    CNewsgroupList list(folder.path(), nullptr);
    list.CreateEmptyFile("news");
    EXPECT_EQ(test::readFile(folder / "news.ngl"), "0 0 0\n");
    list.Load("news");
    EXPECT_EQ(list.GetDate(), "0");
    EXPECT_EQ(list.GetTime(), "0");
    EXPECT_EQ(list.GetCount(), 0);
}

// In byte order 'A' (0x41) comes before 'a' (0x61), so Alt.Pics precedes alt.pics, and the two
// stay separate groups.
TEST(NewsgroupList, SavedGroupsComeBackSortedByBytes) {
    TestFolder folder;
    {
        CNewsgroupList list(folder.path(), nullptr);
        for (const char* line : {"alt.pics 10 1 y", "Alt.Pics 3 1 y", "comp.misc 5 2 y"}) {
            EXPECT_TRUE(list.AddFromListLine(line));
        }
        // SetSubscribed and SetLastArticle search by bisection, so the list is sorted before they
        // are called.
        list.Sort();
        list.SetSubscribed("alt.pics", true);
        list.SetLastArticle("alt.pics", 5'000'000'000); // past 32 bits
        list.SetDate("261217");
        list.SetTime("060102");
        list.Save("news.example.test");
    }
    EXPECT_EQ(test::readFile(folder / "news.example.test.ngl"),
              "261217 060102 3\nAlt.Pics 0 0\nalt.pics 1 5000000000\ncomp.misc 0 0\n");
    CNewsgroupList list(folder.path(), nullptr);
    list.Load("news.example.test");
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetEntry(1)->nLastArticle, 5'000'000'000);
    // The groups were marked new when added, but the file has no place for that mark, so it is
    // gone after loading.
    EXPECT_EQ(list.GetEntry(1)->bNew, 0);
    EXPECT_TRUE(list.IsSubscribed(1));
    EXPECT_FALSE(list.IsDirty());
}

// How far a scan read past a held mark is kept beside the mark while it lies above it; a mark set
// anew (renumbered articles) forgets it.
TEST(NewsgroupList, ReadPastAHeldMarkIsKeptWhileAboveIt) {
    TestFolder folder;
    {
        CNewsgroupList list(folder.path(), nullptr);
        for (const char* line : {"a.held 9 1 y", "b.passed 9 1 y", "c.renumbered 9 1 y"}) {
            EXPECT_TRUE(list.AddFromListLine(line));
        }
        for (const char* group : {"a.held", "b.passed", "c.renumbered"}) {
            list.RaiseLastArticle(group, 4);
            // All three groups now stand at 4 with reading up to 9; the calls below then move each
            // of them differently.
            list.RaiseReadTo(group, 9);
        }
        list.RaiseLastArticle("b.passed", 9);
        list.RaiseReadTo("a.held", 7); // lower: no change
        list.SetLastArticle("c.renumbered", 2);
        list.Save("news");
    }
    // a.held keeps its 9 because it lies above 4. b.passed has caught up at 9, so the extra number
    // is left out, and c.renumbered lost its number when the mark was set anew.
    EXPECT_EQ(test::readFile(folder / "news.ngl"), "0 0 3\na.held 0 4 9\nb.passed 0 9\nc.renumbered 0 2\n");
    CNewsgroupList list(folder.path(), nullptr);
    list.Load("news");
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetEntry(0)->nLastArticle, 4);
    EXPECT_EQ(list.GetEntry(0)->nReadTo, 9);
    EXPECT_EQ(list.GetEntry(1)->nReadTo, 0);
}

// Damage in the header is reported and yields no groups; damage in an entry is silent and keeps
// the groups before it.
TEST(NewsgroupList, DamagedFilesKeepWhatWasWhole) {
    struct Case {
        const char* name;
        const char* file;
        int groups;
        bool reported;
    };
    const Case cases[] = {
        {"third entry lacks its number", "0 0 3\na 0 1\nb 1 2\nc 0\n", 2, false},
        {"entry number is no number", "0 0 2\na 0 1\nb x 2\n", 1, false},
        {"header lacks its count", "0 0\na 0 1\n", 0, true},
        {"empty file", "", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        test::writeFile(folder / "s.ngl", c.file);
        int reports = 0;
        CNewsgroupList list(folder.path(), [&](const std::string& text, const std::string& caption) {
            EXPECT_EQ(text, "Error reading newsgroup file.");
            EXPECT_EQ(caption, "Error");
            ++reports;
        });
        list.Load("s");
        EXPECT_EQ(list.GetCount(), c.groups);
        EXPECT_EQ(reports > 0, c.reported);
    }
}

TEST(NewsgroupList, ServerNamesBecomeFileNamesOnlyWhenPlain) {
    for (const char* name : {"news.example.test", "127.0.0.1", "news-1_a"}) {
        EXPECT_TRUE(ServerListPath("/d", name)) << name;
    }
    for (const char* name : {"", ".", "..", "../etc/passwd", "a/b", ".hidden", "a b", "x\ny"}) {
        EXPECT_FALSE(ServerListPath("/d", name)) << name;
    }
    TestFolder folder;
    int reports = 0;
    CNewsgroupList list(folder.path(), [&](const std::string&, const std::string&) { ++reports; });
    // Makes the list dirty, as Save on a clean list returns before it looks at the server name.
    list.AddFromListLine("alt.test 1 1 y");
    list.Save("../outside");
    EXPECT_EQ(reports, 1);
    // The report alone would not prove that no file was written, so the place the name points to
    // is checked as well.
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/../outside.ngl"));
}

// Names are not compared on adding, so the same group twice gives two entries. The first line has
// no blank, which makes the whole line the name, while an empty name and one of 300 characters are
// turned down.
TEST(NewsgroupList, NewGroupsAlreadyListedAreAddedAgain) {
    TestFolder folder;
    CNewsgroupList list(folder.path(), nullptr);
    list.AddFromListLine("alt.test");
    list.AddFromListLine("alt.test 2 1 y");
    EXPECT_FALSE(list.AddFromListLine(""));
    EXPECT_FALSE(list.AddFromListLine(std::string(300, 'a')));
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetEntry(1)->bNew, 1);
}

} // namespace
} // namespace scanner
