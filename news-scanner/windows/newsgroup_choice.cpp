/*
 * Picks a group's icon, filters the newsgroup list into row indexes and compares server names;
 * searches and server names share one lower-casing helper, so both ignore case.
 */
#include "news-scanner/windows/newsgroup_choice.h"

#include <algorithm>
#include <cctype>

namespace pixhaul {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes from 0x80 up would give where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

int groupImage(const scanner::NewsgroupEntry& entry) {
    if (entry.bNew != 0) {
        return IMAGE_NEW;
    }
    return entry.bSubscribed != 0 ? IMAGE_SUBSCRIBED : IMAGE_GROUP;
}

std::vector<int> chooseGroups(const scanner::CNewsgroupList& list, const std::string& findText, ListChoice choice) {
    const std::string text = lower(findText);
    std::vector<int> out;
    for (int i = 0; i < list.GetCount(); ++i) {
        const scanner::NewsgroupEntry* e = list.GetEntry(i);
        if (choice == ListChoice::Subscribed && e->bSubscribed == 0) {
            continue;
        }
        if (choice == ListChoice::New && e->bNew == 0) {
            continue;
        }
        // The entry's name is lowered here and the find text once before the loop, so "Pictures"
        // finds "alt.binaries.pictures".
        if (!text.empty() && lower(scanner::fieldText(e->szName)).find(text) == std::string::npos) {
            continue;
        }
        out.push_back(i);
    }
    return out;
}

bool sameServerName(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

} // namespace pixhaul
