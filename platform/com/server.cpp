/*
 * Builds the registry entries of a control class as REGEDIT4 text and passes that text to the
 * registry importer in one call, for adding as well as for removing. modulePathOf turns an address
 * inside a module into the kind of absolute path that registerControlClass demands. Both
 * directions take their key names from clsidKey and typeLibKey, so they stay in step when the
 * layout changes there. Removal ends with a pass over the registry itself that drops parent keys
 * left empty.
 */
#include "platform/com/server.h"

#include "platform/core/text.h"
#include "platform/registry/regedit.h"
#include "platform/registry/registry.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>

namespace platform::com {

namespace {
// Errors made here carry HRESULT values.
[[maybe_unused]] constexpr DomainErrors makeError{ErrorDomain::HResult};
} // namespace

namespace {

using registry::HKEY_CLASSES_ROOT;

const std::string ROOT = "HKEY_CLASSES_ROOT\\";

// A text value of a .reg file.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Inside a .reg string a backslash starts an escape and a bare quote ends the text, so
        // both get a backslash in front: a"b\c becomes "a\"b\\c".
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

bool hasControlCharacters(std::string_view text) {
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up, such as UTF-8 letters in a folder name, could be
        // negative and count as below 0x20.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

std::string clsidKey(const ControlClass& info) { return "CLSID\\" + formatGuid(info.clsid); }
std::string typeLibKey(const ControlClass& info) { return "TypeLib\\" + formatGuid(info.typeLib); }

// Removes the key when it is there and holds neither subkeys nor values.
void removeIfEmpty(const std::string& path) {
    // A failed read of either list leaves the key alone; only a key known to be empty is deleted.
    auto subKeys = registry::subKeyNames(HKEY_CLASSES_ROOT, path);
    auto values = registry::values(HKEY_CLASSES_ROOT, path);
    if (subKeys.ok() && values.ok() && subKeys->empty() && values->empty()) {
        (void)registry::deleteTree(HKEY_CLASSES_ROOT, path);
    }
}

} // namespace

Result<std::string> modulePathOf(const void* addressInModule) {
    Dl_info info{};
    if (::dladdr(addressInModule, &info) == 0 || !info.dli_fname || !*info.dli_fname) {
        return makeError(E_FAIL, "The file of this module cannot be found.");
    }
    // dladdr may report a relative name or a symbolic link, which realpath resolves. With a null
    // buffer realpath allocates the result by malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> absolute(::realpath(info.dli_fname, nullptr), &std::free);
    if (!absolute) {
        return makeError(E_FAIL, std::string("The path of the module ") + info.dli_fname + " cannot be resolved.");
    }
    return std::string(absolute.get());
}

Status registerControlClass(const ControlClass& info, const std::string& modulePath) {
    // A relative path would depend on the current folder of the process that loads the class, and
    // a line break would split the line-based .reg text.
    if (modulePath.empty() || modulePath[0] != '/' || hasControlCharacters(modulePath)) {
        return makeError(SELFREG_E_CLASS, "The module path \"" + cleanLine(modulePath) + "\" cannot be registered.");
    }
    const std::string folder = modulePath.substr(0, modulePath.rfind('/') + 1);
    const std::string clsid = formatGuid(info.clsid);
    const std::string typeLib = formatGuid(info.typeLib);
    const std::string classKey = ROOT + clsidKey(info);
    const std::string libKey = ROOT + typeLibKey(info) + "\\" + info.typeLibVersion;
    std::string text = "REGEDIT4\n\n";
    // An empty name stands for the key's default value, written as a bare @. An empty list still
    // writes the section header, which is how Control becomes a key without values.
    const auto key = [&](const std::string& path, std::initializer_list<std::pair<std::string, std::string>> values) {
        text += "[" + path + "]\n";
        for (const auto& [name, value] : values) {
            text += (name.empty() ? std::string("@") : quoted(name)) + "=" + quoted(value) + "\n";
        }
        text += "\n";
    };
    key(classKey, {{"", info.className}});
    key(classKey + "\\InprocServer32", {{"", modulePath}, {"ThreadingModel", "Apartment"}});
    key(classKey + "\\ProgID", {{"", info.progId}});
    key(classKey + "\\Control", {});
    key(classKey + "\\ToolboxBitmap32", {{"", modulePath + ", " + std::to_string(info.toolboxBitmapId)}});
    key(classKey + "\\TypeLib", {{"", typeLib}});
    key(classKey + "\\Version", {{"", info.typeLibVersion}});
    key(ROOT + info.progId, {{"", info.className}});
    key(ROOT + info.progId + "\\CLSID", {{"", clsid}});
    key(libKey, {{"", info.typeLibName}});
    key(libKey + "\\0\\elf", {{"", modulePath}});
    key(libKey + "\\FLAGS", {{"", "2"}});
    key(libKey + "\\HELPDIR", {{"", folder}});
    if (auto status = registry::importRegText(text); !status.ok()) {
        return makeError(SELFREG_E_CLASS, "The class " + info.className + " cannot be registered: " + status.error().message);
    }
    return {};
}

Status unregisterControlClass(const ControlClass& info) {
    // A minus after the bracket deletes a key with its subkeys, so those need no lines of their
    // own. The library's deletion names the version key, which leaves other versions in place.
    const std::string text = "REGEDIT4\n\n[-" + ROOT + clsidKey(info) + "]\n\n[-" + ROOT + info.progId + "]\n\n[-" + ROOT +
                             typeLibKey(info) + "\\" + info.typeLibVersion + "]\n\n";
    if (auto status = registry::importRegText(text); !status.ok()) {
        return makeError(SELFREG_E_CLASS, "The class " + info.className + " cannot be unregistered: " + status.error().message);
    }
    // Parents that registering may have made and that hold nothing else now.
    removeIfEmpty(typeLibKey(info));
    // Child before parent: TypeLib can only be empty once the library's own key is gone.
    removeIfEmpty("TypeLib");
    removeIfEmpty("CLSID");
    return {};
}

} // namespace platform::com
