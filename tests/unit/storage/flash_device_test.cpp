// The internal flash block device: the virtual partition table, the one-page
// write-back cache, the journalled page rewrite, and the internal volume
// created on a blank flash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/storage/storage_fixture.h"

namespace {

uint32_t u32le(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

std::vector<uint8_t> read_block(uint32_t block) {
    std::vector<uint8_t> b(512);
    EXPECT_EQ(supervisor_flash_read_blocks(b.data(), block, 1), 0);
    return b;
}

// Flash block n's page index within the flash (for the wear counters).
uint32_t flash_page_of(uint32_t block) {
    return (kAreaOffset + block * 512) / kPage;
}

class FlashDevice : public FlashBoardTest {};

TEST_F(FlashDevice, GeometryAndPartitionTable) {
    supervisor_flash_init();
    uint32_t count = supervisor_flash_get_block_count();
    // 3 MiB less the journal and scratch pages.
    EXPECT_EQ(count, (0x300000u - 2 * kPage) / 512);
    EXPECT_EQ(supervisor_flash_get_block_size(), 512u);
    uint32_t n = 0;
    ASSERT_TRUE(flash_ioctl(KEL_BLOCKDEV_IOCTL_BLOCK_COUNT, &n));
    EXPECT_EQ(n, count + 1);
    EXPECT_FALSE(flash_ioctl(99, &n));

    uint8_t mbr[1024];
    ASSERT_EQ(flash_read_blocks(mbr, 0, 2), 0);
    for (int i = 0; i < 446; i++) ASSERT_EQ(mbr[i], 0) << i;
    EXPECT_EQ(mbr[446], 0x00);
    EXPECT_EQ(mbr[447], 0xff);
    EXPECT_EQ(mbr[450], 0x06);
    EXPECT_EQ(mbr[453], 0xff);
    EXPECT_EQ(u32le(mbr + 454), 1u);
    EXPECT_EQ(u32le(mbr + 458), count);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xaa);
    // The second block read is flash block 0 (blank).
    EXPECT_EQ(mbr[512], 0xff);

    supervisor_flash_build_partition_table(mbr, 0);
    EXPECT_EQ(mbr[447], 0x00);
    EXPECT_EQ(mbr[451], 0x00);
}

TEST_F(FlashDevice, PartitionTableWrites) {
    supervisor_flash_init();
    std::vector<uint8_t> two(1024, 0x12);
    EXPECT_EQ(flash_write_blocks(two.data(), 0, 1), 0); // ignored, succeeds
    EXPECT_EQ(flash_write_blocks(two.data(), 0, 2), 1); // fails
    uint8_t mbr[512];
    ASSERT_EQ(flash_read_blocks(mbr, 0, 1), 0);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(read_block(0)[0], 0xff);
}

TEST_F(FlashDevice, OutOfRangeBlocksFail) {
    supervisor_flash_init();
    uint32_t count = supervisor_flash_get_block_count();
    std::vector<uint8_t> b = block_of(1);
    EXPECT_EQ(supervisor_flash_write_blocks(b.data(), count, 1), 1);
    EXPECT_EQ(supervisor_flash_read_blocks(b.data(), count, 1), 1);
    EXPECT_EQ(supervisor_flash_read_blocks(b.data(), count - 1, 1), 0);
}

TEST_F(FlashDevice, WritesGatherPerPageAndEraseOnce) {
    supervisor_flash_init();
    // Make blocks 0..7 non-erased so later writes must go through the cache.
    std::vector<uint8_t> old = block_of(0x11);
    for (uint32_t b = 0; b < 8; b++) ASSERT_EQ(supervisor_flash_write_blocks(old.data(), b, 1), 0);
    uint32_t erases_before = sim::flash_page_erases(flash_page_of(0));
    EXPECT_EQ(erases_before, 0u); // erased blocks are written straight to flash

    std::vector<uint8_t> a = block_of(0xa5), c = block_of(0x3c);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 2, 1), 0);
    ASSERT_EQ(supervisor_flash_write_blocks(c.data(), 5, 1), 0);
    EXPECT_EQ(read_block(2), a); // read back from the cache before the flush
    EXPECT_EQ(sim::flash_snapshot(kAreaOffset + 2 * 512, 1)[0], 0x11);
    supervisor_flash_flush();
    EXPECT_EQ(sim::flash_page_erases(flash_page_of(0)), erases_before + 1);
    supervisor_flash_flush(); // nothing dirty: no further erase
    EXPECT_EQ(sim::flash_page_erases(flash_page_of(0)), erases_before + 1);
    EXPECT_EQ(sim::flash_snapshot(kAreaOffset + 2 * 512, 1)[0], 0xa5);
    EXPECT_EQ(sim::flash_snapshot(kAreaOffset + 5 * 512, 1)[0], 0x3c);
    EXPECT_EQ(sim::flash_snapshot(kAreaOffset + 7 * 512, 1)[0], 0x11);
    restart();
    supervisor_flash_init();
    EXPECT_EQ(read_block(2), a);
    EXPECT_EQ(read_block(3), old);
}

