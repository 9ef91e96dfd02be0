// The simulated flash: NOR rules, the flash map and page layout, counters,
// file backing and power cuts.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>

#include "board_fixture.h"

namespace {

// Checks one 4 MiB flash device through two views: flash_area_* calls take offsets relative to a
// partition, flash_* calls take offsets from the start of the device. The first two tests use the
// blank memory flash that the fixture powers up. The other two call power_on again with a file
// path, to see what survives a power cut and how an unsuitable file is handled.
const struct device *const qmi = DEVICE_DT_GET(DT_CHOSEN(zephyr_flash_controller));

using FlashTest = BoardTest;

TEST_F(FlashTest, FlashMapAreasAndPageLayout) {
    // The areas follow each other without gaps: 0xFE000 + 0x1000 = 0xFF000, + 0x1000 = 0x100000, +
    // 0x300000 = 0x400000, the end of the flash. Resizing one means moving its neighbours.
    struct Area {
        uint8_t id;
        off_t off;
        size_t size;
        const char *label;
    } expected[] = {{0, 0x000000, 0xFE000, "code-partition"}, {1, 0x0FE000, 0x1000, "storage"},
        {2, 0x0FF000, 0x1000, "nvm"}, {3, 0x100000, 0x300000, "orrery"}};
    for (const Area &e : expected) {
        const struct flash_area *fa = nullptr;
        ASSERT_EQ(flash_area_open(e.id, &fa), 0);
        EXPECT_EQ(fa->fa_off, e.off);
        EXPECT_EQ(fa->fa_size, e.size);
        EXPECT_STREQ(fa->fa_label, e.label);
        EXPECT_EQ(flash_area_get_device(fa), qmi);
        flash_area_close(fa);
    }
    EXPECT_EQ(FIXED_PARTITION_ID(orrery_partition), 3);
    const struct flash_area *none = nullptr;
    EXPECT_EQ(flash_area_open(4, &none), -ENOENT);
    EXPECT_EQ(none, nullptr);

    const struct flash_parameters *params = flash_get_parameters(qmi);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->erase_value, 0xFF);
    // 1024 pages of 4096 bytes make 0x400000, so 0x3FFFFF lies in page 1023 and 0x400000 is the
    // first offset refused.
    EXPECT_EQ(flash_get_page_count(qmi), 1024u);
    struct flash_pages_info info;
    ASSERT_EQ(flash_get_page_info_by_offs(qmi, 0x3FFFFF, &info), 0); // the volume's last byte
    EXPECT_EQ(info.start_offset, 0x3FF000);
    EXPECT_EQ(info.size, 4096u);
    EXPECT_EQ(info.index, 1023u);
    EXPECT_EQ(flash_get_page_info_by_offs(qmi, 0x400000, &info), -EINVAL);
}

