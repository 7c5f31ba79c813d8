#include "core/database/sqlite_memory.h"

#include "utils/huge_pages.h"

#include <sqlite3.h>

#include <cstddef>

namespace marivelt {

namespace {

// Blocks of this size and more are mappings of their own (limit_retained_memory): the
// advice then reaches no other block.
constexpr int LARGE_BLOCK = 4 * 1024 * 1024;

sqlite3_mem_methods system_memory{};

void* allocate(int size) {
    void* block = system_memory.xMalloc(size);
    if (size >= LARGE_BLOCK) advise_huge_pages(block, static_cast<std::size_t>(size));
    return block;
}

}  // namespace

void prepare_sqlite_memory() {
    // Once, and before any other thread's open: sqlite3_config is not safe beside one.
    static const bool prepared = [] {
        // Refused, and nothing changed, once SQLite has started.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &system_memory) != SQLITE_OK || !system_memory.xMalloc)
            return false;
        sqlite3_mem_methods methods = system_memory;
        methods.xMalloc = allocate;
        return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
    }();
    (void)prepared;
}

}  // namespace marivelt
