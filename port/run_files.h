// The file-system side of the run cycle: finding the code files, the current
// directory, flushing, the heap-owned mounts, and "/boot_out.txt". One place
// that the run cycle reaches the volume through.
#pragma once

#include <stddef.h>

// Mounts the internal volume (filesystem_init); false when there is none.
bool run_files_init(bool create_allowed, bool force_create);
// The volume is present and the mount table is not empty.
bool run_files_present(void);
// A regular file of that name exists (relative to the current directory).
bool run_files_is_file(const char *name);
void run_files_chdir(const char *path);
void run_files_flush(void);
// Unmounts every file system whose mount record is on the collected heap and
// makes the built-in volume the current mount again.
void run_files_release_heap_mounts(void);
// The internal volume's write protection, concurrent-write protection and
// USB writability for the run cycle.
void run_files_start_workflow(void);
void run_files_ignore_write_protection(bool ignore);
// True when "/boot_out.txt" already holds exactly these bytes.
bool run_files_boot_out_matches(const char *text, size_t len);
// Rewrites "/boot_out.txt" (errors are ignored) and flushes.
void run_files_boot_out_write(const char *text, size_t len);
