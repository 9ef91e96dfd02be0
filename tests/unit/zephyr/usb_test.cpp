// The USB device stack and the simulated host: enumeration checks for every
// composition the boot script can choose, the host's descriptor rules on
// corrupted descriptors, mass storage over bulk-only transport, HID reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zephyr/storage/disk_access.h>
#include <zephyr/usb/class/usbd_hid.h>
#include <zephyr/usb/class/usbd_msc.h>
#include <zephyr/usb/usbd.h>

#include "board_fixture.h"
#include "lib/zephyr/sim/usb_host.h"
#include "lib/zephyr/sim/usbd_sim.h"

using sim::usb::Bytes;

// Builds a USB device in the fixture, lets a simulated host enumerate it, and checks what the host
// reads and what reaches the device side. A test usually calls compose, then enumerate_ok, then
// find to get a function's endpoints, and drives those with the host's mass storage or HID
// helpers. The class callbacks are plain function pointers without state of their own, so they
// record into the globals hid_log and ram, which SetUp clears. The disk name "RAM" given here is
// also the one in the fixture's disk_info, which ties the drive to the RAM disk's operations. The
// last test needs no device and checks only how report descriptors and reports are read.
USBD_DEFINE_MSC_LUN(ram, "RAM", "Zephyr", "FlashDisk", "0.00");

namespace {

// Every report this descriptor describes carries ID 1, so a submitted key report is nine bytes:
// the ID, then eight data bytes. The IDs 1, 2 and 3 of the three descriptors must stay distinct,
// because compose joins them into one descriptor for a single interface.
const Bytes kKeyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95,
    0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01,
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x05, 0x07, 0x19, 0x00, 0x2A, 0xFF, 0x00, 0x81,
    0x00, 0xC0};
// Uses report ID 2. It has a collection nested in its outer one, which the layout test relies on
// to show that nesting leaves the report's kind unchanged.
const Bytes kMouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x85, 0x02, 0x05, 0x09,
    0x19, 0x01, 0x29, 0x05, 0x15, 0x00, 0x25, 0x01, 0x95, 0x05, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75,
    0x03, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02,
    0x81, 0x06, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06, 0xC0, 0xC0};
// Uses report ID 3, followed by a two-byte usage with the low byte first: the bytes E9 00 read as
// 0x00e9.
const Bytes kConsumer = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x75, 0x10, 0x95, 0x01, 0x15, 0x01,
    0x26, 0x8C, 0x02, 0x19, 0x01, 0x2A, 0x8C, 0x02, 0x81, 0x00, 0xC0};

// What the HID callbacks saw.
struct HidLog {
    // Follows the latest interface-ready callback: true once the host has configured the device,
    // false again after a bus reset.
    bool ready = false;
    // Starts at -1, which a uint8_t argument can't produce, so "never called" differs from every
    // protocol value, including 0.
    int protocol = -1;
    // One entry per accepted report, in order of arrival: the ID argument, then a copy of the
    // bytes, which may themselves begin with the ID.
    std::vector<std::pair<uint8_t, Bytes>> set_reports;
} hid_log;

// The entries are positional, so their order must match the struct's callbacks. The lambdas
// capture nothing, as conversion to function pointers demands, and therefore reach their log as a
// global.
const hid_device_ops kHidOps = {
    [](const device *, bool ready) { hid_log.ready = ready; },
    [](const device *, uint8_t type, uint8_t id, uint16_t len, uint8_t *buf) -> int {
        // Refusing the other report types lets a test see a callback error come back to the host
        // as a failed control request.
        if (type != HID_REPORT_TYPE_INPUT) return -ENOTSUP;
        const uint8_t report[] = {id, 0xAA, 0xBB};
        // Copies no more than the host asked for and returns the count. A request for ID 2 with
        // length 8 yields three bytes, 02 AA BB; with length 2 it would yield 02 AA.
        int n = len < 3 ? len : 3;
        std::memcpy(buf, report, n);
        return n;
    },
    [](const device *, uint8_t, uint8_t id, uint16_t len, const uint8_t *buf) -> int {
        // An empty report is refused before it is logged, so set_reports holds only accepted ones.
        if (len == 0) return -EINVAL;
        hid_log.set_reports.push_back({id, Bytes(buf, buf + len)});
        return 0;
    },
    [](const device *, uint8_t proto) { hid_log.protocol = proto; },
    nullptr,
};

