// The internal flash block device: the "orrery" flash area as 512-byte
// blocks, with a one-page write-back cache in RAM (or, without RAM for it,
// the scratch page as staging area), and the virtual partition table.
//
// Flash can only be erased in whole pages, so a written block is gathered in
// its page's cache and the page is erased and rewritten once per write-back.
// The rewrite is journalled so that a power cut cannot lose the other blocks
// of the page: the page's new contents go to the scratch page first, then a
// commit record naming the page is written to the journal page, then the page
// is erased and rewritten, then the record is marked done. At the next start a
// record that is not done is replayed from the scratch page.
//
// Area layout: [ volume blocks ... | journal page | scratch page ].
#include "supervisor/shared/flash.h"

#include <string.h>

#include <zephyr/drivers/flash.h>
#include <zephyr/kernel.h>
#include <zephyr/storage/flash_map.h>
#include <zephyr/sys/printk.h>

#include "extmod/vfs_fat.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/port_heap.h"

namespace {

// Row flags of the cached page's blocks.
constexpr uint8_t ROW_CACHED = 0x01; // current data is in the cache (or scratch page)
constexpr uint8_t ROW_DIRTY = 0x02; // written, not yet flushed
constexpr uint8_t ROW_ERASED = 0x04; // erased in flash: need not be written back

constexpr uint32_t BLOCK = FILESYSTEM_BLOCK_SIZE;

// Journal records: 8 bytes each, written in order into the journal page.
struct journal_record_t {
    uint16_t magic; // JOURNAL_MAGIC once begun
    uint16_t page; // page index within the area
    uint16_t page_inv; // ~page, so a torn record is not mistaken for one
    uint16_t done; // erased (0xffff) while the rewrite is in progress, 0 after
};
static_assert(sizeof(journal_record_t) == 8);
constexpr uint16_t JOURNAL_MAGIC = 0x4a52;

const struct flash_area *filesystem_area = nullptr;
uint8_t erase_value = 0xff;
uint32_t page_size = 0;
uint32_t blocks_per_page = 0;
uint32_t page_mask = 0;
uint32_t block_count = 0;
int32_t _current_page_address = -1;
uint8_t **flash_cache_table = nullptr;
uint8_t *_row_flags = nullptr;
uint32_t _scratch_page_address = 0;
uint32_t _journal_page_address = 0;
uint32_t journal_slots = 0;
uint32_t journal_next = 0; // first free record slot
K_MUTEX_DEFINE(_mutex);

void lock() {
    (void)k_mutex_lock(&_mutex, K_FOREVER); // cannot fail with K_FOREVER on a thread
}

void unlock() {
    (void)k_mutex_unlock(&_mutex);
}

bool area_read(uint32_t offset, void *dest, size_t len) {
    int err = flash_area_read(filesystem_area, offset, dest, len);
    if (err != 0) {
        printk("flash read failed: %d\n", err);
        printk("  address %x length %d\n", (unsigned)offset, (int)len);
        return false;
    }
    return true;
}

bool area_write(uint32_t offset, const void *src, size_t len) {
    int err = flash_area_write(filesystem_area, offset, src, len);
    if (err != 0) {
        printk("flash write failed: %d\n", err);
        printk("  address %x length %d\n", (unsigned)offset, (int)len);
        return false;
    }
    return true;
}

// A failed erase is only logged; the writes that follow then fail.
bool area_erase(uint32_t offset) {
    int err = flash_area_erase(filesystem_area, offset, page_size);
    if (err != 0) {
        printk("Erase of %d failed: %d\n", (int)offset, err);
        return false;
    }
    return true;
}

bool block_is_erased(const uint8_t *data) {
    for (uint32_t i = 0; i < BLOCK; i++) {
        if (data[i] != erase_value) {
            return false;
        }
    }
    return true;
}

// Copies one block of flash to another place in flash through a stack buffer.
bool copy_block(uint32_t from, uint32_t to) {
    uint8_t buf[BLOCK];
    if (!area_read(from, buf, BLOCK)) {
        return false;
    }
    return block_is_erased(buf) || area_write(to, buf, BLOCK);
}

// ---- journal ----

uint32_t journal_offset(uint32_t slot) {
    return _journal_page_address + slot * sizeof(journal_record_t);
}

bool record_valid(const journal_record_t &r) {
    return r.magic == JOURNAL_MAGIC && (uint16_t)~r.page == r.page_inv;
}

bool record_free(const journal_record_t &r) {
    return r.magic == 0xffff && r.page == 0xffff && r.page_inv == 0xffff && r.done == 0xffff;
}

// Finds the first free slot; returns the page of an unfinished rewrite, or -1.
int32_t journal_scan() {
    journal_record_t last = {};
    bool have_last = false;
    journal_next = journal_slots;
    for (uint32_t slot = 0; slot < journal_slots; slot++) {
        journal_record_t r;
        if (!area_read(journal_offset(slot), &r, sizeof r)) {
            return -1;
        }
        if (record_free(r)) {
            journal_next = slot;
            break;
        }
        last = r;
        have_last = true;
    }
    if (have_last && record_valid(last) && last.done == 0xffff) {
        return last.page;
    }
    return -1;
}

bool journal_begin(uint32_t page_offset) {
    if (journal_next >= journal_slots) {
        if (!area_erase(_journal_page_address)) {
            return false;
        }
        journal_next = 0;
    }
    uint16_t page = (uint16_t)(page_offset / page_size);
    journal_record_t r = {JOURNAL_MAGIC, page, (uint16_t)~page, 0xffff};
    return area_write(journal_offset(journal_next), &r, 6);
}

void journal_done() {
    const uint16_t done = 0;
    area_write(journal_offset(journal_next) + 6, &done, sizeof done);
    journal_next++;
}

// Erases the page and writes it from the scratch page, under a journal
// record. The scratch page must hold the page's complete new contents.
bool commit_from_scratch(uint32_t page_offset) {
    if (!journal_begin(page_offset)) {
        return false;
    }
    area_erase(page_offset);
    for (uint32_t i = 0; i < blocks_per_page; i++) {
        if (!copy_block(_scratch_page_address + i * BLOCK, page_offset + i * BLOCK)) {
            return false; // the record stays open: replayed at the next start
        }
    }
    journal_done();
    return true;
}

// Finishes a rewrite that a power cut interrupted.
void journal_recover() {
    int32_t page = journal_scan();
    if (page < 0 || (uint32_t)page * page_size >= _journal_page_address) {
        return;
    }
    uint32_t page_offset = (uint32_t)page * page_size;
    area_erase(page_offset);
    for (uint32_t i = 0; i < blocks_per_page; i++) {
        if (!copy_block(_scratch_page_address + i * BLOCK, page_offset + i * BLOCK)) {
            return;
        }
    }
    journal_done();
}

// ---- cache ----

void release_ram_cache() {
    if (flash_cache_table != nullptr) {
        for (uint32_t i = 0; i < blocks_per_page; i++) {
            port_free(flash_cache_table[i]);
        }
        port_free(flash_cache_table);
        flash_cache_table = nullptr;
    }
    _current_page_address = -1;
    memset(_row_flags, 0, blocks_per_page);
}

// Allocates the RAM cache; false (nothing allocated) when memory is short.
bool allocate_ram_cache() {
    flash_cache_table = (uint8_t **)port_malloc(blocks_per_page * sizeof(uint8_t *), false);
    if (flash_cache_table == nullptr) {
        printk("Unable to allocate ram cache table\n");
        return false;
    }
    for (uint32_t i = 0; i < blocks_per_page; i++) {
        flash_cache_table[i] = (uint8_t *)port_malloc(BLOCK, false);
        if (flash_cache_table[i] == nullptr) {
            printk("Unable to allocate ram cache pages\n");
            for (uint32_t j = 0; j < i; j++) {
                port_free(flash_cache_table[j]);
            }
            port_free(flash_cache_table);
            flash_cache_table = nullptr;
            return false;
        }
    }
    return true;
}

bool any_dirty() {
    for (uint32_t i = 0; i < blocks_per_page; i++) {
        if (_row_flags[i] & ROW_DIRTY) {
            return true;
        }
    }
    return false;
}

// Write-back with the RAM cache: complete the page in RAM, stage it in the
// scratch page, then commit it. A read failure leaves page and cache as they are.
void flush_ram_cache() {
    uint32_t page = (uint32_t)_current_page_address;
    for (uint32_t i = 0; i < blocks_per_page; i++) {
        if (_row_flags[i] & ROW_CACHED) {
            continue;
        }
        if (!area_read(page + i * BLOCK, flash_cache_table[i], BLOCK)) {
            return;
        }
        _row_flags[i] |= ROW_CACHED;
        if (block_is_erased(flash_cache_table[i])) {
            _row_flags[i] |= ROW_ERASED;
        }
    }
    area_erase(_scratch_page_address);
    for (uint32_t i = 0; i < blocks_per_page; i++) {
        if (block_is_erased(flash_cache_table[i])) {
            continue;
        }
        if (!area_write(_scratch_page_address + i * BLOCK, flash_cache_table[i], BLOCK)) {
            return;
        }
    }
    if (!commit_from_scratch(page)) {
        return;
    }
    for (uint32_t i = 0; i < blocks_per_page; i++) {
        _row_flags[i] &= (uint8_t)~ROW_DIRTY;
    }
}

// Write-back with the scratch page as staging area: fill in the blocks that
// were not written, then commit the scratch page into the page.
void flush_scratch_staging() {
    uint32_t page = (uint32_t)_current_page_address;
    for (uint32_t i = 0; i < blocks_per_page; i++) {
        if (_row_flags[i] & ROW_DIRTY) {
            continue;
        }
        if (!copy_block(page + i * BLOCK, _scratch_page_address + i * BLOCK)) {
            return;
        }
    }
    for (uint32_t i = 0; i < blocks_per_page; i++) {
        _row_flags[i] |= ROW_CACHED;
    }
    if (commit_from_scratch(page)) {
        _current_page_address = -1;
        memset(_row_flags, 0, blocks_per_page);
    }
}

// Called with the mutex held. False when written blocks are still unflushed
// (a failed write-back); the cache then keeps them.
bool flush_keep_cache(bool keep_cache) {
    if (filesystem_area == nullptr) {
        return true;
    }
    if (flash_cache_table != nullptr) {
        if (_current_page_address != -1 && any_dirty()) {
            flush_ram_cache();
        }
        if (!keep_cache && !any_dirty()) {
            release_ram_cache();
        }
    } else if (_current_page_address != -1 && any_dirty()) {
        flush_scratch_staging();
    }
    return _current_page_address == -1 || !any_dirty();
}

// Makes page the cached page, writing the previous one back first (false
// when that fails: its blocks are not dropped). Without RAM for a cache the
// scratch page is erased to become the staging area.
bool cache_page(uint32_t page) {
    if (!flush_keep_cache(true)) {
        return false;
    }
    if (flash_cache_table == nullptr && !allocate_ram_cache()) {
        area_erase(_scratch_page_address);
    }
    _current_page_address = (int32_t)page;
    memset(_row_flags, 0, blocks_per_page);
    return true;
}

bool write_one_block(const uint8_t *src, uint32_t block) {
    uint32_t address = block * BLOCK;
    uint32_t page = address & page_mask;
    uint32_t pos = (address - page) / BLOCK;
    if ((int32_t)page != _current_page_address) {
        uint8_t head[4];
        if (!area_read(address, head, sizeof head)) {
            return false;
        }
        bool erased = head[0] == erase_value && head[1] == erase_value && head[2] == erase_value &&
            head[3] == erase_value;
        if (erased) {
            uint8_t buf[BLOCK];
            if (!area_read(address, buf, BLOCK)) {
                return false;
            }
            if (block_is_erased(buf)) {
                return area_write(address, src, BLOCK);
            }
        }
        if (!cache_page(page)) {
            return false;
        }
    } else if (flash_cache_table == nullptr && (_row_flags[pos] & ROW_DIRTY)) {
        // The block is already staged in the scratch page, which cannot be
        // programmed twice: write the page back and stage afresh.
        if (!cache_page(page)) {
            return false;
        }
    }
    _row_flags[pos] = ROW_CACHED | ROW_DIRTY;
    if (flash_cache_table != nullptr) {
        memcpy(flash_cache_table[pos], src, BLOCK);
        return true;
    }
    return area_write(_scratch_page_address + pos * BLOCK, src, BLOCK);
}

} // namespace

