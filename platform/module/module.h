#pragma once
// Modules loaded at run time (shared objects), entry points found by name: what the programs know
// as LoadLibrary, GetProcAddress, FreeLibrary and GetModuleFileName. Modules are opened by absolute
// path only, with every symbol bound at load time and kept private to the module.

#include "platform/core/result.h"

#include <string>
#include <string_view>

namespace platform::module {

// An opaque handle of a loaded module; null means none.
struct ModuleTag;
using Module = ModuleTag*;

enum class Unloading {
    Allowed,   // unload() really unmaps the module once nobody else holds it
    AtExitOnly // unload() drops the handle but the code stays mapped until the process exits,
               // so a thread still inside the module, or a pointer into it, stays valid
};

enum class Trust {
    Any,        // load whatever the path names
    OwnerOnly   // refuse a module, or a folder holding it, that is group- or world-writable or
                // owned by anyone other than this user or root
};

enum class Mapping {
    File,       // the code is mapped from the file itself
    PrivateCopy // the code is mapped from a sealed copy in memory made at load time, so a file
                // overwritten or cut while the program runs cannot change or take away the code
                // (the module's $ORIGIN is then no folder of the file's)
};

// Loads the module at an absolute path. Errors carry a sentence naming the file and the reason
// (the loader's own text, or why the file is not trusted). A module loaded again while loaded is
// the same module, whichever the mapping.
Result<Module> load(const std::string& path, Unloading unloading = Unloading::Allowed,
                     Trust trust = Trust::Any, Mapping mapping = Mapping::File);
// The address of an exported symbol, or null when the module does not export it.
void* symbol(Module module, const char* name);
// Gives the handle back; every successful load() wants one unload().
Status unload(Module module);

// The absolute path of the file of a loaded module.
std::string fileName(Module module);
// The absolute path of the module (or the program) that holds an address; "" when none does.
std::string fileNameOfAddress(const void* address);
// The absolute path of the running program.
std::string programFileName();

// Whether a file, and the folder that holds it, may be trusted as code: not writable by group or
// others (a sticky folder may be), owned by this user or root. The error says which of them
// fails and why.
Status checkTrusted(const std::string& path);

} // namespace platform::module
