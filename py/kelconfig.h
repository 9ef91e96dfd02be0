// Build-time configuration of the Kel interpreter: sizes and feature switches
// shared by the whole core. A board may override any of these before inclusion.
#ifndef KEL_PY_KELCONFIG_H
#define KEL_PY_KELCONFIG_H

// Bytes of the map lookup cache in the state record (one byte per entry).
#ifndef KEL_MAP_LOOKUP_CACHE_SIZE
#define KEL_MAP_LOOKUP_CACHE_SIZE (128)
#endif

// Entries of the remembered text hashes of interned strings (8 bytes each):
// hash-map lookups with interned keys (attributes, globals) then skip
// hashing the name's text.
#ifndef KEL_INTERNED_HASH_CACHE_SIZE
#define KEL_INTERNED_HASH_CACHE_SIZE (32)
#endif

// Entries of the class lookup cache (16 bytes each, a power of two, in sets
// of four): the result of searching a class and its bases for a name, kept
// until any class is created or any class dictionary changes.
#ifndef KEL_CLASS_CACHE_SIZE
#define KEL_CLASS_CACHE_SIZE (64)
#endif

// Entries of the global-name cache (20 bytes each, a power of two): where a
// name loaded as a global was found, checked against the tables on each use.
#ifndef KEL_GLOBAL_CACHE_SIZE
#define KEL_GLOBAL_CACHE_SIZE (32)
#endif

// Bytes of machine stack cleared below the first interpreter entry (more than
// its frames take); later entries clear what those frames were measured to take.
#ifndef KEL_VM_FRAME_CLEAR_BYTES
#define KEL_VM_FRAME_CLEAR_BYTES (1024)
#endif

// A collection runs once 1/KEL_GC_COLLECT_SHARE of the heap's blocks have
// been allocated since the last one (and always when an allocation fails).
#ifndef KEL_GC_COLLECT_SHARE
#define KEL_GC_COLLECT_SHARE (8)
#endif

// Bytes of machine stack below gc_collect zeroed after each collection (more
// than the marking calls take), so no block address they held stays behind.
#ifndef KEL_GC_STACK_CLEAR_BYTES
#define KEL_GC_STACK_CLEAR_BYTES (512)
#endif

// Every this many backward jumps (loop rounds), the dispatch loop zeroes this
// many bytes of the dead machine stack below its frame.
#ifndef KEL_VM_DEAD_STACK_CLEAR_EVERY
#define KEL_VM_DEAD_STACK_CLEAR_EVERY (32)
#endif
#ifndef KEL_VM_DEAD_STACK_CLEAR_BYTES
#define KEL_VM_DEAD_STACK_CLEAR_BYTES (2048)
#endif

// Lines of console history kept in the state record.
#ifndef KEL_READLINE_HISTORY_SIZE
#define KEL_READLINE_HISTORY_SIZE (8)
#endif

// Smallest string chunk allocated for run-time interned strings, in bytes.
#ifndef KEL_CONFIG_QSTR_CHUNK_MIN
#define KEL_CONFIG_QSTR_CHUNK_MIN (128)
#endif

// Collect garbage at every allocation (set by the ORRERY_GC_STRESS build option).
#ifndef KEL_GC_STRESS
#define KEL_GC_STRESS (0)
#endif

#endif // KEL_PY_KELCONFIG_H