void supervisor_flash_init(void) {
    if (filesystem_area != nullptr) {
        return;
    }
    const struct flash_area *area = nullptr;
    int err = flash_area_open(FIXED_PARTITION_ID(orrery_partition), &area);
    if (err != 0) {
        printk("Unable to open ORRERY flash area: %d\n", err);
        if (area == nullptr) {
            printk("no flash found for filesystem\n");
            return;
        }
    }
    const struct device *dev = flash_area_get_device(area);
    erase_value = flash_get_parameters(dev)->erase_value;
    struct flash_pages_info first, last;
    if (flash_get_page_info_by_offs(dev, area->fa_off, &first) != 0 ||
        flash_get_page_info_by_offs(dev, area->fa_off + area->fa_size - BLOCK, &last) != 0) {
        printk("no flash found for filesystem\n");
        return;
    }
    page_size = first.size < BLOCK ? BLOCK : (uint32_t)first.size;
    blocks_per_page = page_size / BLOCK;
    page_mask = (uint32_t) - (int32_t)page_size;
    printk("  erase page size %d\n", (int)page_size);
    printk("  blocks per page %d\n", (int)blocks_per_page);
    uint8_t *flags = (uint8_t *)port_malloc(blocks_per_page, false);
    if (flags == nullptr) {
        printk("Unable to allocate row flags (%d bytes)\n", (int)blocks_per_page);
        return;
    }
    filesystem_area = area;
    _row_flags = flags;
    memset(_row_flags, 0, blocks_per_page);
    _scratch_page_address = (uint32_t)(last.start_offset - area->fa_off);
    _journal_page_address = _scratch_page_address - page_size;
    journal_slots = page_size / sizeof(journal_record_t);
    block_count = _journal_page_address / BLOCK;
    _current_page_address = -1;
    flash_cache_table = nullptr;
    lock();
    journal_recover();
    unlock();
}

