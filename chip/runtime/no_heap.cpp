// There is no heap. Each allocation entry point is defined here, in a section
// of its own named .heap_forbidden.*: unused, the linker drops it; called from
// anywhere, it stays and the linker script's ASSERT on .heap_forbidden fails
// the link. Defining them here also keeps the C library's allocator out.
#include <cstddef>
#include <new>

#include "../startup/startup.h"

#define CORVANE_NO_HEAP(name) __attribute__((section(".heap_forbidden." #name)))

struct _reent;

extern "C" {

CORVANE_NO_HEAP(malloc) void* malloc(std::size_t) {
  Default_Handler();
}
CORVANE_NO_HEAP(calloc) void* calloc(std::size_t, std::size_t) {
  Default_Handler();
}
CORVANE_NO_HEAP(realloc) void* realloc(void*, std::size_t) {
  Default_Handler();
}
CORVANE_NO_HEAP(free) void free(void*) {
  Default_Handler();
}
CORVANE_NO_HEAP(memalign) void* memalign(std::size_t, std::size_t) {
  Default_Handler();
}
CORVANE_NO_HEAP(_malloc_r) void* _malloc_r(_reent*, std::size_t) {
  Default_Handler();
}
CORVANE_NO_HEAP(_calloc_r) void* _calloc_r(_reent*, std::size_t, std::size_t) {
  Default_Handler();
}
CORVANE_NO_HEAP(_realloc_r) void* _realloc_r(_reent*, void*, std::size_t) {
  Default_Handler();
}
CORVANE_NO_HEAP(_free_r) void _free_r(_reent*, void*) {
  Default_Handler();
}
CORVANE_NO_HEAP(_sbrk) void* _sbrk(std::ptrdiff_t) {
  Default_Handler();
}
CORVANE_NO_HEAP(_sbrk_r) void* _sbrk_r(_reent*, std::ptrdiff_t) {
  Default_Handler();
}

}  // extern "C"

CORVANE_NO_HEAP(new) void* operator new(std::size_t) {
  Default_Handler();
}
CORVANE_NO_HEAP(new_array) void* operator new[](std::size_t) {
  Default_Handler();
}
CORVANE_NO_HEAP(new_nothrow) void* operator new(std::size_t, const std::nothrow_t&) noexcept {
  Default_Handler();
}
CORVANE_NO_HEAP(new_array_nothrow)
void* operator new[](std::size_t, const std::nothrow_t&) noexcept {
  Default_Handler();
}

#undef CORVANE_NO_HEAP
