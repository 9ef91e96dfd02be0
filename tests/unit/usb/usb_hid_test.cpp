// The board's HID devices as a host sees them: the composition for each
// device set a boot script can choose, reports in both directions through
// the simulated host, the boot protocol, and the report buffers' lifetime
// (collection roots during a run, gone after it).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zephyr/usb/class/usbd_hid.h>
#include <zephyr/usb/usb_ch9.h>

#include "lib/zephyr/sim/board_sim.h"
#include "lib/zephyr/sim/usb_host.h"
#include "lib/zephyr/sim/usbd_sim.h"
#include "port/board_hooks.h"
#include "supervisor/port.h"
#include "supervisor/shared/collect_roots.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/port_heap.h"
#include "tests/support/kel_test_fixture.h"

using sim::usb::Bytes;
using sim::usb::HidKind;

namespace {

// A vendor-defined device: report 4, 3 bytes in, 2 bytes out.
const char *kCustomDevice =
    "import usb_hid\n"
    "custom = usb_hid.Device(report_descriptor=bytes((0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x04,\n"
    "    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x03, 0x81, 0x02, 0x95, 0x02, 0x91, 0x02, 0xC0)),\n"
    "    usage_page=0xFF00, usage=1, report_ids=(4,), in_report_lengths=(3,), out_report_lengths=(2,))\n";

class UsbHid : public kel_test::VmTest {
  protected:
    UsbHid()
        : VmTest({.heap_bytes = 64 * 1024,
              .pystack_bytes = 8 * 1024,
              .collect_root_hook = supervisor_collect_roots}) {}

    void SetUp() override {
        sim::log_capture(true);
        ASSERT_EQ(sim::power_on(sim::BoardOptions{}), 0);
        port_init();
        port_heap_init();
        supervisor_flash_reset();
        usbd_sim_reset();
        VmTest::SetUp();
        ASSERT_TRUE(filesystem_init(true, false));
        usb_set_defaults();
    }
    void TearDown() override {
        usb_cleanup_after_vm();
        usbd_sim_reset();
        VmTest::TearDown();
        supervisor_flash_reset();
        sim::power_off();
        sim::log_take();
        sim::log_capture(false);
    }

    // Runs src; the value of its global `result` (printed), or the exception's text.
    std::string run(const std::string &src) {
        std::string out;
        kel_obj_t exc = kel_test::catch_raise([&] {
            kel_test::run_source(src.data(), src.size(), KEL_PARSE_FILE_INPUT);
            kel_obj_t r = kel_load_global(qstr_from_str("result"));
            out = kel_test::print_as(r, PRINT_STR);
        });
        return exc == KEL_OBJ_NULL ? out : kel_test::exc_text(exc);
    }

