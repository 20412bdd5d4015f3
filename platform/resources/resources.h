#pragma once
// Texts and pictures compiled into the program. A program registers its string table once at
// start-up and reads texts by number; pictures are found by name, either registered as bytes or
// embedded with the CMake helper suite_add_pictures (their file name is their name).

#include "platform/core/result.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform::resources {

struct StringEntry {
    int id;
    std::string_view text;
};

// Adds texts to the string table; a later entry replaces an earlier one with the same id.
void registerStrings(std::initializer_list<StringEntry> entries);
// The text with this number; "" when the table has none.
std::string ResString(int id);
bool hasString(int id);

// Adds a picture (encoded PNG, JPEG, BMP, GIF ... bytes) under a name.
void registerPicture(std::string_view name, std::vector<unsigned char> bytes);
// The encoded bytes of a picture by name.
platform::Result<std::vector<unsigned char>> picture(std::string_view name);

} // namespace platform::resources