// A RAM disk behind the drive: its blocks, flags and what the stack did.
struct RamDisk {
    // Valid block numbers are 0 to 63, giving 64 * 512 = 32768 bytes of storage.
    static constexpr uint32_t kBlocks = 64;
    uint8_t blocks[kBlocks][512] = {};
    // Returned as it stands by the status operation. Tests change it midway to make the medium
    // write protected or absent without composing the device again.
    int status = DISK_STATUS_OK;
    int syncs = 0;
    // Block numbers in the order written, one entry per block and not per command, so it shows
    // both the range and the order of the writes.
    std::vector<uint32_t> written;
} ram;

// Positional entries, as in kHidOps. They ignore the disk_info argument and work on the one global
// ram, so these operations can serve a single disk only.
const disk_operations kRamOps = {
    [](disk_info *) { return 0; },
    [](disk_info *) { return ram.status; },
    [](disk_info *, uint8_t *buf, uint32_t first, uint32_t count) {
        // The sum is one past the last block wanted, so reaching kBlocks is still allowed: first
        // 63 with count 1 gives 64 and passes, while count 2 gives 65 and fails.
        if (first + count > RamDisk::kBlocks) return -EIO;
        std::memcpy(buf, ram.blocks[first], count * 512);
        return 0;
    },
    [](disk_info *, const uint8_t *buf, uint32_t first, uint32_t count) {
        // The range is checked before the copy, so a refused write changes neither the blocks nor
        // the written list.
        if (first + count > RamDisk::kBlocks) return -EIO;
        std::memcpy(ram.blocks[first], buf, count * 512);
        for (uint32_t i = 0; i < count; i++) ram.written.push_back(first + i);
        return 0;
    },
    [](disk_info *, uint8_t cmd, void *buf) {
        switch (cmd) {
            case DISK_IOCTL_GET_SECTOR_COUNT:
                *static_cast<uint32_t *>(buf) = RamDisk::kBlocks;
                return 0;
            case DISK_IOCTL_GET_SECTOR_SIZE:
                *static_cast<uint32_t *>(buf) = 512;
                return 0;
            case DISK_IOCTL_CTRL_SYNC:
                // Only counted, as the data is already in memory. The count shows how often the
                // stack flushes, which should be once per write command.
                ram.syncs++;
                return 0;
            default:
                return -ENOTSUP;
        }
    },
};

// What the boot script can choose.
struct Composition {
    // Tests fill this by position, so the order console, data, drive, hid must be kept.
    bool console, data, drive;
    // Pointers to the descriptors to join. However many there are, they share one HID function; an
    // empty list leaves that function out.
    std::vector<const Bytes *> hid;
};

// Composes the device as the firmware does at USB start.
class UsbTest : public BoardTest {
  protected:
    // SetUp doesn't restore this context. A test that composes more than once must assign it
    // afresh, as EveryCompositionEnumeratesCleanly does with the same initial values.
    usbd_context ctx = {"main_usbd", nullptr, 0x1209, 0x000C, 0x0404, 0, 0, 0, false, false, false, false, 0,
        0, 0, {}, nullptr, nullptr};
    uint16_t langid = 0x0409;
    // Points at the langid member, so the fixture must outlive the stack's use of the node. The
    // stack refuses other string descriptors until this one has been added.
    usbd_desc_node lang = {nullptr, &langid, USBD_DUT_STRING_LANG, 0, USB_DESC_STRING};
    usbd_desc_node mfr = {
        nullptr, "Raspberry Pi Foundation", USBD_DUT_STRING_MANUFACTURER, 0, USB_DESC_STRING};
    usbd_desc_node product = {nullptr, "Raspberry Pi Pico 2", USBD_DUT_STRING_PRODUCT, 0, USB_DESC_STRING};
    usbd_config_node config = {nullptr, USB_SCD_RESERVED, 100, nullptr, 0, 0, {}};
    disk_info disk = {nullptr, "RAM", &kRamOps, nullptr};
    // Holds the joined report descriptor. Being a member, it keeps the pointer given to
    // hid_device_register valid after compose returns.
    Bytes rdesc;

    // The base fixture is set up first and torn down last, so the USB reset runs while the board
    // is in place.
    void SetUp() override {
        BoardTest::SetUp();
        usbd_sim_reset();
        hid_log = HidLog{};
        ram = RamDisk{};
    }
    void TearDown() override {
        usbd_sim_reset();
        BoardTest::TearDown();
    }

