#pragma once
// The cookie cleaner's string table (French texts, UTF-8) and its built-in help text.

#include <string>

namespace biscotel {

inline constexpr int IDS_COOKIE_PREFIX = 1;
inline constexpr int IDS_WEB_LINK_TEXT = 40008;
inline constexpr int IDS_WEB_LINK_TARGET = 40009;
inline constexpr int IDS_MAIL_LINK_TEXT = 40010;
inline constexpr int IDS_MAIL_LINK_TARGET = 40011;
inline constexpr int IDS_REGISTRY_KEY = 40017;
inline constexpr int IDS_KEEP_SUBKEY = 40018;
inline constexpr int IDS_DELETE_SUBKEY = 40019;
inline constexpr int IDS_KEEP_COUNT = 40020;
inline constexpr int IDS_NEW_COUNT = 40021;
inline constexpr int IDS_DELETE_COUNT = 40022;
inline constexpr int IDS_CAPTION = 40023;
inline constexpr int IDS_EMPTY_DELETE_QUESTION = 40024;
inline constexpr int IDS_EMPTY_KEEP_QUESTION = 40025;
inline constexpr int IDS_TIP_EMPTY_KEEP = 40026;
inline constexpr int IDS_TIP_EMPTY_DELETE = 40027;
inline constexpr int IDS_TIP_REFRESH = 40028;
inline constexpr int IDS_TIP_LISTS = 40029;

// Registers the table with platform/resources (once per process; later calls do nothing).
void registerBiscotelStrings();

// The "Comment faire..." text (resource 141), UTF-8 with LF line ends.
const std::string& howToText();

} // namespace biscotel
