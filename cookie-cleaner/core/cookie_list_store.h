#pragma once
// The registry store of the keep and delete lists: HKEY_CURRENT_USER\Software\Quorsoft\Biscotel
// with the subkeys "Conserver" and "Supprimer", one text value per entry named by its position
// ("0", "1", ...). Read once at start, written only when the user confirms. Every registry failure
// is silent: a key that cannot be opened or created leaves that list unloaded or unsaved.

#include "cookie-cleaner/core/cookie_list.h"

#include <cstddef>

namespace biscotel {

// Buffers of one stored entry: its value name in characters, its text in bytes.
inline constexpr std::size_t LIST_VALUE_NAME_MAX = 255;
inline constexpr std::size_t LIST_VALUE_DATA_MAX = 2000;

class CookieListStore final {
public:
    // Adds the stored names to the list (which is not cleared first).
    void loadDeleteList(CookieList& list) const;
    void loadKeepList(CookieList& list) const;
    // Writes the delete list, then the keep list, each replacing what its subkey held.
    void saveLists(const CookieList& deleteList, const CookieList& keepList) const;
};

} // namespace biscotel
