// The simulated USB host controller (host-only): enumerates the device the
// firmware composed, checks its descriptors as a host would (USB 2.0 chapter
// 9 rules), and drives its classes: bulk-only mass storage with SCSI
// commands, HID reports in both directions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim::usb {

using Bytes = std::vector<uint8_t>;

// One function as the host found it: the class triple of its first
// interface, its interfaces and endpoints.
struct Function {
    uint8_t iface_class = 0, iface_subclass = 0, iface_protocol = 0;
    uint8_t first_iface = 0, num_ifaces = 0;
    uint8_t ep_in = 0, ep_out = 0, ep_notify = 0;
    uint16_t hid_report_length = 0; // HID: wDescriptorLength of its report descriptor
    std::vector<uint8_t> hid_report_descriptor; // HID: as read after configuration
};

struct Enumeration {
    Bytes device; // device descriptor
    Bytes config; // configuration 1, all wTotalLength bytes
    std::vector<Bytes> strings; // by index; [0] is the language list
    std::string manufacturer, product, serial;
    std::vector<Function> functions;
    std::vector<std::string> problems; // every rule the descriptors break
    bool configured = false;
};

// The checks on descriptors as read from a full-speed device; `strings` are
// the string descriptors by index (an empty entry: the device stalled it).
// Returns the problems found, empty when the descriptors are sound.
std::vector<std::string> check_descriptors(
    const Bytes &device, const Bytes &config, const std::vector<Bytes> &strings);

// The functions of a configuration descriptor, in interface order.
std::vector<Function> parse_functions(const Bytes &config);

// Bus reset, the standard requests of enumeration, the checks, and (when
// they pass) SET_CONFIGURATION 1. No device: one problem saying so.
Enumeration enumerate();

// Text of a string descriptor (UTF-16LE, characters above 0x7F as '?').
std::string string_text(const Bytes &desc);

// SCSI over bulk-only transport to logical unit 0.
struct ScsiResult {
    int transport = 0; // 0, or -EPIPE/-EIO when the transport broke
    uint8_t status = 0; // CSW status: 0 passed, 1 failed, 2 phase error
    uint32_t residue = 0;
    Bytes data; // what the device sent in the data phase
};

class MassStorage {
  public:
    MassStorage(uint8_t ep_in, uint8_t ep_out, uint8_t iface) : in_(ep_in), out_(ep_out), iface_(iface) {}
    // One command: `cb` the command block, `in_length` bytes expected from
    // the device, or `out` sent to it.
    ScsiResult command(const Bytes &cb, uint32_t in_length, const Bytes &out = {});
    ScsiResult test_unit_ready();
    ScsiResult inquiry();
    ScsiResult request_sense();
    // Blocks and block size (512) of READ CAPACITY(10).
    ScsiResult read_capacity(uint32_t *blocks, uint32_t *block_size);
    ScsiResult read10(uint32_t lba, uint16_t count);
    ScsiResult write10(uint32_t lba, const Bytes &data);
    // Write-protect bit of MODE SENSE(6).
    ScsiResult mode_sense(bool *write_protected);
    // Bulk-only reset recovery: class reset, clear both halts.
    int reset_recovery();

  private:
    uint8_t in_, out_, iface_;
    uint32_t tag_ = 1;
};

// CDC-ACM serial port of a function (its communication interface and bulk
// endpoints): the host opens it by raising DTR and RTS, then moves bytes.
class SerialPort {
  public:
    explicit SerialPort(const Function &f) : iface_(f.first_iface), in_(f.ep_in), out_(f.ep_out) {}
    // SET_CONTROL_LINE_STATE; 0 or -EPIPE.
    int set_line_state(bool dtr, bool rts);
    // SET_LINE_CODING / GET_LINE_CODING (rate, stop bits, parity, data bits).
    int set_line_coding(uint32_t rate, uint8_t stop_bits, uint8_t parity, uint8_t data_bits);
    int get_line_coding(Bytes *coding);
    // Sends `data` in bulk packets of at most 64 bytes. A packet the device
    // refuses (its receive buffer is full) is offered again until `patience`
    // refusals in a row; returns the bytes the device took.
    size_t write(const Bytes &data, int patience = 1000);
    // Everything waiting at the bulk IN endpoint.
    Bytes read();

  private:
    uint8_t iface_, in_, out_;
};

// HID: the next input report from the interrupt endpoint (empty when none).
Bytes hid_poll(uint8_t ep_in);
// SET_REPORT / GET_REPORT on the control pipe; 0 or -EPIPE.
int hid_set_report(uint8_t iface, uint8_t type, uint8_t id, const Bytes &data);
int hid_get_report(uint8_t iface, uint8_t type, uint8_t id, uint16_t length, Bytes *data);
int hid_set_protocol(uint8_t iface, uint8_t protocol);
// The interface's report descriptor (GET_DESCRIPTOR, report type); 0 or -EPIPE.
int hid_get_report_descriptor(uint8_t iface, uint16_t length, Bytes *data);
// An output report on the interrupt OUT endpoint.
int hid_out(uint8_t ep_out, const Bytes &data);

// What the host makes of a HID report descriptor: whether reports start with
// an ID byte, and the kind of each report ID's application collection.
enum class HidKind { Other, Keyboard, Mouse, Consumer };
struct HidLayout {
    bool has_ids = false;
    std::map<uint8_t, HidKind> kinds; // by report ID (0 without IDs)
};
HidLayout hid_layout(const Bytes &report_descriptor);
// The layout of the board's default devices: keyboard 1, mouse 2, consumer 3.
HidLayout hid_default_layout();

// One log line for a report: "id N: hex bytes", plus a decoded form for a
// keyboard (8 bytes: " keyboard" and the modifiers and keys pressed, or
// " (none)"), a mouse (4 bytes: " mouse buttons=1+2 x=5 y=-5 wheel=0") and
// consumer control (2 bytes: " consumer 0x00e9" and a name for common
// usages). `report` starts with the ID byte when the layout has IDs.
std::string hid_report_line(const Bytes &report, const HidLayout &layout);
// The same over the default layout when `has_id`, no decoding otherwise.
std::string hid_report_line(const Bytes &report, bool has_id);

} // namespace sim::usb
