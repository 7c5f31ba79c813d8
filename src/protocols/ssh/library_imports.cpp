/*
 * Redirects a C library function for chosen shared libraries by rewriting their import slots in
 * memory. redirect_library_import() fills a Search and has dl_iterate_phdr call visit() for the
 * loaded objects; visit() reads the dynamic section of an object whose file name matches and hands
 * the fitting relocations to rewrite_slot(). The Search carries the request in and the number of
 * rewritten slots back out. A library loaded after the call keeps its own imports, so the target
 * has to be loaded first.
 */
#include "protocols/ssh/library_imports.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace marivelt {

#if defined(__x86_64__) || defined(__aarch64__)

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t jump_slot = R_X86_64_JUMP_SLOT;
constexpr std::uint32_t glob_dat = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr std::uint32_t jump_slot = R_AARCH64_JUMP_SLOT;
constexpr std::uint32_t glob_dat = R_AARCH64_GLOB_DAT;
#endif

struct Search {
    const char* library;
    const char* symbol;
    void* replacement;
    int rewritten = 0;
};

// Writes one import slot; a slot in the read-only part after relocation is opened for the write
// and closed again.
bool rewrite_slot(std::uintptr_t slot, void* replacement, std::uintptr_t relro_begin, std::uintptr_t relro_end) {
    const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t page = slot & ~(page_size - 1);
    // Covers a slot that straddles two pages: with 4096-byte pages, a slot at 0x5ffc ends at
    // 0x6003, so the range is 0x2000 bytes from 0x5000. A slot inside one page gives 0x1000.
    const std::uintptr_t length = ((slot + sizeof(void*) - 1) & ~(page_size - 1)) + page_size - page;
    if (::mprotect(reinterpret_cast<void*>(page), length, PROT_READ | PROT_WRITE) != 0) return false;
    // Other threads may be calling through the slot at this moment, so the pointer changes in one
    // atomic store.
    reinterpret_cast<std::atomic<void*>*>(slot)->store(replacement);
    // A slot outside that range stays writable, because the loader may still fill in its
    // neighbours when it binds lazily.
    if (slot >= relro_begin && slot < relro_end) ::mprotect(reinterpret_cast<void*>(page), length, PROT_READ);
    return true;
}

int visit(dl_phdr_info* info, size_t, void* data) {
    auto& search = *static_cast<Search*>(data);
    const char* path = info->dlpi_name;
    // Returning 0 makes dl_iterate_phdr go on to the next object; another value would end the
    // walk. The main program has an empty name and is passed over here.
    if (!path || !*path) return 0;
    const char* slash = std::strrchr(path, '/');
    if (!std::strstr(slash ? slash + 1 : path, search.library)) return 0;

    const ElfW(Addr) base = info->dlpi_addr;
    const ElfW(Dyn)* dynamic = nullptr;
    std::uintptr_t relro_begin = 0, relro_end = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + header.p_vaddr);
        if (header.p_type == PT_GNU_RELRO) {
            relro_begin = base + header.p_vaddr;
            relro_end = relro_begin + header.p_memsz;
        }
    }
    if (!dynamic) return 0;

    // The loader has usually turned these into addresses already; an offset is still below the base.
    const auto address = [base](ElfW(Addr) value) { return value < base ? value + base : value; };
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    std::size_t names_size = 0;
    const ElfW(Rela) * tables[2] = {nullptr, nullptr};
    std::size_t sizes[2] = {0, 0};
    bool plt_is_rela = true;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
            case DT_SYMTAB:
                symbols = reinterpret_cast<const ElfW(Sym)*>(address(entry->d_un.d_ptr));
                break;
            case DT_STRTAB:
                names = reinterpret_cast<const char*>(address(entry->d_un.d_ptr));
                break;
            case DT_STRSZ:
                names_size = entry->d_un.d_val;
                break;
            case DT_JMPREL:
                tables[0] = reinterpret_cast<const ElfW(Rela)*>(address(entry->d_un.d_ptr));
                break;
            case DT_PLTRELSZ:
                sizes[0] = entry->d_un.d_val;
                break;
            case DT_PLTREL:
                plt_is_rela = entry->d_un.d_val == DT_RELA;
                break;
            case DT_RELA:
                tables[1] = reinterpret_cast<const ElfW(Rela)*>(address(entry->d_un.d_ptr));
                break;
            case DT_RELASZ:
                sizes[1] = entry->d_un.d_val;
                break;
            default:
                break;
        }
    }
    // Both tables are walked as entries with an addend, so an object whose PLT relocations have
    // the other layout is left untouched.
    if (!symbols || !names || !plt_is_rela) return 0;
    for (int table = 0; table < 2; ++table) {
        if (!tables[table]) continue;
        for (std::size_t i = 0; i < sizes[table] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela)& relocation = tables[table][i];
            const auto type = static_cast<std::uint32_t>(ELF64_R_TYPE(relocation.r_info));
            // Ordinary calls go through a jump slot, while a function whose address is taken, or
            // that is called without a PLT stub, uses a GOT entry; both kinds have to change.
            if (type != jump_slot && type != glob_dat) continue;
            const ElfW(Word) name = symbols[ELF64_R_SYM(relocation.r_info)].st_name;
            if (name >= names_size || std::strcmp(names + name, search.symbol) != 0) continue;
            if (rewrite_slot(base + relocation.r_offset, search.replacement, relro_begin, relro_end))
                ++search.rewritten;
        }
    }
    return 0;
}

}  // namespace

bool redirect_library_import(const char* library, const char* symbol, void* replacement) {
    Search search{library, symbol, replacement};
    dl_iterate_phdr(visit, &search);
    return search.rewritten > 0;
}

#else

bool redirect_library_import(const char*, const char*, void*) {
    return false;
}

#endif

}  // namespace marivelt