void supervisor_flash_reset(void) {
    filesystem_area = nullptr;
    flash_cache_table = nullptr;
    _row_flags = nullptr;
    _current_page_address = -1;
    block_count = 0;
}

uint32_t supervisor_flash_get_block_size(void) {
    return BLOCK;
}

uint32_t supervisor_flash_get_block_count(void) {
    return filesystem_area == nullptr ? 0 : block_count;
}

uint8_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    lock();
    for (uint32_t i = 0; i < count; i++, block++, dest += BLOCK) {
        uint32_t address = block * BLOCK;
        uint32_t page = address & page_mask;
        uint32_t pos = (address - page) / BLOCK;
        bool ok = block < block_count;
        if (ok && (int32_t)page == _current_page_address && (_row_flags[pos] & ROW_CACHED)) {
            if (flash_cache_table != nullptr) {
                memcpy(dest, flash_cache_table[pos], BLOCK);
            } else {
                ok = area_read(_scratch_page_address + pos * BLOCK, dest, BLOCK);
            }
        } else if (ok) {
            ok = area_read(address, dest, BLOCK);
        }
        if (!ok) {
            printk("error reading block %04d\n", (int)block);
            unlock();
            return 1;
        }
    }
    unlock();
    return 0;
}

uint8_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    lock();
    for (uint32_t i = 0; i < count; i++, block++, src += BLOCK) {
        if (block >= block_count || !write_one_block(src, block)) {
            printk("error writing block %04d\n", (int)block);
            unlock();
            return 1;
        }
    }
    unlock();
    return 0;
}

