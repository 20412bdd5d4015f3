/*
 * Redirects a fixed set of the decoder library's stdio calls to their unlocked forms by
 * overwriting slots of its import table in memory. UnlockDecoderStdio runs rebind once; rebind
 * locates the loaded object with findLibrary, reads the relocation, symbol and string tables from
 * its dynamic section, and passes each slot with a listed name to writeSlot. The returned list
 * names the slots written, so an empty list means the locked calls stay.
 */
#include "news-scanner/scanner/decoder_stdio.h"

#include <cstdio>
#define PROTOTYPES 1
#include <uudeview.h>

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace scanner {

namespace {

struct Rebinding {
    const char* name;
    void* to;
};

// The per-character and block calls of stdio that have an unlocked form.
const Rebinding REBINDINGS[] = {
    {"fgetc", reinterpret_cast<void*>(&::fgetc_unlocked)},
    {"feof", reinterpret_cast<void*>(&::feof_unlocked)},
    {"ferror", reinterpret_cast<void*>(&::ferror_unlocked)},
    {"fputc", reinterpret_cast<void*>(&::fputc_unlocked)},
    {"fputs", reinterpret_cast<void*>(&::fputs_unlocked)},
    {"fread", reinterpret_cast<void*>(&::fread_unlocked)},
    {"fwrite", reinterpret_cast<void*>(&::fwrite_unlocked)},
};

#if defined(__x86_64__)
constexpr auto JUMP_SLOT = R_X86_64_JUMP_SLOT;
constexpr auto GLOB_DAT = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr auto JUMP_SLOT = R_AARCH64_JUMP_SLOT;
constexpr auto GLOB_DAT = R_AARCH64_GLOB_DAT;
#else
#define SCANNER_NO_REBINDING 1
#endif

struct Library {
    ElfW(Addr) base = 0;
    const ElfW(Dyn)* dynamic = nullptr;
    // The part made read-only once relocated (PT_GNU_RELRO); the slots there are left so again.
    ElfW(Addr) relroStart = 0, relroEnd = 0;
};

// The loaded object that holds the decoder library's code.
int findLibrary(dl_phdr_info* info, std::size_t, void* data) {
    auto* library = static_cast<Library*>(data);
    // The address of a library function serves as the probe: the object with a loaded segment
    // around it is the one wanted.
    const auto probe = reinterpret_cast<ElfW(Addr)>(&UUInitialize);
    bool holds = false;
    const ElfW(Dyn)* dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && probe >= start && probe < start + ph.p_memsz) {
            holds = true;
        } else if (ph.p_type == PT_DYNAMIC) {
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(start);
        } else if (ph.p_type == PT_GNU_RELRO) {
            library->relroStart = start;
            library->relroEnd = start + ph.p_memsz;
        }
    }
    // The bounds above are stored before it is known whether this object matches, so they are
    // cleared here; a match without PT_GNU_RELRO would otherwise inherit an earlier object's
    // range. Returning 0 moves dl_iterate_phdr on to the next object, 1 ends the walk.
    if (!holds || dynamic == nullptr) {
        library->relroStart = library->relroEnd = 0;
        return 0;
    }
    library->base = info->dlpi_addr;
    library->dynamic = dynamic;
    return 1;
}

// Writes one import slot; a slot in the read-only part is made writable for the moment.
bool writeSlot(void** slot, void* to, bool readOnly) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(slot);
    // mprotect needs a page-aligned start. With 4096-byte pages a slot at 0x5ff8 gives first
    // 0x5000 and length 0x1000.
    void* first = reinterpret_cast<void*>(at & ~(page - 1));
    const std::size_t length = (at + sizeof(void*)) - reinterpret_cast<std::uintptr_t>(first);
    if (readOnly && ::mprotect(first, length, PROT_READ | PROT_WRITE) != 0) {
        return false;
    }
    // The pointer is stored in one piece, so a thread calling through the slot meets either the
    // old or the new address.
    __atomic_store_n(slot, to, __ATOMIC_SEQ_CST);
    if (readOnly) {
        ::mprotect(first, length, PROT_READ);
    }
    return true;
}

std::vector<std::string> rebind() {
    std::vector<std::string> done;
#if !defined(SCANNER_NO_REBINDING)
    Library library;
    if (::dl_iterate_phdr(findLibrary, &library) == 0 || library.dynamic == nullptr) {
        return done;
    }
    // The loader may have relocated the addresses in the dynamic section already, or not.
    const auto address = [&library](ElfW(Addr) value) {
        // A value below the base is taken as an offset: with base 0x7f0000000000, 0x3d8 becomes
        // 0x7f00000003d8, while 0x7f00000003d8 stays.
        return value < library.base ? value + library.base : value;
    };
    ElfW(Addr) jmprel = 0, rela = 0, symtab = 0, strtab = 0;
    std::size_t jmprelSize = 0, relaSize = 0;
    ElfW(Sxword) pltrel = DT_RELA;
    for (const ElfW(Dyn)* d = library.dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_JMPREL: jmprel = address(d->d_un.d_ptr); break;
        case DT_PLTRELSZ: jmprelSize = d->d_un.d_val; break;
        case DT_PLTREL: pltrel = static_cast<ElfW(Sxword)>(d->d_un.d_val); break;
        case DT_RELA: rela = address(d->d_un.d_ptr); break;
        case DT_RELASZ: relaSize = d->d_un.d_val; break;
        case DT_SYMTAB: symtab = address(d->d_un.d_ptr); break;
        case DT_STRTAB: strtab = address(d->d_un.d_ptr); break;
        default: break;
        }
    }
    // The entries are read as Rela records, so a jump table in the Rel format, which has another
    // record size, is refused.
    if (symtab == 0 || strtab == 0 || pltrel != DT_RELA) {
        return done;
    }
    const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(symtab);
    const auto* names = reinterpret_cast<const char*>(strtab);
    const auto apply = [&](ElfW(Addr) table, std::size_t size) {
        const auto* entries = reinterpret_cast<const ElfW(Rela)*>(table);
        for (std::size_t i = 0; table != 0 && i < size / sizeof(ElfW(Rela)); ++i) {
            const auto type = ELF64_R_TYPE(entries[i].r_info);
            // Only these two types are handled, since their slots hold the plain address of the
            // named symbol.
            if (type != JUMP_SLOT && type != GLOB_DAT) {
                continue;
            }
            const char* name = names + symbols[ELF64_R_SYM(entries[i].r_info)].st_name;
            const ElfW(Addr) slot = library.base + entries[i].r_offset;
            const bool readOnly = slot >= library.relroStart && slot < library.relroEnd;
            for (const Rebinding& r : REBINDINGS) {
                if (std::strcmp(name, r.name) == 0 && writeSlot(reinterpret_cast<void**>(slot), r.to, readOnly)) {
                    // Added once per slot, so a function imported through both kinds of slot is
                    // listed twice.
                    done.emplace_back(r.name);
                }
            }
        }
    };
    // Both tables are walked because a call can go through a jump slot or through a GLOB_DAT
    // entry.
    apply(jmprel, jmprelSize);
    apply(rela, relaSize);
#endif
    return done;
}

} // namespace

const std::vector<std::string>& UnlockDecoderStdio() {
    static std::once_flag once;
    static std::vector<std::string> done;
    // Concurrent callers wait here until the list is filled; it does not change afterwards, so a
    // reference can be returned.
    std::call_once(once, [] { done = rebind(); });
    return done;
}

} // namespace scanner