    // Order matters here: the language comes before the other strings, the configuration before
    // its classes, and every class before usbd_init, after which registration is refused. The
    // order of class registration is also the order in which the host sees the functions. A failed
    // ASSERT leaves only this helper, not the calling test.
    void compose(const Composition &c) {
        ASSERT_EQ(usbd_add_descriptor(&ctx, &lang), 0);
        ASSERT_EQ(usbd_add_descriptor(&ctx, &mfr), 0);
        ASSERT_EQ(usbd_add_descriptor(&ctx, &product), 0);
        ASSERT_EQ(disk_access_register(&disk), 0);
        ASSERT_EQ(usbd_add_configuration(&ctx, USBD_SPEED_FS, &config), 0);
        if (c.console) {
            ASSERT_EQ(usbd_register_class(&ctx, "cdc_acm_0", USBD_SPEED_FS, 1), 0);
        }
        if (c.data) {
            ASSERT_EQ(usbd_register_class(&ctx, "cdc_acm_1", USBD_SPEED_FS, 1), 0);
        }
        if (c.drive) {
            ASSERT_EQ(usbd_register_class(&ctx, "msc_0", USBD_SPEED_FS, 1), 0);
        }
        // A single registration covers all the report descriptors, since they are told apart by
        // report ID and not by interface.
        if (!c.hid.empty()) {
            ASSERT_EQ(usbd_register_class(&ctx, "hid_0", USBD_SPEED_FS, 1), 0);
        }
        // This class triple announces interface associations, which a host needs in order to group
        // several interfaces into one function.
        ASSERT_EQ(usbd_device_set_code_triple(&ctx, USBD_SPEED_FS, 0xEF, 0x02, 0x01), 0);
        // Leaves the self-powered bit clear, so the attributes byte the host reads is just 0x80,
        // the bit USB requires to be set.
        ASSERT_EQ(usbd_self_powered(&ctx, false), 0);
        rdesc.clear();
        for (const Bytes *d : c.hid) rdesc.insert(rdesc.end(), d->begin(), d->end());
        if (!c.hid.empty()) {
            ASSERT_EQ(hid_device_register(&__device_dts_DT_N_hid_0, rdesc.data(), rdesc.size(), &kHidOps), 0);
        }
        ASSERT_EQ(usbd_init(&ctx), 0);
        ASSERT_EQ(usbd_enable(&ctx), 0);
    }

    sim::usb::Enumeration enumerate_ok() {
        sim::usb::Enumeration e = sim::usb::enumerate();
        // The message is evaluated only when the check fails, that is, when problems has a first
        // element to print.
        EXPECT_TRUE(e.problems.empty()) << e.problems[0];
        EXPECT_TRUE(e.configured);
        return e;
    }

    // Returns the first match or null. With both serial channels present that is the console,
    // which is registered first. The pointer refers into e, so the enumeration must be kept in a
    // variable for as long as the result is used.
    const sim::usb::Function *find(const sim::usb::Enumeration &e, uint8_t cls) {
        for (const auto &f : e.functions)
            if (f.iface_class == cls) return &f;
        return nullptr;
    }
};

TEST_F(UsbTest, EveryCompositionEnumeratesCleanly) {
    const std::vector<std::vector<const Bytes *>> hid_sets = {
        {}, {&kKeyboard}, {&kMouse}, {&kConsumer}, {&kKeyboard, &kMouse, &kConsumer}};
    for (int console = 0; console < 2; console++)
        for (int data = 0; data < 2; data++)
            for (int drive = 0; drive < 2; drive++)
                for (const auto &hid : hid_sets) {
                    // Of the 2 * 2 * 2 * 5 = 40 combinations this skips one, leaving 39 to
                    // enumerate.
                    if (!console && !data && !drive && hid.empty()) continue; // nothing to configure
                    SCOPED_TRACE(testing::Message() << "console " << console << " data " << data << " drive "
                                                    << drive << " hid devices " << hid.size());
                    // The framework runs these hooks once per test, not per loop pass, so they are
                    // called by hand to clear the simulator and the logs between compositions.
                    TearDown();
                    SetUp();
                    // A context that is already initialised would refuse new classes with
                    // -EALREADY, so each pass starts from an untouched one.
                    ctx = {"main_usbd", nullptr, 0x1209, 0x000C, 0x0404, 0, 0, 0, false, false, false, false,
                        0, 0, 0, {}, nullptr, nullptr};
                    compose({console != 0, data != 0, drive != 0, hid});
                    sim::usb::Enumeration e = enumerate_ok();
                    ASSERT_EQ(e.device.size(), 18u);
                    // Descriptor fields are little-endian, and the shift binds tighter than the
                    // OR: 0x09 | 0x12 << 8 gives 0x1209.
                    EXPECT_EQ(e.device[8] | e.device[9] << 8, 0x1209);
                    EXPECT_EQ(e.device[10] | e.device[11] << 8, 0x000C);
                    EXPECT_EQ(e.device[12] | e.device[13] << 8, 0x0404);
                    EXPECT_EQ(e.device[16], 0); // no serial number
                    EXPECT_EQ(e.manufacturer, "Raspberry Pi Foundation");
                    EXPECT_EQ(e.product, "Raspberry Pi Pico 2");
                    EXPECT_EQ(e.config[7], 0x80);
                    // The value from the config node, in units of 2 mA, so the device asks for 200
                    // mA.
                    EXPECT_EQ(e.config[8], 100);
                    // Functions in registration order, each with its endpoints.
                    std::vector<uint8_t> want;
                    if (console) want.push_back(USB_BCC_CDC_CONTROL);
                    if (data) want.push_back(USB_BCC_CDC_CONTROL);
                    if (drive) want.push_back(USB_BCC_MASS_STORAGE);
                    if (!hid.empty()) want.push_back(USB_BCC_HID);
                    ASSERT_EQ(e.functions.size(), want.size());
                    for (size_t i = 0; i < want.size(); i++) {
                        EXPECT_EQ(e.functions[i].iface_class, want[i]);
                        EXPECT_NE(e.functions[i].ep_in, 0);
                        EXPECT_NE(e.functions[i].ep_out, 0);
                    }
                    if (!hid.empty()) {
                        // The length the host finds must cover the joined descriptors; a shorter
                        // one would cut off the last devices' reports.
                        EXPECT_EQ(find(e, USB_BCC_HID)->hid_report_length, rdesc.size());
                    }
                    if (console || data) {
                        EXPECT_NE(find(e, USB_BCC_CDC_CONTROL)->ep_notify, 0);
                    }
                }
}