TEST_F(FlashDevice, ErasedBlockOfAnotherPageLeavesCachedPageAlone) {
    supervisor_flash_init();
    std::vector<uint8_t> old = block_of(0x22), fresh = block_of(0x44), other = block_of(0x66);
    ASSERT_EQ(supervisor_flash_write_blocks(old.data(), 0, 1), 0);
    ASSERT_EQ(supervisor_flash_write_blocks(fresh.data(), 0, 1), 0); // cached
    ASSERT_EQ(supervisor_flash_write_blocks(other.data(), 16, 1), 0); // erased: straight to flash
    EXPECT_EQ(sim::flash_snapshot(kAreaOffset + 16 * 512, 1)[0], 0x66);
    EXPECT_EQ(read_block(0), fresh);
    supervisor_flash_release_cache();
    EXPECT_EQ(sim::flash_snapshot(kAreaOffset, 1)[0], 0x44);
}

TEST_F(FlashDevice, ScratchStagingWithoutRamForTheCache) {
    supervisor_flash_init();
    // Take all memory outside the heap, so the cache cannot be allocated.
    std::vector<void *> held;
    while (void *p = port_malloc(256, false)) held.push_back(p);
    std::vector<uint8_t> old = block_of(0x10);
    for (uint32_t b = 8; b < 16; b++) ASSERT_EQ(supervisor_flash_write_blocks(old.data(), b, 1), 0);
    std::vector<uint8_t> x = block_of(0x0f), y = block_of(0x70);
    ASSERT_EQ(supervisor_flash_write_blocks(x.data(), 9, 1), 0);
    EXPECT_EQ(read_block(9), x);
    // The same block again: staged blocks cannot be programmed twice.
    ASSERT_EQ(supervisor_flash_write_blocks(y.data(), 9, 1), 0);
    EXPECT_EQ(read_block(9), y);
    supervisor_flash_flush();
    for (void *p : held) port_free(p);
    restart();
    supervisor_flash_init();
    EXPECT_EQ(read_block(9), y);
    EXPECT_EQ(read_block(8), old);
    EXPECT_EQ(read_block(15), old);
}

// A power cut after every flash operation of a page write-back leaves the
// page's other blocks intact and the written block old or new.
TEST_F(FlashDevice, PowerCutDuringWriteBackLosesNothing) {
    for (int cut = 1;; cut++) {
        supervisor_flash_reset();
        sim::flash_cut_power_after(-1);
        supervisor_flash_init();
        std::vector<uint8_t> old = block_of(0x5a), neu = block_of(0x00);
        // A fresh page of old data (erase it first: earlier rounds wrote it).
        for (uint32_t b = 24; b < 32; b++) {
            std::vector<uint8_t> v = block_of((uint8_t)(0x50 + b));
            ASSERT_EQ(supervisor_flash_write_blocks(v.data(), b, 1), 0);
        }
        supervisor_flash_flush();
        sim::flash_reset_counters();
        sim::flash_cut_power_after(cut);
        supervisor_flash_write_blocks(neu.data(), 27, 1);
        supervisor_flash_flush();
        bool finished = !sim::flash_power_cut();
        restart();
        supervisor_flash_init();
        for (uint32_t b = 24; b < 32; b++) {
            std::vector<uint8_t> got = read_block(b);
            if (b == 27) {
                EXPECT_TRUE(got == neu || got == block_of((uint8_t)(0x50 + b))) << "cut " << cut;
            } else {
                EXPECT_EQ(got, block_of((uint8_t)(0x50 + b))) << "cut " << cut << " block " << b;
            }
        }
        if (finished) {
            EXPECT_EQ(read_block(27), neu);
            break;
        }
        ASSERT_LT(cut, 100);
    }
}

class InternalVolume : public FlashBoardTest {
  protected:
    FATFS *fs() { return &filesystem_orrery()->fatfs; }
    std::string read(const char *path) {
        FIL f;
        EXPECT_EQ(f_open(fs(), &f, path, FA_READ), FR_OK) << path;
        std::string s(f_size(&f), '\0');
        UINT n = 0;
        (void)f_read(&f, s.data(), (UINT)s.size(), &n);
        (void)f_close(&f);
        return s;
    }
};

