// Import and export of .reg files: a whole file applied as one change, a key written out as REGEDIT4.

#include "platform/registry/regedit.h"

#include "platform/core/text.h"
#include "platform/files/atomic_file.h"
#include "platform/registry/reg_text.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::registry {

using namespace detail;

namespace {

// The caller holds g_mutex through held. Sections run in file order, so later ones build on
// earlier ones: [-KEY] followed by [KEY] leaves a key with just the values listed after it.
LONG applyImport(std::unique_lock<std::mutex>& held, const RegText& text) {
    std::vector<HKEY> roots;
    for (const auto& key : text.keys) {
        roots.push_back(rootByName(key.root));
    }
    // A file with nothing but its header line asks for no change and succeeds without loading a
    // hive.
    if (roots.empty()) {
        return succeed();
    }
    return modifyHives(held, roots, [&](std::map<HKEY, Key*>& trees) {
        for (const auto& section : text.keys) {
            Key& tree = *trees[rootByName(section.root)];
            if (section.remove) {
                // end() - 1 needs a non-empty path, which holds because the parser refuses
                // [-ROOT]. For Software\Empty the parent path is Software and the child removed is
                // Empty.
                std::vector<std::string> parentPath(section.path.begin(), section.path.end() - 1);
                // A missing parent is no error: the key to delete is already gone.
                if (Key* parent = findPath(tree, parentPath)) {
                    parent->removeChild(section.path.back());
                }
                continue;
            }
            bool created = false;
            Key& key = createPath(tree, section.path, created);
            for (const auto& item : section.values) {
                if (item.value) {
                    key.setValue(*item.value);
                } else {
                    key.removeValue(item.name);
                }
            }
        }
        return succeed();
    });
}

} // namespace

Status importRegText(std::string_view bytes) {
    // Parsing ends before the lock is taken, so a bad file returns here without touching a hive.
    auto parsed = parseRegText(bytes, TextOrigin::Windows);
    if (!parsed.ok()) {
        return parsed.error();
    }
    std::unique_lock lock(g_mutex);
    if (const LONG rc = applyImport(lock, *parsed); rc != ERROR_SUCCESS) {
        return toError(rc, "cannot import");
    }
    return {};
}

Status importRegFile(const std::string& path) {
    auto bytes = files::readFile(path);
    if (!bytes.ok()) {
        return bytes.error();
    }
    if (!bytes->has_value()) {
        return makeError(ERROR_FILE_NOT_FOUND, path + " does not exist");
    }
    auto status = importRegText(**bytes);
    if (!status.ok()) {
        return makeError(status.error().code, path + ": " + status.error().message);
    }
    return {};
}

Result<std::string> exportKeyText(std::string_view keyPath) {
    // HKEY_CURRENT_USER\Software\X splits at 17 into the root name and Software\X. Without a
    // backslash the whole text is the root and the subkey path is empty.
    const auto slash = keyPath.find('\\');
    const std::string_view rootText = keyPath.substr(0, slash);
    const HKEY root = rootByName(rootText);
    if (!root) {
        return makeError(ERROR_INVALID_PARAMETER, "unknown root key \"" + cleanLine(rootText) + "\"");
    }
    std::lock_guard lock(g_mutex);
    Target target;
    Key* key = nullptr;
    LONG rc = resolveWithPath(root, slash == std::string_view::npos ? "" : keyPath.substr(slash + 1), target);
    if (rc == ERROR_SUCCESS) {
        rc = readKey(target, key);
    }
    if (rc != ERROR_SUCCESS) {
        return toError(rc, "cannot export " + cleanLine(keyPath));
    }
    std::string out = "REGEDIT4\n\n";
    // key points into the cached tree, so the text is built while the lock is still held.
    formatKey(out, rootName(root), target.path, *key, true);
    return out;
}

Status exportKeyFile(std::string_view keyPath, const std::string& path) {
    auto text = exportKeyText(keyPath);
    if (!text.ok()) {
        return text.error();
    }
    // The text is complete before the file is touched, so a failed lookup leaves an existing file
    // as it was.
    return files::replaceFile(path, *text, 0600);
}

} // namespace platform::registry
