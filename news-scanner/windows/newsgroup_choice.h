#pragma once
// Which groups the newsgroup pane shows for a find text and a "List:" choice, and the icon of a
// group. Plain functions over the list, so they are tested without windows.

#include "news-scanner/scanner/newsgroup_list.h"

#include <string>
#include <vector>

namespace pixhaul {

enum class ListChoice { All = 0, Subscribed = 1, New = 2 };
enum GroupImage : int { IMAGE_GROUP = 0, IMAGE_SUBSCRIBED = 1, IMAGE_NEW = 2 };

// 2 for a new group, else 1 when subscribed, else 0.
int groupImage(const scanner::NewsgroupEntry& entry);
// Indexes, in list order, of the entries whose lower-cased name contains the lower-cased text
// (an empty text matches every name) and that fit the choice.
std::vector<int> chooseGroups(const scanner::CNewsgroupList& list, const std::string& findText, ListChoice choice);
// Servers are told apart without regard to case.
bool sameServerName(const std::string& a, const std::string& b);

} // namespace pixhaul