TEST_F(InternalVolume, BlankFlashIsFormattedWithDefaultFiles) {
    EXPECT_FALSE(filesystem_init(false, false)); // blank and creation not allowed
    ASSERT_TRUE(filesystem_init(true, false));
    EXPECT_TRUE(filesystem_present());
    EXPECT_EQ(read("/code.py"), "print(\"Hello World!\")\n");
    EXPECT_EQ(read("/settings.toml"), "");
    EXPECT_EQ(read("/sd/placeholder.txt"), "SD cards mounted at /sd will hide this file from Python.\n");
    for (const char *p : {"/.fseventsd/no_log", "/.metadata_never_index", "/.Trashes", "/.Trash-1000"}) {
        FILINFO fno;
        EXPECT_EQ(f_stat(fs(), p, &fno), FR_OK) << p;
    }
    FILINFO fno;
    ASSERT_EQ(f_stat(fs(), "/lib", &fno), FR_OK);
    EXPECT_TRUE(fno.fattrib & AM_DIR);
    EXPECT_EQ(fno.fdate, 0x4921);
    EXPECT_EQ(fno.ftime, 0x8571);
    char label[FF_LABEL_BUF];
    ASSERT_EQ(f_getlabel(fs(), label, nullptr), FR_OK);
    EXPECT_STREQ(label, "ORRERY");

    // The next start mounts the same volume.
    filesystem_flush();
    restart();
    ASSERT_TRUE(filesystem_init(false, false));
    EXPECT_EQ(read("/code.py"), "print(\"Hello World!\")\n");
    // Forced creation wipes it.
    FIL f;
    ASSERT_EQ(f_open(fs(), &f, "/extra.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    (void)f_close(&f);
    ASSERT_TRUE(filesystem_init(false, true));
    EXPECT_EQ(f_stat(fs(), "/extra.txt", &fno), FR_NO_FILE);
}

TEST_F(InternalVolume, WritePermissionRules) {
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *vfs = filesystem_orrery();
    struct Case {
        bool usb, cwp, ignore, python, host;
    };
    const Case cases[] = {
        {false, false, false, true, true},
        {true, false, false, true, true},
        {false, true, false, true, false},
        {true, true, false, false, true},
        {true, true, true, true, true},
        {false, true, true, true, true},
    };
    for (const Case &c : cases) {
        filesystem_set_writable_by_usb(vfs, c.usb);
        filesystem_set_concurrent_write_protection(vfs, c.cwp);
        filesystem_set_ignore_write_protection(vfs, c.ignore);
        EXPECT_EQ(filesystem_is_writable_by_python(vfs), c.python) << c.usb << c.cwp << c.ignore;
        EXPECT_EQ(filesystem_is_writable_by_usb(vfs), c.host) << c.usb << c.cwp << c.ignore;
    }
    // Read-only for Python: FatFs refuses writes.
    filesystem_set_ignore_write_protection(vfs, false);
    filesystem_set_internal_writable_by_usb(true);
    filesystem_set_internal_concurrent_write_protection(true);
    (void)f_umount(fs());
    FIL f;
    EXPECT_EQ(f_open(fs(), &f, "/new.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(fs(), &f, "/code.py", FA_READ), FR_OK);
    (void)f_close(&f);
}

// Writes of the USB host (no sync of their own) reach the flash through the
// periodic flush: about a second after the first write, once.
TEST_F(InternalVolume, PeriodicFlushAfterOneSecondOfTicks) {
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_flush();
    // Virtual block 1 is the volume's boot sector: non-erased, so it is cached.
    std::vector<uint8_t> boot(512);
    ASSERT_EQ(flash_read_blocks(boot.data(), 1, 1), 0);
    sim::flash_reset_counters();
    int erased_at = -1;
    for (int ms = 0; ms < 1500; ms++) {
        if (ms < 40) {
            ASSERT_EQ(flash_write_blocks(boot.data(), 1, 1), 0); // forty writes
        }
        filesystem_tick();
        filesystem_background();
        if (erased_at < 0 && sim::flash_counters().erases > 0) {
            erased_at = ms;
        }
    }
    EXPECT_EQ(erased_at, 999);
    // One write-back: the scratch page and the page itself, once each.
    EXPECT_EQ(sim::flash_counters().erases, 2u);
}

} // namespace
