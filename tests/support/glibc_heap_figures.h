#pragma once

// MARIVELT_TEST_GLIBC_HEAP is 1 where the process's heap is glibc's own, so that mallinfo2()
// and malloc_trim() describe it. A sanitizer's allocator takes malloc's place: glibc's heap
// figures say nothing then. GCC names the sanitizers with macros, Clang through __has_feature.
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MARIVELT_TEST_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MARIVELT_TEST_SANITIZER_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && !defined(MARIVELT_TEST_SANITIZER_ALLOCATOR)
#define MARIVELT_TEST_GLIBC_HEAP 1
#include <malloc.h>
#else
#define MARIVELT_TEST_GLIBC_HEAP 0
#endif
