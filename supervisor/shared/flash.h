// The internal flash block device: 512-byte blocks over the "orrery" flash
// area with a one-page write-back cache, and the virtual block view (an
// in-memory partition table as block 0) that the file system and USB see.
#ifndef ORRERY_SUPERVISOR_SHARED_FLASH_H
#define ORRERY_SUPERVISOR_SHARED_FLASH_H

#include <stddef.h>
#include <stdint.h>

struct _fs_user_mount_t;

#define FILESYSTEM_BLOCK_SIZE (512)

// Opens the area and sets up the geometry (once). Finishes a page write-back
// that a power cut interrupted.
void supervisor_flash_init(void);
// Forgets the area and the cache without writing anything back, as a reset
// does (RAM is gone); the next operation opens the area again.
void supervisor_flash_reset(void);

uint32_t supervisor_flash_get_block_size(void);
// Flash blocks of the volume (0 without an area).
uint32_t supervisor_flash_get_block_count(void);

// Flash block numbers; 0 on success, 1 on error.
uint8_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count);
uint8_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count);

// Writes the cached page back and keeps the cache.
void port_internal_flash_flush(void);
// Writes the cached page back and frees the cache.
void supervisor_flash_release_cache(void);
// port_internal_flash_flush; ends the tick request of a dirty file system.
void supervisor_flash_flush(void);

// The block-device functions of the mount record (virtual block numbers:
// block 0 is the partition table, block n >= 1 is flash block n - 1).
// Read/write return 0 on success, 1 on error.
int flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count);
int flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count);
// Requests 1 init, 2 deinit, 3 sync, 4 block count, 5 block size; true when
// handled, with *out set for 4 and 5.
bool flash_ioctl(size_t cmd, uint32_t *out);

// Fills a mount record for the internal volume.
void supervisor_flash_init_vfs(struct _fs_user_mount_t *vfs);

// The partition table of virtual block 0 for a volume of block_count blocks.
void supervisor_flash_build_partition_table(uint8_t *dest, uint32_t block_count);

#endif // ORRERY_SUPERVISOR_SHARED_FLASH_H