    // USB start after the boot script, a new VM run's set-up, and a host
    // that enumerates; the HID function, or null.
    const sim::usb::Function *start() {
        usb_init();
        usb_setup_with_vm();
        e = sim::usb::enumerate();
        EXPECT_TRUE(e.problems.empty()) << e.problems[0];
        EXPECT_TRUE(e.configured);
        for (const auto &f : e.functions)
            if (f.iface_class == USB_BCC_HID) return &f;
        return nullptr;
    }
    sim::usb::Enumeration e;
};

TEST_F(UsbHid, CompositionFollowsTheChosenDevices) {
    struct Case {
        const char *name;
        std::string boot_script;
        size_t descriptor_length; // 0: no HID interface
        std::map<uint8_t, HidKind> kinds;
    };
    const Case cases[] = {
        {"default", "", 67 + 64 + 25, {{1, HidKind::Keyboard}, {2, HidKind::Mouse}, {3, HidKind::Consumer}}},
        {"keyboard", "import usb_hid\nusb_hid.enable((usb_hid.Device.KEYBOARD,))\n", 67,
            {{1, HidKind::Keyboard}}},
        {"mouse", "import usb_hid\nusb_hid.enable([usb_hid.Device.MOUSE])\n", 64, {{2, HidKind::Mouse}}},
        {"custom and consumer",
            std::string(kCustomDevice) + "usb_hid.enable((custom, usb_hid.Device.CONSUMER_CONTROL))\n",
            25 + 25, {{4, HidKind::Other}, {3, HidKind::Consumer}}},
        {"none", "import usb_hid\nusb_hid.disable()\n", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(run(c.boot_script + "result = None\n"), "None");
        // The boot script's heap is gone before USB starts, its blocks
        // reused by the next run.
        usb_cleanup_after_vm();
        VmTest::TearDown();
        VmTest::SetUp();
        ASSERT_EQ(run("junk = [bytes(range(256)) for i in range(100)]\nresult = None\n"), "None");
        const sim::usb::Function *hid = start();
        ASSERT_EQ(hid != nullptr, c.descriptor_length != 0);
        EXPECT_EQ(e.functions.size(), hid ? 3u : 2u); // console, drive (, HID)
        if (!hid) continue;
        EXPECT_EQ(hid->hid_report_descriptor.size(), c.descriptor_length);
        EXPECT_EQ(hid->hid_report_descriptor.back(), 0xC0); // an end collection, not junk
        sim::usb::HidLayout layout = sim::usb::hid_layout(hid->hid_report_descriptor);
        EXPECT_TRUE(layout.has_ids);
        EXPECT_EQ(layout.kinds, c.kinds);
    }
}

TEST_F(UsbHid, KeyboardReportsCarryTheirIdAndMustHaveTheInputLength) {
    const sim::usb::Function *hid = start();
    ASSERT_NE(hid, nullptr);
    EXPECT_EQ(
        run("import usb_hid\nkbd = usb_hid.devices[0]\nkbd.send_report(bytes((2, 0, 4, 0, 0, 0, 0, 0)))\n"
            "result = kbd.usage_page, kbd.usage\n"),
        "(1, 6)");
    const Bytes sent = sim::usb::hid_poll(hid->ep_in);
    EXPECT_EQ(sent, (Bytes{1, 2, 0, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sim::usb::hid_report_line(sent, sim::usb::hid_layout(hid->hid_report_descriptor)),
        "id 1: 02 00 04 00 00 00 00 00 keyboard LeftShift+a");
    EXPECT_EQ(run("kbd.send_report(bytes(7))\n"), "ValueError: report length must be 8");
    EXPECT_EQ(run("kbd.send_report(bytes(9))\n"), "ValueError: report length must be 8");
    EXPECT_EQ(run("kbd.send_report(bytes(8), 2)\n"), "ValueError: Invalid report_id");
    EXPECT_TRUE(sim::usb::hid_poll(hid->ep_in).empty());
    // The host's get report answers the last input report, ID first.
    Bytes got;
    ASSERT_EQ(sim::usb::hid_get_report(hid->first_iface, HID_REPORT_TYPE_INPUT, 1, 64, &got), 0);
    EXPECT_EQ(got, (Bytes{1, 2, 0, 4, 0, 0, 0, 0, 0}));
    ASSERT_EQ(sim::usb::hid_get_report(hid->first_iface, HID_REPORT_TYPE_INPUT, 1, 3, &got), 0);
    EXPECT_EQ(got, (Bytes{1, 2, 0}));
    ASSERT_EQ(sim::usb::hid_get_report(hid->first_iface, HID_REPORT_TYPE_INPUT, 9, 64, &got), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_NE(sim::usb::hid_get_report(hid->first_iface, HID_REPORT_TYPE_OUTPUT, 1, 64, &got), 0);
}

TEST_F(UsbHid, OutputReportsReachTheDeviceOnce) {
    const sim::usb::Function *hid = start();
    ASSERT_NE(hid, nullptr);
    const std::string last = "result = usb_hid.devices[0].get_last_received_report()\n";
    ASSERT_EQ(run("import usb_hid\n" + last), "None");
    // SET_REPORT(output, ID 1) with the ID byte, then without it.
    ASSERT_EQ(sim::usb::hid_set_report(hid->first_iface, HID_REPORT_TYPE_OUTPUT, 1, {1, 0x02}), 0);
    EXPECT_EQ(run(last), "b'\\x02'");
    EXPECT_EQ(run(last), "None");
    // A lone LED byte that equals the ID (Num Lock for ID 1) is the report.
    ASSERT_EQ(sim::usb::hid_set_report(hid->first_iface, HID_REPORT_TYPE_OUTPUT, 1, {0x01}), 0);
    EXPECT_EQ(run(last), "b'\\x01'");
    ASSERT_EQ(sim::usb::hid_set_report(hid->first_iface, HID_REPORT_TYPE_OUTPUT, 1, {0x07}), 0);
    EXPECT_EQ(run(last), "b'\\x07'");
    // On the interrupt OUT endpoint the ID byte comes first.
    ASSERT_EQ(sim::usb::hid_out(hid->ep_out, {1, 0x04}), 0);
    EXPECT_EQ(
        run(last + "result = result, usb_hid.devices[0].get_last_received_report(1)\n"), "(b'\\x04', None)");
    // Wrong length, an ID without an output report, an unknown ID: refused.
    struct Refused {
        uint8_t id;
        Bytes data;
    };
    for (const Refused &r : {Refused{1, {1, 2, 3}}, Refused{2, {2, 0}}, Refused{9, {9, 1}}, Refused{0, {}}})
        EXPECT_NE(sim::usb::hid_set_report(hid->first_iface, HID_REPORT_TYPE_OUTPUT, r.id, r.data), 0)
            << unsigned(r.id);
    EXPECT_NE(sim::usb::hid_out(hid->ep_out, {7, 1}), 0);
    EXPECT_EQ(run(last), "None");
}

TEST_F(UsbHid, DevicesCannotChangeOnceTheHostIsUsingThem) {
    ASSERT_NE(start(), nullptr);
    EXPECT_EQ(run("import usb_hid\nusb_hid.enable((usb_hid.Device.MOUSE,))\n"),
        "RuntimeError: Cannot change USB devices now");
    EXPECT_EQ(run("result = len(usb_hid.devices)\n"), "3");
    EXPECT_EQ(run("usb_hid.disable()\n"), "RuntimeError: Cannot change USB devices now");
}

TEST_F(UsbHid, BootProtocolSwitchesToTheBootDeviceAtTheNextRun) {
    struct Case {
        int boot_device;
        std::string usage; // of the only device after the switch, or the count of devices
        size_t report_length;
    };
    for (const Case &c : {Case{1, "6", 8}, Case{2, "2", 4}, Case{0, "3 devices", 0}}) {
        SCOPED_TRACE(c.boot_device);
        TearDown();
        SetUp();
        ASSERT_EQ(run("import usb_hid\nusb_hid.enable((usb_hid.Device.KEYBOARD, usb_hid.Device.MOUSE,\n"
                      "    usb_hid.Device.CONSUMER_CONTROL), boot_device=" +
                      std::to_string(c.boot_device) + ")\nresult = usb_hid.get_boot_device()\n"),
            "0");
        const sim::usb::Function *hid = start();
        ASSERT_NE(hid, nullptr);
        ASSERT_EQ(sim::usb::hid_set_protocol(hid->first_iface, HID_PROTOCOL_BOOT), 0);
        EXPECT_EQ(run("result = usb_hid.get_boot_device()\n"), std::to_string(c.boot_device));
        usb_cleanup_after_vm();
        usb_setup_with_vm(); // the next VM run
        if (c.boot_device == 0) {
            EXPECT_EQ(run("result = '%d devices' % len(usb_hid.devices)\n"), c.usage);
            continue;
        }
        ASSERT_EQ(run("d = usb_hid.devices\nresult = len(d), d[0].usage\n"), "(1, " + c.usage + ")");
        // Report ID 0: the report goes without an ID byte.
        ASSERT_EQ(
            run("result = d[0].send_report(bytes(range(1, " + std::to_string(c.report_length + 1) + ")))\n"),
            "None");
        Bytes want;
        for (size_t i = 1; i <= c.report_length; i++) want.push_back(static_cast<uint8_t>(i));
        EXPECT_EQ(sim::usb::hid_poll(hid->ep_in), want);
        if (c.boot_device == 1) {
            // An output report for ID 0 is taken as it is.
            ASSERT_EQ(sim::usb::hid_set_report(hid->first_iface, HID_REPORT_TYPE_OUTPUT, 0, {0x05}), 0);
            EXPECT_EQ(run("result = d[0].get_last_received_report()\n"), "b'\\x05'");
        }
    }
}

// Reports longer than the interrupt endpoint's 64-byte packet go out in
// several packets; one that fills its last packet is ended by a zero-length
// packet, so it stays apart from the next report.
TEST_F(UsbHid, LongReportsCrossSeveralPackets) {
    ASSERT_EQ(run("import usb_hid\n"
                  "long = usb_hid.Device(report_descriptor=bytes((0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,\n"
                  "    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,\n"
                  "    0x85, 0x01, 0x96, 0xFF, 0x00, 0x81, 0x02, 0x85, 0x02, 0x95, 0x3F, 0x81, 0x02,\n"
                  "    0x85, 0x03, 0x95, 0x64, 0x81, 0x02, 0xC0)),\n"
                  "    usage_page=0xFF00, usage=1, report_ids=(1, 2, 3), in_report_lengths=(255, 63, 100),\n"
                  "    out_report_lengths=(0, 0, 0))\n"
                  "usb_hid.enable((long,))\nresult = None\n"),
        "None");
    const sim::usb::Function *hid = start();
    ASSERT_NE(hid, nullptr);
    // 256 bytes with the ID (four full packets), 64 (one) and 101.
    ASSERT_EQ(run("d = usb_hid.devices[0]\n"
                  "for rid, n in ((1, 255), (2, 63), (3, 100), (2, 63)):\n"
                  "    d.send_report(bytes((rid + i) % 256 for i in range(n)), rid)\n"
                  "result = None\n"),
        "None");
    for (auto [id, n] : {std::pair{1, 255}, {2, 63}, {3, 100}, {2, 63}}) {
        SCOPED_TRACE(id);
        Bytes want{static_cast<uint8_t>(id)};
        for (int i = 0; i < n; i++) want.push_back(static_cast<uint8_t>((id + i) % 256));
        EXPECT_EQ(sim::usb::hid_poll(hid->ep_in), want);
    }
    EXPECT_TRUE(sim::usb::hid_poll(hid->ep_in).empty());
}

TEST_F(UsbHid, ReportBuffersLiveExactlyAsLongAsTheRun) {
    const sim::usb::Function *hid = start();
    ASSERT_NE(hid, nullptr);
    // Only the root hook keeps the buffers: garbage made after a collection
    // would reuse their blocks otherwise.
    ASSERT_EQ(run("import gc, usb_hid\nkbd = usb_hid.devices[0]\nusb_hid = None\ngc.collect()\n"
                  "junk = [bytearray(b'\\xee') for i in range(200)]\nresult = None\n"),
        "None");
    ASSERT_EQ(sim::usb::hid_set_report(hid->first_iface, HID_REPORT_TYPE_OUTPUT, 1, {1, 0x03}), 0);
    EXPECT_EQ(run("gc.collect()\njunk = [bytearray(b'\\xee') for i in range(200)]\n"
                  "result = kbd.get_last_received_report()\n"),
        "b'\\x03'");
    // After the run the host's reports find no buffer and are refused.
    usb_cleanup_after_vm();
    EXPECT_NE(sim::usb::hid_set_report(hid->first_iface, HID_REPORT_TYPE_OUTPUT, 1, {1, 0x01}), 0);
    Bytes got;
    ASSERT_EQ(sim::usb::hid_get_report(hid->first_iface, HID_REPORT_TYPE_INPUT, 1, 64, &got), 0);
    EXPECT_TRUE(got.empty());
}

TEST_F(UsbHid, SendingWithoutAHostGivesUpWithOSError) {
    usb_init(); // no host enumerates the device
    usb_setup_with_vm();
    EXPECT_EQ(run("import usb_hid\nusb_hid.devices[1].send_report(bytes(4))\n"), "OSError: USB busy");
}

} // namespace