TEST_F(UsbTest, StackRefusesOutOfOrderCalls) {
    EXPECT_EQ(usbd_add_descriptor(&ctx, &mfr), -EINVAL); // the language comes first
    EXPECT_EQ(usbd_init(&ctx), -EINVAL);
    EXPECT_EQ(usbd_enable(&ctx), -EPERM);
    ASSERT_EQ(usbd_add_descriptor(&ctx, &lang), 0);
    ASSERT_EQ(usbd_add_configuration(&ctx, USBD_SPEED_FS, &config), 0);
    EXPECT_EQ(usbd_add_configuration(&ctx, USBD_SPEED_HS, &config), -ENOTSUP);
    // Both an unknown class name and, on the next line, a configuration number that was never
    // added are reported as -ENODEV.
    EXPECT_EQ(usbd_register_class(&ctx, "cdc_acm_9", USBD_SPEED_FS, 1), -ENODEV);
    EXPECT_EQ(usbd_register_class(&ctx, "msc_0", USBD_SPEED_FS, 2), -ENODEV);
    ASSERT_EQ(usbd_register_class(&ctx, "msc_0", USBD_SPEED_FS, 1), 0);
    EXPECT_EQ(usbd_register_class(&ctx, "msc_0", USBD_SPEED_FS, 1), -EALREADY);
    ASSERT_EQ(usbd_init(&ctx), 0);
    EXPECT_EQ(usbd_init(&ctx), -EALREADY);
    // hid_0 was not registered before, so the refusal comes from the finished initialisation and
    // not from a duplicate.
    EXPECT_EQ(usbd_register_class(&ctx, "hid_0", USBD_SPEED_FS, 1), -EALREADY);
    EXPECT_FALSE(usbd_can_detect_vbus(&ctx));
    EXPECT_EQ(sim::usb::enumerate().problems.size(), 1u); // not enabled: no device on the bus
    ASSERT_EQ(usbd_enable(&ctx), 0);
    EXPECT_TRUE(sim::usb::enumerate().configured);
    usbd_sim_suspend(true);
    EXPECT_TRUE(usbd_is_suspended(&ctx));
}

