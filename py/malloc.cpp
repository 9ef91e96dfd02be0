// The m_malloc family and object allocation: thin wrappers over the collector
// that choose scanning and finaliser flags and raise MemoryError on request.
#include "py/gc.h"

void *m_malloc_helper(size_t n_bytes, unsigned int flags) {
    unsigned int gc_flags = 0;
    if (flags & M_MALLOC_WITH_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!(flags & M_MALLOC_COLLECT)) {
        gc_flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    void *p = gc_alloc(n_bytes, gc_flags);
    if (p == nullptr && n_bytes != 0 && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(n_bytes);
    }
    return p;
}

void *m_malloc(size_t n_bytes) {
    return m_malloc_helper(n_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
}

void *m_malloc0(size_t n_bytes) {
    // Heap memory always comes zeroed.
    return m_malloc(n_bytes);
}

void *m_malloc_maybe(size_t n_bytes) {
    return m_malloc_helper(n_bytes, M_MALLOC_COLLECT);
}

void *m_malloc_without_collect(size_t n_bytes) {
    return m_malloc_helper(n_bytes, M_MALLOC_RAISE_ERROR);
}

void *m_malloc_maybe_without_collect(size_t n_bytes) {
    return m_malloc_helper(n_bytes, 0);
}

void *m_realloc(void *ptr, size_t n_bytes) {
    void *p = gc_realloc(ptr, n_bytes, true);
    if (p == nullptr && n_bytes != 0) {
        m_malloc_fail(n_bytes);
    }
    return p;
}

void *m_realloc_maybe(void *ptr, size_t n_bytes, bool allow_move) {
    return gc_realloc(ptr, n_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}

// The object header is the first word: a pointer to the type record.
void *kel_obj_malloc_helper(size_t num_bytes, const struct _kel_obj_type_t *type) {
    if (num_bytes < sizeof(void *)) {
        num_bytes = sizeof(void *);
    }
    void *p = gc_alloc(num_bytes, 0);
    if (p == nullptr) {
        m_malloc_fail(num_bytes);
    }
    *static_cast<const struct _kel_obj_type_t **>(p) = type;
    return p;
}

void *kel_obj_malloc_with_finaliser_helper(size_t num_bytes, const struct _kel_obj_type_t *type) {
    if (num_bytes < sizeof(void *)) {
        num_bytes = sizeof(void *);
    }
    // Until the type is stored the first word is null, so a collection in
    // between skips the finaliser.
    void *p = m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
    *static_cast<const struct _kel_obj_type_t **>(p) = type;
    return p;
}
