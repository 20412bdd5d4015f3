/*
 * Checks the sorted order, the lookup, the selection and the file indices of a CookieList on plain
 * names, without a registry or a cache.
 */
#include "cookie-cleaner/core/cookie_list.h"

#include <gtest/gtest.h>

namespace biscotel {
namespace {

std::vector<std::string> names(const CookieList& list) {
    std::vector<std::string> out;
    for (const auto& e : list.entries()) {
        out.push_back(e.name);
    }
    return out;
}

TEST(CookieList, KeepsSortedOrderIgnoringCaseAndFindsIgnoringCase) {
    CookieList list;
    // Once case is folded, the first alpha name is a prefix of the second, so it sorts before it.
    for (const char* name : {"me@zeta.test/", "me@Alpha.test/", "me@beta.test/x", "me@alpha.test/b"}) {
        list.add(name);
    }
    EXPECT_EQ(names(list), (std::vector<std::string>{"me@Alpha.test/", "me@alpha.test/b", "me@beta.test/x", "me@zeta.test/"}));
    EXPECT_EQ(list.findExact("ME@ALPHA.TEST/"), 0u);
    EXPECT_EQ(list.findExact("me@zeta.test/"), 3u);
    // The whole name has to match: without the final slash nothing is found.
    EXPECT_FALSE(list.findExact("me@zeta.test"));
}

TEST(CookieList, SelectionAndPresence) {
    CookieList list;
    list.add("a", 0);
    // Gets the default NO_FILE, so presence rests on "a" alone, whose index 0 counts as a real
    // file index.
    list.add("b");
    EXPECT_FALSE(list.hasSelection());
    list.setSelected(1, true);
    EXPECT_EQ(list.selection(), std::vector<std::size_t>{1});
    list.selectAll();
    EXPECT_EQ(list.selection(), (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(list.anyPresent());
    list.clearFileIndices();
    EXPECT_FALSE(list.anyPresent());
    EXPECT_TRUE(isRemovable(ListId::Keep));
    EXPECT_FALSE(isRemovable(ListId::New));
    EXPECT_TRUE(isRemovable(ListId::Delete));
}

} // namespace
} // namespace biscotel