// Each mutation breaks one USB 2.0 rule of a sound descriptor set; the host's
// checks must name a problem for every one.
TEST_F(UsbTest, HostChecksCatchBrokenDescriptors) {
    compose({true, true, true, {&kKeyboard, &kMouse}});
    const sim::usb::Enumeration good = enumerate_ok();
    ASSERT_TRUE(sim::usb::check_descriptors(good.device, good.config, good.strings).empty());
    // Walks the configuration by each descriptor's length byte and returns the offset of the nth
    // one of a type, counting from 0. The type is compared first, so nth drops only on a match:
    // with nth 1 the first match lowers it to 0 and the second is returned. If none is found the
    // result is 0, the configuration descriptor itself.
    auto offset_of = [&](uint8_t type, int nth) {
        for (size_t pos = 0; pos < good.config.size(); pos += good.config[pos])
            if (good.config[pos + 1] == type && nth-- == 0) return pos;
        return size_t(0);
    };
    const size_t ep0 = offset_of(USB_DESC_ENDPOINT, 0), ep1 = offset_of(USB_DESC_ENDPOINT, 1);
    const size_t bulk = offset_of(USB_DESC_ENDPOINT, 2), iface = offset_of(USB_DESC_INTERFACE, 1);
    const size_t iad = offset_of(USB_DESC_INTERFACE_ASSOC, 1), hid = offset_of(0x21, 0);
    struct Case {
        const char *what;
        // Each function changes its arguments in place, so it must be given copies.
        std::function<void(Bytes &dev, Bytes &cfg, std::vector<Bytes> &str)> mutate;
    };
    // The lambdas that use offsets capture them by value; the others index fixed positions in the
    // device or configuration descriptor. For the power case, 251 units of 2 mA are 502 mA, just
    // over the limit.
    const Case cases[] = {
        {"device length", [](Bytes &d, Bytes &, auto &) { d[0] = 17; }},
        {"control packet size", [](Bytes &d, Bytes &, auto &) { d[7] = 63; }},
        {"bcdUSB", [](Bytes &d, Bytes &, auto &) { d[3] = 0x03; }},
        {"product string index", [](Bytes &d, Bytes &, auto &) { d[15] = 9; }},
        {"EF without IAD protocol", [](Bytes &d, Bytes &, auto &) { d[6] = 0; }},
        {"wTotalLength", [](Bytes &, Bytes &c, auto &) { c[2]++; }},
        {"bNumInterfaces", [](Bytes &, Bytes &c, auto &) { c[4]++; }},
        {"configuration value 0", [](Bytes &, Bytes &c, auto &) { c[5] = 0; }},
        {"attributes bit 7", [](Bytes &, Bytes &c, auto &) { c[7] = 0x00; }},
        {"power over 500 mA", [](Bytes &, Bytes &c, auto &) { c[8] = 251; }},
        {"duplicate endpoint", [=](Bytes &, Bytes &c, auto &) { c[ep1 + 2] = c[ep0 + 2]; }},
        {"endpoint number 0", [=](Bytes &, Bytes &c, auto &) { c[ep1 + 2] = 0x80; }},
        {"bulk packet size",
            [=](Bytes &, Bytes &c, auto &) {
                // Low byte first, this makes the packet size 0x0200 = 512, while a full-speed bulk
                // endpoint may have at most 64.
                c[bulk + 4] = 0;
                c[bulk + 5] = 2;
            }},
        {"interrupt interval", [=](Bytes &, Bytes &c, auto &) { c[ep0 + 6] = 0; }},
        {"interface numbering", [=](Bytes &, Bytes &c, auto &) { c[iface + 2] = 7; }},
        {"endpoint count", [=](Bytes &, Bytes &c, auto &) { c[iface + 4]++; }},
        {"descriptor length past end", [](Bytes &, Bytes &c, auto &) { c[9] = 200; }},
        {"association range", [=](Bytes &, Bytes &c, auto &) { c[iad + 2] = 9; }},
        {"HID report length 0",
            [=](Bytes &, Bytes &c, auto &) {
                c[hid + 7] = 0;
                c[hid + 8] = 0;
            }},
        {"odd string length",
            [](Bytes &, Bytes &, auto &s) {
                // Drops a byte and lowers the length byte with it, so the two still agree and the
                // odd length is the only rule broken: the text consists of two-byte units.
                s[1].pop_back();
                s[1][0]--;
            }},
        {"no language list", [](Bytes &, Bytes &, auto &s) { s[0].clear(); }},
    };
    for (const Case &k : cases) {
        // Fresh copies for each case keep one mutation from hiding whether the next is caught.
        Bytes d = good.device, c = good.config;
        std::vector<Bytes> s = good.strings;
        k.mutate(d, c, s);
        EXPECT_FALSE(sim::usb::check_descriptors(d, c, s).empty()) << k.what;
    }
}