void port_internal_flash_flush(void) {
    if (filesystem_area == nullptr) {
        return;
    }
    lock();
    flush_keep_cache(true);
    unlock();
}

void supervisor_flash_release_cache(void) {
    if (filesystem_area == nullptr) {
        return;
    }
    lock();
    flush_keep_cache(false);
    unlock();
}

void supervisor_flash_flush(void) {
    port_internal_flash_flush();
    filesystem_flush_done();
}

void supervisor_flash_build_partition_table(uint8_t *dest, uint32_t count) {
    memset(dest, 0, BLOCK);
    uint8_t *entry = dest + 446;
    uint8_t chs = count == 0 ? 0x00 : 0xff;
    entry[0] = 0x00;
    entry[1] = entry[2] = entry[3] = chs;
    entry[4] = 0x06;
    entry[5] = entry[6] = entry[7] = chs;
    const uint32_t first_lba = 1;
    for (int i = 0; i < 4; i++) {
        entry[8 + i] = (uint8_t)(first_lba >> (8 * i));
        entry[12 + i] = (uint8_t)(count >> (8 * i));
    }
    dest[510] = 0x55;
    dest[511] = 0xaa;
}

int flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    if (block == 0) {
        supervisor_flash_build_partition_table(dest, supervisor_flash_get_block_count());
        if (count == 1) {
            return 0;
        }
        return supervisor_flash_read_blocks(dest + BLOCK, 0, count - 1);
    }
    return supervisor_flash_read_blocks(dest, block - 1, count);
}

int flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count) {
    if (block == 0) {
        return count > 1 ? 1 : 0; // the partition table is not stored
    }
    filesystem_mark_dirty();
    return supervisor_flash_write_blocks(src, block - 1, count);
}

bool flash_ioctl(size_t cmd, uint32_t *out) {
    switch (cmd) {
        case KEL_BLOCKDEV_IOCTL_INIT:
            supervisor_flash_init();
            return true;
        case KEL_BLOCKDEV_IOCTL_DEINIT:
        case KEL_BLOCKDEV_IOCTL_SYNC:
            supervisor_flash_flush();
            return true;
        case KEL_BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = supervisor_flash_get_block_count() + 1;
            return true;
        case KEL_BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = BLOCK;
            return true;
        default:
            return false;
    }
}

namespace {

int native_read(void *, uint8_t *buf, uint32_t block, uint32_t count) {
    return flash_read_blocks(buf, block, count);
}

int native_write(void *, uint8_t *buf, uint32_t block, uint32_t count) {
    return flash_write_blocks(buf, block, count);
}

bool native_ioctl(void *, size_t cmd, uint32_t *out) {
    return flash_ioctl(cmd, out);
}

} // namespace

void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->base.type = &kel_fat_vfs_type;
    vfs->blockdev.flags |= KEL_BLOCKDEV_FLAG_NATIVE | KEL_BLOCKDEV_FLAG_HAVE_IOCTL;
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 1;
    vfs->blockdev.block_size = BLOCK;
    vfs->blockdev.native_read = native_read;
    vfs->blockdev.native_write = native_write;
    vfs->blockdev.native_ioctl = native_ioctl;
    vfs->blockdev.native_data = nullptr;
}
