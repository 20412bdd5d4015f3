/*
 * Holds the fixed wording and the command numbers that the scanner's windows share. The strings
 * are inline constants, so the header can be included in many places without a separate
 * definition. The numbers are the keys under which CThumbnailView registers its handlers, so a
 * command and its handler meet through the enumerator alone.
 */
#pragma once
// The scanner's own texts and command numbers, used as they stand.

namespace pixhaul::texts {

inline constexpr const char* PRODUCT = "Pixhaul";
inline constexpr const char* COMPANY = "Orvik Systems";
// Ends in a dash and a space, so a name can be appended directly.
inline constexpr const char* TITLE_PREFIX = "Pixhaul - ";
inline constexpr const char* AUTO_SCAN_IN = "Auto-scan in: ";
inline constexpr const char* FIRST_TIP = "OrvikNews";
inline constexpr const char* NO_SUBSCRIPTION =
    "You are not subscribed to any newsgroups.\nPress Update to get the newsgroup list, double-click a "
    "newsgroup to subscribe to it, then press Start Scan.";
inline constexpr const char* NO_SUBSCRIPTION_CAPTION = "No Subscribtion";
inline constexpr const char* STOPPED_SCANNING = "Stopped scanning.";
inline constexpr const char* SCANNING = "Scanning...";
inline constexpr const char* UPDATING_LIST = "Updating List...";
inline constexpr const char* INVALID_SERVER =
    "Please add a news server with the New button of the newsgroup pane, or correct the current one "
    "with its Edit button.";
inline constexpr const char* INVALID_SERVER_CAPTION = "Invalid Server Information";
inline constexpr const char* CREATE_DIRECTORY_FAILED = "Failed to create directory";
inline constexpr const char* SOCKETS_FAILED = "Windows sockets initialization failed.";
inline constexpr const char* PLUGIN_WARNING =
    "Warning: the standard plug-in \"IDE_OrvikStd.qvx\" could not be loaded.\nSome features of Pixhaul will "
    "not work correctly without this plug-in.";
inline constexpr const char* VIEW_WITH_VIEWER = "View with Glimmet...";
inline constexpr const char* EXPLORE_WITH_VIEWER = "Explore with Glimmet...";
inline constexpr const char* HELP_FILE = "Pixhaul.hlp";
inline constexpr const char* SCAN_COMPLETE = "Scan Complete";
// Heading of the one column the thumbnail view inserts into its list.
inline constexpr const char* LIST_COLUMN = "Downloaded Pictures";
inline constexpr const char* MOVE_FOLDER_TITLE = "Move file(s) to folder:";
// MoveSelected appends the file's path, hence the colon and space at the end.
inline constexpr const char* MOVE_FAILED = "Failed to move file: ";
inline constexpr const char* ERROR_CAPTION = "Error";
inline constexpr const char* ADD_TO_FILTER = "Add string to filter:";
// Goes to the status line when several or one pictures are to be previewed but the view has no
// preview factory.
inline constexpr const char* NO_PREVIEW = "No preview is available.";
// A printf format that takes one int, the type VERSION has.
inline constexpr const char* VERSION_FORMAT = "Version:%d";
inline constexpr int VERSION = 1;
inline constexpr const char* LEGAL_NOTICE =
    "Warning: this program is protected by copyright law.\nUnauthorized reproduction or distribution of "
    "this program, or any portion of it, may result in severe penalties.";

} // namespace pixhaul::texts

namespace pixhaul {

// Command numbers shared by menus, tool buttons and accelerators.
enum Command : int {
    // The values follow no numeric order, but each must stay different from the others, because a
    // handler is told apart by its number alone.
    ID_UPDATE_LIST = 32781,
    ID_START_SCAN = 32780,
    ID_STOP_SCAN = 32798,
    ID_MOVE_TO = 32776,
    ID_PREVIEW = 32772,
    ID_DELETE_IMAGES = 32782,
    ID_SELECT_ALL = 32804,
    ID_REFRESH_VIEW = 32807,
    ID_CLEAR_VIEW = 32803,
    ID_VIEW_NEWSGROUPS = 32797,
    ID_VIEW_PROGRESS = 32789,
    ID_OPTIONS = 32775,
    ID_HELP_CONTENTS = 32777,
    ID_TECH_SUPPORT = 40029,
    ID_CHECK_UPDATES = 40030,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    // Opens the first selected picture, while ID_EXPLORE opens the folder it lies in; further
    // selected pictures are ignored by both.
    ID_SHELL_OPEN = 40005,
    ID_EXPLORE = 40006,
    ID_PROPERTIES = 40007,
    // Adds the authors of the selection without asking, whereas ID_FILTER_SUBJECTS lets the user
    // edit each subject first.
    ID_FILTER_AUTHORS = 40001,
    ID_FILTER_SUBJECTS = 40013,
    ID_OPEN_WINDOW = 32791,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    ID_SUBSCRIBE_SELECTED = 40011,
    ID_UNSUBSCRIBE_SELECTED = 40012,
};

} // namespace pixhaul