TEST_F(UsbTest, MassStorageAnswersScsiCommands) {
    compose({true, false, true, {}});
    const auto e = enumerate_ok();
    const auto *f = find(e, USB_BCC_MASS_STORAGE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->iface_subclass, 0x06);
    EXPECT_EQ(f->iface_protocol, 0x50);
    sim::usb::MassStorage msc(f->ep_in, f->ep_out, f->first_iface);

    auto r = msc.inquiry();
    ASSERT_EQ(r.transport, 0);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.data.size(), 36u);
    // From byte 8 on come vendor, product and revision, padded with spaces to 8, 16 and 4
    // characters: 28 in total, which fills the 36-byte reply.
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.end()), "Zephyr  FlashDisk       0.00");
    EXPECT_EQ(r.data[1], 0x80); // removable
    EXPECT_EQ(msc.test_unit_ready().status, 0);
    uint32_t blocks = 0, size = 0;
    EXPECT_EQ(msc.read_capacity(&blocks, &size).status, 0);
    EXPECT_EQ(blocks, RamDisk::kBlocks);
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(msc.command({0x1E, 0, 0, 0, 1, 0}, 0).status, 0); // prevent removal
    // The command succeeds, yet the medium stays usable: the write and read below still work.
    EXPECT_EQ(msc.command({0x1B, 0, 0, 0, 2, 0}, 0).status, 0); // eject

    // Write then read back three blocks; one cache sync per write command.
    Bytes data(3 * 512);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + 1);
    r = msc.write10(5, data);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.residue, 0u);
    // 1536 bytes starting at block 5 are three blocks. Checking the block numbers as well as the
    // data read back shows where the write went.
    EXPECT_EQ(ram.written, (std::vector<uint32_t>{5, 6, 7}));
    EXPECT_EQ(ram.syncs, 1);
    r = msc.read10(5, 3);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.data, data);

    // Starts as the opposite of the expected answer, so a call that leaves it untouched fails the
    // check.
    bool wp = true;
    EXPECT_EQ(msc.mode_sense(&wp).status, 0);
    EXPECT_FALSE(wp);
}