TEST_F(FlashTest, WritesOnlyClearBitsAndEraseIsByPage) {
    const struct flash_area *fa;
    ASSERT_EQ(flash_area_open(2, &fa), 0);
    uint8_t buf[4];
    ASSERT_EQ(flash_area_read(fa, 0, buf, 4), 0);
    EXPECT_EQ(buf[0], 0xFF); // blank board
    const uint8_t first[] = {0xF0, 0x0F, 0xAA, 0x55};
    ASSERT_EQ(flash_area_write(fa, 0, first, 4), 0);
    const uint8_t clears[] = {0x30, 0x0F, 0x00, 0x55}; // only clears bits: allowed
    ASSERT_EQ(flash_area_write(fa, 0, clears, 4), 0);

    // Setting a bit that is 0 is refused, logged, and stores nothing.
    sim::log_take();
    // Only the third byte breaks the rule, by asking for bit 0 where 0x00 is stored. The others
    // would be legal, so the read-back shows that the write is refused as a whole, not byte by
    // byte.
    const uint8_t sets[] = {0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(flash_area_write(fa, 0, sets, 4), -EIO);
    EXPECT_NE(sim::log_take().find("would set bits"), std::string::npos);
    ASSERT_EQ(flash_area_read(fa, 0, buf, 4), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(clears, clears + 4));

    EXPECT_EQ(flash_area_erase(fa, 0, 100), -EINVAL); // not a whole page
    EXPECT_EQ(flash_erase(qmi, 0x0FF100, 4096), -EINVAL); // not page-aligned
    EXPECT_EQ(flash_area_erase(fa, 0, 8192), -EINVAL); // beyond the area
    // The start lies inside the area, but 4090 + 8 = 4098 passes its 4096 bytes; the end of the
    // range counts too.
    EXPECT_EQ(flash_area_read(fa, 4090, buf, 8), -EINVAL);
    EXPECT_EQ(flash_read(qmi, 0x3FFFFE, buf, 4), -EINVAL); // beyond the flash
    ASSERT_EQ(flash_area_erase(fa, 0, 4096), 0);
    ASSERT_EQ(flash_area_read(fa, 0, buf, 4), 0);
    EXPECT_EQ(buf[2], 0xFF);
    EXPECT_EQ(sim::flash_page_erases(0x0FF000 / 4096), 1u);
    // Only accepted operations count: two writes of 4 bytes and one erase. The refused write and
    // the three refused erases leave no trace.
    sim::FlashCounters c = sim::flash_counters();
    EXPECT_EQ(c.writes, 2u);
    EXPECT_EQ(c.erases, 1u);
    EXPECT_EQ(c.bytes_written, 8u);
}

// Returns an unused name, not a file: mkstemp picks it and the file is removed again. The caller
// deletes whatever is later created there.
std::string temp_flash_path() {
    char path[] = "/tmp/orrery-flash-test-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    unlink(path); // the board creates it
    return path;
}

TEST_F(FlashTest, PowerCutKeepsExactlyTheOperationsBeforeIt) {
    std::string path = temp_flash_path();
    sim::BoardOptions opts;
    opts.flash_path = path;
    ASSERT_EQ(sim::power_on(opts), 0);
    const struct flash_area *fa;
    ASSERT_EQ(flash_area_open(3, &fa), 0);
    // The count starts here and covers erases and writes alike. Once it is used up, every further
    // operation in this test fails, reads included.
    sim::flash_cut_power_after(3); // erase, write, write; then the power fails
    ASSERT_EQ(flash_area_erase(fa, 0, 4096), 0);
    const uint8_t a[] = {1, 2, 3, 4}, b[] = {5, 6, 7, 8}, c[] = {9, 9, 9, 9};
    ASSERT_EQ(flash_area_write(fa, 0, a, 4), 0);
    ASSERT_EQ(flash_area_write(fa, 4, b, 4), 0);
    EXPECT_TRUE(sim::flash_power_cut());
    EXPECT_EQ(flash_area_write(fa, 8, c, 4), -EIO);
    EXPECT_EQ(flash_area_erase(fa, 4096, 4096), -EIO);
    uint8_t buf[12];
    EXPECT_EQ(flash_area_read(fa, 0, buf, 12), -EIO);
    sim::power_off();

    // A new power-up from the same file sees the first three operations only.
    ASSERT_EQ(sim::power_on(opts), 0);
    ASSERT_EQ(flash_area_open(3, &fa), 0);
    ASSERT_EQ(flash_area_read(fa, 0, buf, 12), 0);
    // The last four bytes are still 0xFF from the erase, because the write of c came after the
    // cut.
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 12),
        (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_FALSE(sim::flash_power_cut());
    // Powers off before the file is deleted; the fixture's own power_off then meets a board that
    // is already off.
    sim::power_off();
    std::remove(path.c_str());
}

TEST_F(FlashTest, FlashFileOfTheWrongSizeIsRefused) {
    std::string path = temp_flash_path();
    // The temporary stream closes at the end of this statement, so the five bytes are in the file
    // before power_on opens it.
    std::ofstream(path) << "short";
    sim::BoardOptions opts;
    opts.flash_path = path;
    std::string error;
    EXPECT_EQ(sim::power_on(opts, &error), -EINVAL);
    // The message has to name the required size, 1024 pages of 4096 bytes.
    EXPECT_NE(error.find("4194304"), std::string::npos);
    std::ifstream in(path);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "short"); // left untouched
    std::remove(path.c_str());
}

} // namespace
