// The board's USB device as a host sees it: the composition the boot script
// chose, the drive over the internal volume with the write rules between the
// host and Python, and the auto-reload after a host write.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <zephyr/usb/usb_ch9.h>

#include "extmod/vfs_fat.h"
#include "lib/zephyr/sim/board_sim.h"
#include "lib/zephyr/sim/usb_host.h"
#include "lib/zephyr/sim/usbd_sim.h"
#include "port/board_hooks.h"
#include "port/supervisor/usb.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/port_heap.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/serial.h"

using sim::usb::Bytes;

namespace {

class UsbDrive : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::log_capture(true);
        ASSERT_EQ(sim::power_on(sim::BoardOptions{}), 0);
        port_heap_init();
        supervisor_flash_reset();
        usbd_sim_reset();
        ASSERT_TRUE(filesystem_init(true, false));
        usb_set_defaults();
        autoreload_reset();
        autoreload_enable();
    }
    void TearDown() override {
        usbd_sim_reset();
        supervisor_flash_reset();
        sim::power_off();
        sim::log_take();
        sim::log_capture(false);
    }
    // Starts USB and enumerates; the mass-storage function as found.
    sim::usb::Function start() {
        usb_init();
        e = sim::usb::enumerate();
        EXPECT_TRUE(e.problems.empty()) << e.problems[0];
        EXPECT_TRUE(e.configured);
        for (const auto &f : e.functions)
            if (f.iface_class == USB_BCC_MASS_STORAGE) return f;
        ADD_FAILURE() << "no drive";
        return {};
    }
    sim::usb::Enumeration e;
};

TEST_F(UsbDrive, CompositionFollowsTheBootScriptFlags) {
    struct Case {
        bool console, data;
        int serial_ports;
    };
    for (const Case c :
        {Case{true, false, 1}, Case{true, true, 2}, Case{false, true, 1}, Case{false, false, 0}}) {
        TearDown();
        SetUp();
        usb_cdc_set_enabled(c.console, c.data);
        start();
        int ports = 0;
        for (const auto &f : e.functions) ports += f.iface_class == USB_BCC_CDC_CONTROL;
        EXPECT_EQ(ports, c.serial_ports) << c.console << c.data;
        // The drive, then the default HID devices, come after the serial ports.
        ASSERT_GE(e.functions.size(), 2u);
        EXPECT_EQ(e.functions[e.functions.size() - 2].iface_class, USB_BCC_MASS_STORAGE);
        EXPECT_EQ(e.functions.back().iface_class, USB_BCC_HID);
        ASSERT_EQ(e.device.size(), 18u);
        EXPECT_EQ(e.device[4], 0xEF);
        EXPECT_EQ(e.device[8] | e.device[9] << 8, 0x1209);
        EXPECT_EQ(e.device[10] | e.device[11] << 8, 0x000C);
        EXPECT_EQ(e.manufacturer, "Raspberry Pi Foundation");
        EXPECT_EQ(e.product, "Raspberry Pi Pico 2");
        EXPECT_TRUE(usb_connected());
        usbd_sim_bus_reset();
        EXPECT_FALSE(usb_connected());
    }
}

TEST_F(UsbDrive, HostReadsTheVolumeAndItsWritesTriggerOneReload) {
    const auto f = start();
    sim::usb::MassStorage msc(f.ep_in, f.ep_out, f.first_iface);
    auto inq = msc.inquiry();
    ASSERT_EQ(inq.status, 0);
    EXPECT_EQ(std::string(inq.data.begin() + 8, inq.data.end()), "Zephyr  FlashDisk       0.00");
    ASSERT_EQ(msc.test_unit_ready().status, 0);
    EXPECT_TRUE(filesystem_orrery()->blockdev.flags & KEL_BLOCKDEV_FLAG_LOCKED); // the drive took the lock
    uint32_t blocks = 0, size = 0;
    ASSERT_EQ(msc.read_capacity(&blocks, &size).status, 0);
    EXPECT_EQ(blocks, supervisor_flash_get_block_count() + 1); // with the partition table block
    EXPECT_EQ(size, 512u);
    // Block 0 is the partition table; its boot sector is the volume's first.
    auto mbr = msc.read10(0, 1);
    ASSERT_EQ(mbr.status, 0);
    EXPECT_EQ(mbr.data[510], 0x55);
    EXPECT_EQ(mbr.data[511], 0xAA);
    EXPECT_EQ(msc.read10(blocks - 1, 2).status, 1); // past the end

    const FATFS *fs = &filesystem_orrery()->fatfs;
    const uint32_t boot = fs->volbase, fat = fs->fatbase;
    ASSERT_LT(boot, fat);
    // Rewriting the boot sector alone does not reload.
    auto b = msc.read10(boot, 1);
    ASSERT_EQ(msc.write10(boot, b.data).status, 0);
    EXPECT_FALSE(autoreload_pending());
    // A write into the FAT does, once per write command.
    auto fat_blocks = msc.read10(fat, 2);
    ASSERT_EQ(msc.write10(fat, fat_blocks.data).status, 0);
    EXPECT_TRUE(autoreload_pending());
    EXPECT_EQ(msc.read10(fat, 2).data, fat_blocks.data);
}

TEST_F(UsbDrive, HostCannotWriteWhilePythonHoldsTheVolume) {
    // storage.remount("/", readonly=False): Python may write, the host not.
    filesystem_set_internal_writable_by_usb(false);
    filesystem_set_internal_concurrent_write_protection(true);
    const auto f = start();
    sim::usb::MassStorage msc(f.ep_in, f.ep_out, f.first_iface);
    bool wp = false;
    ASSERT_EQ(msc.mode_sense(&wp).status, 0);
    EXPECT_TRUE(wp);
    const FATFS *fs = &filesystem_orrery()->fatfs;
    auto before = msc.read10(fs->fatbase, 1);
    ASSERT_EQ(before.status, 0);
    Bytes junk(512, 0xA5);
    EXPECT_EQ(msc.write10(fs->fatbase, junk).status, 1);
    auto sense = msc.request_sense();
    ASSERT_EQ(sense.data.size(), 18u);
    EXPECT_EQ(sense.data[2], 0x07); // data protect
    EXPECT_EQ(msc.read10(fs->fatbase, 1).data, before.data);
    EXPECT_FALSE(autoreload_pending());
}

} // namespace