TEST_F(UsbTest, MassStorageFailuresSetSense) {
    compose({false, false, true, {}});
    const auto e = enumerate_ok();
    const auto *f = find(e, USB_BCC_MASS_STORAGE);
    ASSERT_NE(f, nullptr);
    sim::usb::MassStorage msc(f->ep_in, f->ep_out, f->first_iface);
    // Fetches the sense data of the last failure, so it must run before another command. It keeps
    // the sense key and the two additional code bytes; a reply of any other size than 18 gives an
    // empty list, which matches no expected value.
    auto sense = [&] {
        auto s = msc.request_sense();
        return s.data.size() == 18 ? std::vector<int>{s.data[2], s.data[12], s.data[13]} : std::vector<int>{};
    };
    struct Case {
        const char *what;
        std::function<sim::usb::ScsiResult()> run;
        int status;
        std::vector<int> sense;
    };
    // Building the table sends nothing, as the commands run only when the loop calls them. Reading
    // two blocks from 63 would end at 65, past the 64 there are. In the mismatch case the command
    // asks for 2 * 512 = 1024 bytes but the host expects 512, which gives status 2, a phase error,
    // instead of a plain failure.
    const Case cases[] = {
        {"read past the end", [&] { return msc.read10(RamDisk::kBlocks - 1, 2); }, 1, {0x05, 0x21, 0}},
        {"write past the end", [&] { return msc.write10(RamDisk::kBlocks, Bytes(512, 1)); }, 1,
            {0x05, 0x21, 0}},
        {"unknown command",
            [&] {
                return msc.command({0xEE, 0, 0, 0, 0, 0}, 0);
            },
            1, {0x05, 0x20, 0}},
        {"unknown command with data",
            [&] {
                return msc.command({0xEE, 0, 0, 0, 0, 0}, 0, Bytes(100, 0));
            },
            1, {0x05, 0x20, 0}},
        {"read length mismatch",
            [&] {
                return msc.command({0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 512);
            },
            2, {}},
        {"vital product page",
            [&] {
                return msc.command({0x12, 1, 0x80, 0, 36, 0}, 36);
            },
            1, {0x05, 0x24, 0}},
    };
    for (const Case &k : cases) {
        auto r = k.run();
        // A refused command must still complete its transfer with a status; a transport error
        // would mean the exchange itself broke down.
        ASSERT_EQ(r.transport, 0) << k.what;
        EXPECT_EQ(r.status, k.status) << k.what;
        // An empty list means no sense data is expected, as for the phase error.
        if (!k.sense.empty()) {
            EXPECT_EQ(sense(), k.sense) << k.what;
        }
    }
    EXPECT_TRUE(ram.written.empty());

    // Write protected: MODE SENSE says so, writes fail and change nothing.
    ram.status = DISK_STATUS_WR_PROTECT;
    bool wp = false;
    EXPECT_EQ(msc.mode_sense(&wp).status, 0);
    EXPECT_TRUE(wp);
    EXPECT_EQ(msc.write10(0, Bytes(1024, 0x55)).status, 1);
    EXPECT_EQ(sense(), (std::vector<int>{0x07, 0x27, 0}));
    EXPECT_TRUE(ram.written.empty());
    // SetUp zeroed the blocks, so a 0x55 here would mean the refused write got through.
    EXPECT_EQ(ram.blocks[0][0], 0);

    ram.status = DISK_STATUS_NOMEDIA;
    EXPECT_EQ(msc.test_unit_ready().status, 1);
    EXPECT_EQ(sense(), (std::vector<int>{0x02, 0x3A, 0}));
    // Restores the medium so that the failures below can come only from the malformed wrapper.
    ram.status = DISK_STATUS_OK;

    // A malformed command wrapper stalls the endpoints until reset recovery.
    const uint8_t junk[10] = {1, 2, 3};
    // The packet itself is accepted, as ten bytes fit the endpoint; the refusal shows as a stall
    // on the next transfer.
    EXPECT_EQ(usbd_sim_out(f->ep_out, junk, sizeof junk), 0);
    uint8_t buf[64];
    EXPECT_EQ(usbd_sim_in(f->ep_in, buf, sizeof buf), -EPIPE);
    EXPECT_EQ(msc.test_unit_ready().transport, -EPIPE);
    ASSERT_EQ(msc.reset_recovery(), 0);
    EXPECT_EQ(msc.test_unit_ready().status, 0);
}

TEST_F(UsbTest, HidReportsBothWays) {
    // Before the host configures the device, the interface is not ready.
    compose({true, false, true, {&kKeyboard, &kMouse}});
    const uint8_t key[9] = {1, 0x02, 0, 0x04, 0, 0, 0, 0, 0};
    // The same report is sent again after enumeration and succeeds, so the refusal depends on the
    // device's state and not on the report.
    EXPECT_EQ(hid_device_submit_report(&__device_dts_DT_N_hid_0, sizeof key, key), -EACCES);
    const auto e = enumerate_ok();
    EXPECT_TRUE(hid_log.ready);
    const auto *f = find(e, USB_BCC_HID);
    ASSERT_NE(f, nullptr);

    EXPECT_TRUE(sim::usb::hid_poll(f->ep_in).empty());
    ASSERT_EQ(hid_device_submit_report(&__device_dts_DT_N_hid_0, sizeof key, key), 0);
    const uint8_t move[5] = {2, 0x01, 0x05, 0xFB, 0x00};
    // The second report is submitted before the host has polled the first, so the device has to
    // queue both.
    ASSERT_EQ(hid_device_submit_report(&__device_dts_DT_N_hid_0, sizeof move, move), 0);
    // The two variables are initialised from left to right, so the first poll gets the key report
    // and the second the mouse movement. The movement byte 0xFB is signed: 251 - 256 = -5, printed
    // as y=-5.
    const Bytes got_key = sim::usb::hid_poll(f->ep_in), got_move = sim::usb::hid_poll(f->ep_in);
    EXPECT_EQ(got_key, Bytes(key, key + 9));
    EXPECT_EQ(sim::usb::hid_report_line(got_key, true), "id 1: 02 00 04 00 00 00 00 00 keyboard LeftShift+a");
    EXPECT_EQ(
        sim::usb::hid_report_line(got_move, true), "id 2: 01 05 fb 00 mouse buttons=1 x=5 y=-5 wheel=0");
    EXPECT_EQ(sim::usb::hid_report_line({3, 0xE9, 0x00}, true), "id 3: e9 00 consumer 0x00e9 VolumeUp");
    EXPECT_EQ(sim::usb::hid_report_line({1, 0, 0, 0, 0, 0, 0, 0, 0}, true),
        "id 1: 00 00 00 00 00 00 00 00 keyboard (none)");
    uint8_t big[257] = {}; // an ID byte and 255 report bytes at most
    EXPECT_EQ(hid_device_submit_report(&__device_dts_DT_N_hid_0, sizeof big, big), -ENOSPC);

    // Output reports by control request and by the interrupt endpoint reach
    // the set-report callback with the ID as sent.
    ASSERT_EQ(sim::usb::hid_set_report(f->first_iface, HID_REPORT_TYPE_OUTPUT, 1, {1, 0x02}), 0);
    ASSERT_EQ(sim::usb::hid_out(f->ep_out, {1, 0x01}), 0);
    ASSERT_EQ(hid_log.set_reports.size(), 2u);
    EXPECT_EQ(hid_log.set_reports[0], (std::pair<uint8_t, Bytes>{1, {1, 0x02}}));
    // A transfer on the interrupt endpoint has no request to carry an ID, so the callback gets 0
    // and must take the ID from the first data byte.
    EXPECT_EQ(hid_log.set_reports[1], (std::pair<uint8_t, Bytes>{0, {1, 0x01}}));
    EXPECT_NE(
        sim::usb::hid_set_report(f->first_iface, HID_REPORT_TYPE_OUTPUT, 1, {}), 0); // refused by callback
    Bytes in;
    ASSERT_EQ(sim::usb::hid_get_report(f->first_iface, HID_REPORT_TYPE_INPUT, 2, 8, &in), 0);
    EXPECT_EQ(in, (Bytes{2, 0xAA, 0xBB}));
    // The callback answers only input reports, so its -ENOTSUP must reach the host as a failed
    // request.
    EXPECT_NE(sim::usb::hid_get_report(f->first_iface, HID_REPORT_TYPE_OUTPUT, 2, 8, &in), 0);
    ASSERT_EQ(sim::usb::hid_set_protocol(f->first_iface, HID_PROTOCOL_BOOT), 0);
    EXPECT_EQ(hid_log.protocol, HID_PROTOCOL_BOOT);

    // A bus reset unconfigures the device: the interface is no longer ready.
    usbd_sim_bus_reset();
    EXPECT_FALSE(hid_log.ready);
    EXPECT_EQ(hid_device_submit_report(&__device_dts_DT_N_hid_0, sizeof key, key), -EACCES);
}

// The host's reading of report descriptors: which report IDs are keyboards,
// mice or consumer control, decided by their application collection.
TEST(HidLayout, ReportKindsFollowTheApplicationCollections) {
    using sim::usb::HidKind;
    // Joined in the same way as compose does it, so the layout must keep three kinds apart within
    // one descriptor.
    Bytes all = kKeyboard;
    all.insert(all.end(), kMouse.begin(), kMouse.end());
    all.insert(all.end(), kConsumer.begin(), kConsumer.end());
    struct Case {
        const char *what;
        Bytes descriptor;
        bool has_ids;
        // Maps report ID to kind. A descriptor without IDs uses key 0.
        std::map<uint8_t, HidKind> kinds;
    };
    // The second entry is used again by index after the loop, so it must stay in that place.
    const Case cases[] = {
        // The mouse's physical collection inside its application one does
        // not change its kind.
        {"the default three", all, true,
            {{1, HidKind::Keyboard}, {2, HidKind::Mouse}, {3, HidKind::Consumer}}},
        // A boot keyboard: no report IDs.
        {"no IDs", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x75, 0x08, 0x95, 0x08, 0x81, 0x00, 0xC0},
            false, {{0, HidKind::Keyboard}}},
        {"4-byte usage, vendor page",
            {0x0B, 0x02, 0x00, 0x01, 0x00, 0xA1, 0x01, 0x85, 0x07, 0xC0, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1,
                0x01, 0x85, 0x08, 0xC0},
            true, {{7, HidKind::Mouse}, {8, HidKind::Other}}},
        {"long item skipped",
            {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0xC0}, true,
            {{3, HidKind::Consumer}}},
        // Truncated anywhere: whatever was read before the cut, no overrun.
        {"cut in an item", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x26, 0xFF}, true,
            {{1, HidKind::Keyboard}}},
        {"cut in a long item", {0x05, 0x01, 0xFE, 0x40, 0x00}, false, {}},
        {"empty", {}, false, {}},
    };
    for (const Case &c : cases) {
        sim::usb::HidLayout layout = sim::usb::hid_layout(c.descriptor);
        EXPECT_EQ(layout.has_ids, c.has_ids) << c.what;
        EXPECT_EQ(layout.kinds, c.kinds) << c.what;
    }
    // Without IDs the whole report is the data.
    sim::usb::HidLayout boot = sim::usb::hid_layout(cases[1].descriptor);
    EXPECT_EQ(sim::usb::hid_report_line({0x01, 0, 0x29, 0, 0, 0, 0, 0}, boot),
        "id 0: 01 00 29 00 00 00 00 00 keyboard LeftCtrl+Escape");
    // A report of another length than the layout's is shown undecoded.
    EXPECT_EQ(sim::usb::hid_report_line({2, 1, 2, 3, 4, 5}, sim::usb::hid_default_layout()),
        "id 2: 01 02 03 04 05");
    // Three data bytes without a wheel byte still decode, with the wheel shown as 0. The button
    // byte 3 has its two lowest bits set, hence 1+2.
    EXPECT_EQ(sim::usb::hid_report_line({2, 3, 1, 2}, sim::usb::hid_default_layout()),
        "id 2: 03 01 02 mouse buttons=1+2 x=1 y=2 wheel=0");
    // The low byte comes first, so 34 12 is 0x1234. With no name to show, only the number is
    // printed.
    EXPECT_EQ(sim::usb::hid_report_line({3, 0x34, 0x12}, true), "id 3: 34 12 consumer 0x1234");
}

} // namespace
