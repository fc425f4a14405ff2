/*
 * The firmware's allocation functions over the default heap. The forced
 * firmware header maps malloc/free/realloc/calloc/strdup onto these.
 */
#include "umbo/core/memmgr.h"

#include <string.h>

#include "umbo/core/check.h"
#include "umbo/core/memmgr_heap_internal.h"

void* umbo_malloc(size_t size) {
    return umbo::default_heap().allocate(size);
}

void umbo_free(void* p) {
    umbo::default_heap().deallocate(p);
}

void* umbo_realloc(void* p, size_t size) {
    return umbo::default_heap().reallocate(p, size);
}

void* umbo_calloc(size_t count, size_t size) {
    size_t total = 0;
    if(__builtin_mul_overflow(count, size, &total)) {
        umbo_crash("out of memory");
    }
    /* Already zero-filled. */
    return umbo_malloc(total);
}

char* umbo_strdup(const char* s) {
    umbo_check(s != nullptr);
    const size_t size = strlen(s) + 1;
    char* copy = static_cast<char*>(umbo_malloc(size));
    memcpy(copy, s, size);
    return copy;
}

size_t memmgr_get_free_heap(void) {
    return umbo::default_heap().free_bytes();
}

size_t memmgr_get_total_heap(void) {
    return umbo::default_heap().total_bytes();
}

size_t memmgr_get_minimum_free_heap(void) {
    return umbo::default_heap().minimum_ever_free_bytes();
}

bool memmgr_heap_is_initialised(void) {
    return umbo::default_heap().is_initialised();
}

/* No memory pool on this target: everything comes from the heap. */
void* memmgr_alloc_from_pool(size_t size) {
    return umbo_malloc(size);
}

size_t memmgr_pool_get_free(void) {
    return 0;
}

size_t memmgr_pool_get_max_block(void) {
    return 0;
}
