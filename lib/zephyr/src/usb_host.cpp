// The simulated USB host controller: enumeration with the chapter 9 checks a
// host applies to what it reads, and the class drivers of the host side
// (CDC-ACM serial ports, bulk-only mass storage, HID). Host-only.
#include "lib/zephyr/sim/usb_host.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include <zephyr/usb/usb_ch9.h>

#include "lib/zephyr/sim/usbd_sim.h"

namespace sim::usb {

namespace {

// The cast takes the int result of the shift back to 16 bits. Bytes 40 02 read as 0x0240, that is
// 576.
uint16_t le16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Every value goes through unsigned, so a format passed here can use integer conversions such as
// %u or %02x but not %s; callers append text themselves. Spare arguments default to 0 and are
// ignored by the format. snprintf truncates the message at 159 characters instead of overrunning
// the buffer.
std::string fmt(const char *f, unsigned a = 0, unsigned b = 0, unsigned c = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

// The direction bit is added here, so callers pass just the type and recipient bits. On success
// *out is trimmed to the bytes the device returned, which may be fewer than length; on failure it
// is left empty. Some callers rely on that and look at the buffer instead of the return value.
int control_in(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length, Bytes *out) {
    const usb_setup_packet s = {
        static_cast<uint8_t>(USB_REQTYPE_DIR_IN | type), request, value, index, length};
    out->assign(length, 0);
    uint16_t actual = 0;
    int err = usbd_sim_control(&s, out->data(), &actual);
    out->resize(err == 0 ? actual : 0);
    return err;
}

// With no data the stack gets a null pointer and a zero length, as in SET_ADDRESS. The payload is
// copied because usbd_sim_control takes a writable buffer for both directions. wLength is 16 bits
// wide, so data must stay below 65536 bytes.
int control_out(uint8_t type, uint8_t request, uint16_t value, uint16_t index, const Bytes &data) {
    const usb_setup_packet s = {type, request, value, index, static_cast<uint16_t>(data.size())};
    Bytes copy = data;
    uint16_t actual = 0;
    return usbd_sim_control(&s, copy.empty() ? nullptr : copy.data(), &actual);
}

// wValue carries the descriptor type in its high byte and the index in its low byte: type 3
// (string) with index 2 gives 0x0302.
int get_descriptor(uint8_t type, uint8_t index, uint16_t lang, uint16_t length, Bytes *out) {
    return control_in(USB_REQTYPE_TYPE_STANDARD, USB_SREQ_GET_DESCRIPTOR,
        static_cast<uint16_t>(type << 8 | index), lang, length, out);
}

bool valid_packet_size0(uint8_t n) {
    return n == 8 || n == 16 || n == 32 || n == 64;
}

// A string index must be 0 (none) or name a string the device returns.
void check_index(
    std::vector<std::string> &p, const char *what, uint8_t index, const std::vector<Bytes> &strings) {
    if (index == 0) return;
    // strings is indexed by descriptor number, so an index past the end and an empty entry both
    // mean that the device returned nothing for it.
    if (index >= strings.size() || strings[index].empty())
        p.push_back(std::string(what) + fmt(": string index %u names no string", index));
}

void check_strings(std::vector<std::string> &p, const std::vector<Bytes> &strings) {
    if (strings.empty() || strings[0].empty()) {
        p.push_back("string 0: no language list");
        return;
    }
    const Bytes &lang = strings[0];
    // The smallest valid list is 4 bytes: length, type and one 16-bit language. The size test
    // comes first so that the later reads stay inside the buffer, and an odd length would cut a
    // language code in half.
    if (lang.size() < 4 || lang[0] != lang.size() || lang[1] != USB_DESC_STRING || lang[0] % 2)
        p.push_back("string 0: malformed language list");
    for (size_t i = 1; i < strings.size(); i++) {
        const Bytes &s = strings[i];
        // An empty entry stands for a string that was not returned. It becomes a problem in
        // check_index, and just when a descriptor refers to it.
        if (s.empty()) continue;
        if (s.size() < 2 || s[0] != s.size() || s[1] != USB_DESC_STRING || s[0] % 2)
            p.push_back(fmt("string %u: malformed descriptor", static_cast<unsigned>(i)));
    }
}

// Returning early on a wrong size matters because the remaining checks read fixed offsets up to
// d[17].
void check_device(std::vector<std::string> &p, const Bytes &d, const std::vector<Bytes> &strings) {
    if (d.size() != 18 || d[0] != 18 || d[1] != USB_DESC_DEVICE) {
        p.push_back("device: not an 18-byte device descriptor");
        return;
    }
    // The release number is binary-coded decimal, so 0x0200 is USB 2.0 and 0x0110 is USB 1.1.
    const uint16_t bcd = le16(&d[2]);
    if (bcd != 0x0200 && bcd != 0x0110 && bcd != 0x0100) p.push_back(fmt("device: bcdUSB %04x", bcd));
    if (!valid_packet_size0(d[7])) p.push_back(fmt("device: control packet size %u", d[7]));
    if (le16(&d[8]) == 0) p.push_back("device: vendor ID 0");
    if (d[17] == 0) p.push_back("device: no configuration");
    check_index(p, "device iManufacturer", d[14], strings);
    check_index(p, "device iProduct", d[15], strings);
    check_index(p, "device iSerialNumber", d[16], strings);
}

// Full-speed maximum packet sizes by transfer type (USB 2.0 5.5-5.8).
void check_endpoint(std::vector<std::string> &p, const uint8_t *e, std::set<uint8_t> &addresses) {
    const uint8_t addr = e[2], type = e[3] & 0x03;
    const uint16_t mps = le16(e + 4);
    // The low four bits are the endpoint number, bit 7 is the direction, and bits 4 to 6 must be
    // zero. 0x81 passes; 0x80 names endpoint 0, and 0x91 has a reserved bit set.
    if ((addr & 0x0F) == 0 || (addr & 0x70)) p.push_back(fmt("endpoint %02x: bad address", addr));
    // The direction bit is part of the key, so 0x01 and 0x81 may coexist while a second 0x81 is
    // reported.
    if (!addresses.insert(addr).second) p.push_back(fmt("endpoint %02x: address used twice", addr));
    // Bits 2 to 5 describe synchronisation and usage, which have a meaning for isochronous
    // endpoints (type 1) alone. For bulk, 0x02 passes and 0x06 is reported.
    if (e[3] & 0xC0 || (type != 1 && (e[3] & 0x3C)))
        p.push_back(fmt("endpoint %02x: reserved attribute bits %02x", addr, e[3]));
    if (mps & 0xF800) p.push_back(fmt("endpoint %02x: high-speed packet bits at full speed", addr));
    // The size is masked so that it is judged apart from the high-speed bits: 0x0840 is reported
    // for bit 11, yet its size of 64 is still accepted for a bulk endpoint.
    const uint16_t size = mps & 0x7FF;
    switch (type) {
        case USB_EP_TYPE_CONTROL:
            p.push_back(fmt("endpoint %02x: a control endpoint other than 0", addr));
            break;
        case 1:
            if (size > 1023) p.push_back(fmt("endpoint %02x: isochronous packet size %u", addr, size));
            break;
        case USB_EP_TYPE_BULK:
            if (size != 8 && size != 16 && size != 32 && size != 64)
                p.push_back(fmt("endpoint %02x: bulk packet size %u", addr, size));
            break;
        case USB_EP_TYPE_INTERRUPT:
            if (size == 0 || size > 64)
                p.push_back(fmt("endpoint %02x: interrupt packet size %u", addr, size));
            if (e[6] == 0) p.push_back(fmt("endpoint %02x: interrupt interval 0", addr));
            break;
    }
}

// Walks the descriptors in order while remembering what the current interface still owes:
// endpoints and, for HID, its class descriptor. Those debts are settled when the next interface
// begins or the walk ends. Totals such as the interface count and the association ranges can be
// judged just after the loop, when all interfaces are known.
void check_config(std::vector<std::string> &p, const Bytes &c, const std::vector<Bytes> &strings) {
    if (c.size() < 9 || c[0] != 9 || c[1] != USB_DESC_CONFIGURATION) {
        p.push_back("config: not a configuration descriptor");
        return;
    }
    // A mismatch is recorded and the walk still goes on, bounded by the bytes actually received
    // and not by the declared length.
    if (le16(&c[2]) != c.size())
        p.push_back(fmt("config: wTotalLength %u, %u bytes follow", le16(&c[2]), c.size()));
    if (c[5] == 0) p.push_back("config: bConfigurationValue 0");
    // Bit 7 must be set and bits 0 to 4 clear, which leaves bits 6 (self-powered) and 5 (remote
    // wakeup) free. 0x80 and 0xC0 pass; 0x40 does not.
    if (!(c[7] & 0x80) || (c[7] & 0x1F)) p.push_back(fmt("config: bmAttributes %02x", c[7]));
    // The unit is 2 mA at this speed, so 250 is the 500 mA limit.
    if (c[8] > 250) p.push_back(fmt("config: bMaxPower %u over 500 mA", c[8]));
    check_index(p, "config iConfiguration", c[6], strings);

    std::set<uint8_t> interfaces, addresses;
    int endpoints_due = 0; // endpoints the current interface still declares
    // -1 means that no interface has been seen yet, which lets endpoints and class descriptors
    // ahead of the first interface be reported.
    int iface_class = -1;
    bool hid_descriptor_due = false;
    struct Assoc {
        unsigned first, count;
    };
    std::vector<Assoc> assocs;
    // Starts after the 9-byte configuration header, whose fields were checked above.
    size_t pos = 9;
    while (pos < c.size()) {
        // When a single byte is left there is no type to read, so 0 is used. The length check
        // below then ends the walk, as any length is either under 2 or past the end.
        const uint8_t len = c[pos], type = pos + 1 < c.size() ? c[pos + 1] : 0;
        // A length under 2 cannot even cover the length and type bytes, and a length of 0 would
        // keep the loop at the same position for ever. The walk gives up here since the start of
        // the next descriptor is unknown, and the closing checks are skipped with it.
        if (len < 2 || pos + len > c.size()) {
            p.push_back(fmt("config: descriptor at offset %u has length %u past the end",
                static_cast<unsigned>(pos), len));
            return;
        }
        const uint8_t *d = &c[pos];
        switch (type) {
            case USB_DESC_INTERFACE:
                if (len != 9) {
                    p.push_back(fmt("interface: length %u", len));
                    break;
                }
                if (endpoints_due)
                    p.push_back(fmt("interface: %u endpoint descriptors missing", endpoints_due));
                if (hid_descriptor_due) p.push_back("HID interface without a HID descriptor");
                // Alternate settings repeat the interface number, so just setting 0 counts as a
                // declaration. Interface 1 with settings 0 and 1 is one interface, not a
                // duplicate.
                if (d[3] == 0 && !interfaces.insert(d[2]).second)
                    p.push_back(fmt("interface %u: declared twice", d[2]));
                endpoints_due = d[4];
                iface_class = d[5];
                // The HID descriptor has to come between the interface and its endpoints. This
                // flag stays set until it is met, so an endpoint that arrives first is reported.
                hid_descriptor_due = d[5] == USB_BCC_HID;
                check_index(p, "interface iInterface", d[8], strings);
                break;
            case USB_DESC_ENDPOINT:
                if (len != 7) {
                    p.push_back(fmt("endpoint: length %u", len));
                    break;
                }
                if (iface_class < 0) p.push_back("endpoint before any interface");
                if (hid_descriptor_due) p.push_back("HID descriptor does not precede the endpoints");
                if (endpoints_due-- <= 0)
                    p.push_back(fmt("endpoint %02x: more endpoints than bNumEndpoints", d[2]));
                check_endpoint(p, d, addresses);
                break;
            case USB_DESC_INTERFACE_ASSOC:
                if (len != 8) {
                    p.push_back(fmt("association: length %u", len));
                    break;
                }
                if (d[3] == 0) p.push_back("association: no interfaces");
                // The range is stored and checked after the loop, because an association comes
                // before the interfaces that it groups.
                assocs.push_back({d[2], d[3]});
                break;
            case 0x21: // HID
                if (iface_class != USB_BCC_HID) p.push_back("HID descriptor outside a HID interface");
                // Byte 5 counts the subordinate descriptors, at 3 bytes apiece after a 6-byte
                // start: one gives length 9, two give 12. The test for len < 9 comes first so that
                // the d[5] to d[8] reads stay inside this descriptor.
                if (len < 9 || d[5] < 1 || len != 6 + 3 * d[5])
                    p.push_back("HID descriptor: bad length");
                else if (d[6] != 0x22 || le16(d + 7) == 0)
                    p.push_back("HID descriptor: no report descriptor");
                hid_descriptor_due = false;
                break;
            case USB_DESC_CS_INTERFACE:
                if (iface_class < 0) p.push_back("class descriptor before any interface");
                break;
            case USB_DESC_DEVICE:
            case USB_DESC_CONFIGURATION:
            case USB_DESC_STRING:
                p.push_back(fmt("config: descriptor type %u inside a configuration", type));
                break;
            // Other types are passed over by their length, so an unknown class or vendor
            // descriptor is not a problem in itself.
            default:
                break;
        }
        pos += len;
    }
    if (endpoints_due > 0) p.push_back(fmt("interface: %u endpoint descriptors missing", endpoints_due));
    if (hid_descriptor_due) p.push_back("HID interface without a HID descriptor");
    if (interfaces.size() != c[4])
        p.push_back(
            fmt("config: bNumInterfaces %u, %u interfaces", c[4], static_cast<unsigned>(interfaces.size())));
    unsigned expect = 0;
    // std::set iterates in ascending order, so comparing with a counter finds the first gap. {0,
    // 1, 2} passes, while {0, 2} fails at its second element, where 1 was expected.
    for (uint8_t n : interfaces)
        if (n != expect++) {
            p.push_back("config: interface numbers not 0, 1, 2, ...");
            break;
        }
    // An association of 2 interfaces starting at 1 needs interfaces 1 and 2, hence at least 3 in
    // all: 1 + 2 > 3 is false and it passes. With 2 interfaces it is reported.
    for (const Assoc &a : assocs)
        if (a.first + a.count > interfaces.size() || !interfaces.count(static_cast<uint8_t>(a.first)))
            p.push_back(fmt("association: interfaces %u..%u do not exist", a.first, a.first + a.count - 1));
}

} // namespace

// The strings are checked first, then the descriptors that refer to them. An empty result means
// that no problem was found, and enumerate configures the device on that condition alone.
std::vector<std::string> check_descriptors(
    const Bytes &device, const Bytes &config, const std::vector<Bytes> &strings) {
    std::vector<std::string> p;
    check_strings(p, strings);
    check_device(p, device, strings);
    check_config(p, config, strings);
    // An interface-association device must group every multi-interface
    // function with an association descriptor.
    if (device.size() == 18 && device[4] == USB_BCC_MISCELLANEOUS && (device[5] != 0x02 || device[6] != 0x01))
        p.push_back("device: class 0xEF needs subclass 0x02 protocol 0x01");
    return p;
}

// Turns the configuration into one entry per function, meaning a group of interfaces served by one
// class driver. An association opens a function and absorbs the next num_ifaces interfaces; an
// interface outside any association becomes a function of its own. Endpoints and HID descriptors
// go to the function opened last. Malformed input ends the walk early, and the functions found so
// far are returned.
std::vector<Function> parse_functions(const Bytes &c) {
    std::vector<Function> out;
    unsigned assoc_left = 0;
    // Points into out, so it has to be taken again after each push_back: growth of the vector
    // moves the elements and leaves old pointers dangling.
    Function *cur = nullptr;
    for (size_t pos = 9; pos + 1 < c.size() && c[pos] >= 2; pos += c[pos]) {
        const uint8_t *d = &c[pos];
        if (pos + d[0] > c.size()) break;
        if (d[1] == USB_DESC_INTERFACE_ASSOC && d[0] == 8) {
            out.push_back({});
            cur = &out.back();
            cur->first_iface = d[2];
            cur->num_ifaces = d[3];
            cur->iface_class = d[4];
            cur->iface_subclass = d[5];
            cur->iface_protocol = d[6];
            // For a CDC-ACM function of two interfaces this is 2. The control and the data
            // interface each use one up without opening a new entry, so the endpoints of both land
            // in the same Function.
            assoc_left = d[3];
        } else if (d[1] == USB_DESC_INTERFACE && d[0] == 9 && d[3] == 0) {
            if (assoc_left) {
                assoc_left--;
            } else {
                Function f;
                f.iface_class = d[5];
                f.iface_subclass = d[6];
                f.iface_protocol = d[7];
                f.first_iface = d[2];
                f.num_ifaces = 1;
                out.push_back(f);
                cur = &out.back();
            }
        } else if (d[1] == USB_DESC_ENDPOINT && d[0] == 7 && cur) {
            const uint8_t addr = d[2], type = d[3] & 3;
            // iface_class is the class of the whole function, so within an associated CDC function
            // the interrupt IN endpoint is the notification pipe and the bulk IN endpoint of the
            // data interface becomes ep_in. In a HID function the interrupt IN endpoint is the
            // report pipe and also goes to ep_in.
            if (addr & USB_EP_DIR_IN) {
                if (cur->iface_class == USB_BCC_CDC_CONTROL && type == USB_EP_TYPE_INTERRUPT)
                    cur->ep_notify = addr;
                else
                    cur->ep_in = addr;
            } else {
                cur->ep_out = addr;
            }
        } else if (d[1] == 0x21 && d[0] >= 9 && cur) {
            // Bytes 7 and 8 give the length of the first report descriptor. enumerate asks for
            // exactly this many bytes later.
            cur->hid_report_length = le16(d + 7);
        }
    }
    return out;
}

// Skips the 2-byte header and turns each 16-bit unit into one character. Units from 0x80 up become
// '?', and a surrogate pair gives two of them. A descriptor without text gives an empty string.
std::string string_text(const Bytes &desc) {
    std::string s;
    for (size_t i = 2; i + 1 < desc.size(); i += 2) {
        const uint16_t ch = le16(&desc[i]);
        s += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    return s;
}

// Follows the order of a real host: reset, short device read, address, full descriptors, strings,
// checks, configuration, then the HID report descriptors. An absent device or a failed first read
// of a descriptor ends it early, with the reason in problems. The functions are parsed even if the
// checks fail, but the device is then left unconfigured and its class endpoints will not answer.
Enumeration enumerate() {
    Enumeration e;
    if (!usbd_sim_device()) {
        e.problems.push_back("no device on the bus");
        return e;
    }
    usbd_sim_bus_reset();
    // A host first reads 8 bytes to learn the control packet size.
    Bytes head;
    if (get_descriptor(USB_DESC_DEVICE, 0, 0, 8, &head) != 0 || head.size() != 8) {
        e.problems.push_back("device: GET_DESCRIPTOR(device) failed");
        return e;
    }
    if (control_out(USB_REQTYPE_TYPE_STANDARD, USB_SREQ_SET_ADDRESS, 1, 0, {}) != 0)
        e.problems.push_back("device: SET_ADDRESS stalled");
    // The return value is not needed: a failed read leaves e.device empty, and check_device
    // reports that.
    get_descriptor(USB_DESC_DEVICE, 0, 0, 18, &e.device);
    Bytes config_head;
    // The 9-byte header is read first because the total length is not known before. Four bytes are
    // the least that hold wTotalLength at offsets 2 and 3, which sizes the second read.
    if (get_descriptor(USB_DESC_CONFIGURATION, 0, 0, 9, &config_head) != 0 || config_head.size() < 4) {
        e.problems.push_back("config: GET_DESCRIPTOR(configuration) failed");
        return e;
    }
    get_descriptor(USB_DESC_CONFIGURATION, 0, 0, le16(&config_head[2]), &e.config);
    // Strings: the language list, then every index until the device stalls
    // one (indexes are checked against this list).
    Bytes s;
    get_descriptor(USB_DESC_STRING, 0, 0, 255, &s);
    // Pushed even when the read failed and s is empty, so that position 0 stays the language list
    // and string i stays at e.strings[i].
    e.strings.push_back(s);
    const uint16_t lang = s.size() >= 4 ? le16(&s[2]) : 0;
    // Stopping at the first stall suits a device that numbers its strings without gaps, as
    // usbd_add_descriptor does. The limit of 32 ends the loop for a device that answers every
    // index.
    for (unsigned i = 1; i < 32; i++) {
        if (get_descriptor(USB_DESC_STRING, static_cast<uint8_t>(i), lang, 255, &s) != 0) break;
        e.strings.push_back(s);
    }
    e.problems = check_descriptors(e.device, e.config, e.strings);
    if (e.device.size() == 18) {
        auto text = [&](uint8_t idx) {
            // Index 0 means that the descriptor names no string. Indexes beyond the list give
            // empty text instead of an out-of-range read.
            return idx && idx < e.strings.size() ? string_text(e.strings[idx]) : "";
        };
        e.manufacturer = text(e.device[14]);
        e.product = text(e.device[15]);
        e.serial = text(e.device[16]);
    }
    e.functions = parse_functions(e.config);
    // SET_CONFIGURATION takes the bConfigurationValue from byte 5, not the index used to fetch the
    // descriptor. The size test guards that read.
    if (e.problems.empty() && e.config.size() >= 9)
        e.configured =
            control_out(USB_REQTYPE_TYPE_STANDARD, USB_SREQ_SET_CONFIGURATION, e.config[5], 0, {}) == 0;
    // The HID driver then reads each report descriptor; its length must match.
    for (Function &f : e.functions) {
        // The device routes interface requests through its active configuration, so these reads
        // can succeed just after SET_CONFIGURATION.
        if (!e.configured || f.iface_class != USB_BCC_HID) continue;
        Bytes rd;
        // 0x2200 is descriptor type 0x22 (report) with index 0. A failure here adds a problem but
        // leaves e.configured true, so callers that need a usable HID function should look at
        // both.
        if (control_in(USB_REQTYPE_RECIPIENT_INTERFACE, USB_SREQ_GET_DESCRIPTOR, 0x2200, f.first_iface,
                f.hid_report_length, &rd) != 0 ||
            rd.size() != f.hid_report_length)
            e.problems.push_back(fmt("HID interface %u: report descriptor unreadable", f.first_iface));
        else
            f.hid_report_descriptor = rd;
    }
    return e;
}

// --- CDC-ACM serial ports ---

int SerialPort::set_line_state(bool dtr, bool rts) {
    // DTR is bit 0 and RTS is bit 1, so both asserted give 3. The state travels in wValue and the
    // request has no data stage.
    const uint16_t state = static_cast<uint16_t>((dtr ? 1 : 0) | (rts ? 2 : 0));
    return control_out(USB_REQTYPE_TYPE_CLASS | USB_REQTYPE_RECIPIENT_INTERFACE, 0x22, state, iface_, {});
}

int SerialPort::set_line_coding(uint32_t rate, uint8_t stop_bits, uint8_t parity, uint8_t data_bits) {
    // The rate goes out with its low byte first: 115200 is 0x0001C200 and is sent as 00 C2 01 00.
    // With the three single-byte settings this makes the 7 bytes that get_line_coding asks for.
    const Bytes coding = {static_cast<uint8_t>(rate), static_cast<uint8_t>(rate >> 8),
        static_cast<uint8_t>(rate >> 16), static_cast<uint8_t>(rate >> 24), stop_bits, parity, data_bits};
    return control_out(USB_REQTYPE_TYPE_CLASS | USB_REQTYPE_RECIPIENT_INTERFACE, 0x20, 0, iface_, coding);
}

int SerialPort::get_line_coding(Bytes *coding) {
    return control_in(USB_REQTYPE_TYPE_CLASS | USB_REQTYPE_RECIPIENT_INTERFACE, 0x21, 0, iface_, 7, coding);
}

// Sends packets of up to 64 bytes and returns how many bytes the device accepted, so a result
// below data.size() means that it gave up. patience counts refusals in a row: with 3, the first
// two -EAGAIN results sleep 200 microseconds and retry, and the third ends the write. Any accepted
// packet resets the count, and any other error ends the write at once.
size_t SerialPort::write(const Bytes &data, int patience) {
    size_t sent = 0;
    int refusals = 0;
    while (sent < data.size()) {
        const uint16_t n = static_cast<uint16_t>(std::min<size_t>(64, data.size() - sent));
        int err = usbd_sim_out(out_, data.data() + sent, n);
        if (err == -EAGAIN && ++refusals < patience) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        if (err != 0) break;
        refusals = 0;
        sent += n;
    }
    return sent;
}

// Drains whatever the device has queued and never waits. A NAK (0) and an error (negative) both
// end the loop, so an empty result does not tell an idle port from an unconfigured one.
Bytes SerialPort::read() {
    Bytes all;
    uint8_t pkt[64];
    for (;;) {
        int n = usbd_sim_in(in_, pkt, sizeof pkt);
        if (n <= 0) break;
        all.insert(all.end(), pkt, pkt + n);
    }
    return all;
}

// --- mass storage ---

namespace {

constexpr uint16_t kPacket = 64;

void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The casts come before the shifts because a byte of 0x80 or more moved up 24 bits would not fit
// in an int.
uint32_t get_le32(const uint8_t *p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
        static_cast<uint32_t>(p[3]) << 24;
}

// Reads one IN packet, retrying while the device NAKs (returns 0 bytes).
int read_packet(uint8_t ep, uint8_t *buf, uint16_t max) {
    for (int tries = 0; tries < 1000; tries++) {
        int n = usbd_sim_in(ep, buf, max);
        if (n != 0) return n;
    }
    return -EIO;
}

} // namespace

// Runs one bulk-only transaction: a 31-byte command wrapper, an optional data stage in one
// direction, then a 13-byte status wrapper. transport is 0 if the exchange itself worked, and just
// then do status and residue come from the device. If out is not empty the data stage goes to the
// device and in_length is ignored. Data received before a transport error stays in r.data.
ScsiResult MassStorage::command(const Bytes &cb, uint32_t in_length, const Bytes &out) {
    ScsiResult r;
    uint8_t cbw[31] = {};
    put_le32(cbw, 0x43425355);
    // A new tag for every command lets the status be matched to it; a wrapper left over from an
    // earlier command fails the comparison below.
    const uint32_t tag = tag_++;
    put_le32(cbw + 4, tag);
    const uint32_t length = out.empty() ? in_length : static_cast<uint32_t>(out.size());
    put_le32(cbw + 8, length);
    // Bit 7 gives the direction of the data stage, set for device to host. Byte 13, the logical
    // unit, keeps its initial 0.
    cbw[12] = out.empty() && in_length ? 0x80 : 0x00;
    cbw[14] = static_cast<uint8_t>(cb.size());
    // The wrapper has 16 bytes for the command block, at offsets 15 to 30. Shorter blocks leave
    // the rest zero.
    for (size_t i = 0; i < cb.size() && i < 16; i++) cbw[15 + i] = cb[i];
    if ((r.transport = usbd_sim_out(out_, cbw, sizeof cbw)) != 0) return r;
    // A refused packet is not retried here, unlike in SerialPort::write: any result other than 0
    // ends the command.
    for (size_t sent = 0; sent < out.size();) {
        const uint16_t n = static_cast<uint16_t>(std::min<size_t>(kPacket, out.size() - sent));
        if ((r.transport = usbd_sim_out(out_, out.data() + sent, n)) != 0) return r;
        sent += n;
    }
    uint8_t pkt[kPacket];
    // Data in until a short packet or the expected length; a 13-byte packet
    // that ends the data early is the status wrapper itself.
    bool have_csw = false;
    uint8_t csw[13];
    // INQUIRY with 36 bytes ends on its single short packet. A 512-byte block comes as 8 full
    // packets and ends on the length instead, without waiting for a short one.
    while (out.empty() && r.data.size() < in_length) {
        int n = read_packet(in_, pkt, kPacket);
        if (n < 0) {
            r.transport = n;
            return r;
        }
        // The signature and tag are compared as well as the size, so ordinary data of 13 bytes is
        // still taken as data. Without this case a device that skips the data stage would have its
        // status stored as data, and the read below would wait for a second one.
        if (n == 13 && get_le32(pkt) == 0x53425355 && get_le32(pkt + 4) == tag) {
            std::copy(pkt, pkt + 13, csw);
            have_csw = true;
            break;
        }
        r.data.insert(r.data.end(), pkt, pkt + n);
        if (n < kPacket) break;
    }
    if (!have_csw) {
        int n = read_packet(in_, csw, sizeof csw);
        if (n != 13) {
            r.transport = n < 0 ? n : -EIO;
            return r;
        }
    }
    if (get_le32(csw) != 0x53425355 || get_le32(csw + 4) != tag) {
        r.transport = -EIO;
        return r;
    }
    // Residue is the part of the announced length that the device did not process. A status of 0
    // means that the command passed.
    r.residue = get_le32(csw + 8);
    r.status = csw[12];
    return r;
}

ScsiResult MassStorage::test_unit_ready() {
    return command({0x00, 0, 0, 0, 0, 0}, 0);
}
// The allocation length in byte 4 of the command repeats the in_length argument, so both ends
// expect the same amount. request_sense and mode_sense do likewise.
ScsiResult MassStorage::inquiry() {
    return command({0x12, 0, 0, 0, 36, 0}, 36);
}
ScsiResult MassStorage::request_sense() {
    return command({0x03, 0, 0, 0, 18, 0}, 18);
}

// *blocks and *block_size are written just when the command passed with a full 8-byte answer;
// otherwise they keep their old values, so callers must check the result first.
ScsiResult MassStorage::read_capacity(uint32_t *blocks, uint32_t *block_size) {
    ScsiResult r = command({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    if (r.transport == 0 && r.status == 0 && r.data.size() == 8) {
        // SCSI fields have the high byte first, unlike the little-endian wrapper fields around
        // them.
        auto be = [&](int o) {
            return static_cast<uint32_t>(r.data[o]) << 24 | r.data[o + 1] << 16 | r.data[o + 2] << 8 |
                r.data[o + 3];
        };
        *blocks = be(0) + 1;
        *block_size = be(4);
    }
    return r;
}

// Builds the 10-byte block shared by READ(10) and WRITE(10), with the address in bytes 2 to 5 and
// the count in bytes 7 and 8, high byte first. Address 0x1234 with count 8 gives op 00 00 00 12 34
// 00 00 08 00.
static Bytes rw10(uint8_t op, uint32_t lba, uint16_t count) {
    return {op, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
        static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0, static_cast<uint8_t>(count >> 8),
        static_cast<uint8_t>(count), 0};
}

// Blocks are taken to be 512 bytes here and in write10, whatever read_capacity reported. A count
// of 0 gives a length of 0 and hence no data stage.
ScsiResult MassStorage::read10(uint32_t lba, uint16_t count) {
    return command(rw10(0x28, lba, count), count * 512u);
}

// data must hold whole 512-byte blocks: the count is the size divided by 512, while command sends
// all the bytes. 1024 bytes give a count of 2 and 16 packets.
ScsiResult MassStorage::write10(uint32_t lba, const Bytes &data) {
    return command(rw10(0x2A, lba, static_cast<uint16_t>(data.size() / 512)), 0, data);
}

ScsiResult MassStorage::mode_sense(bool *write_protected) {
    // Page code 0x3F asks for all pages, but 4 bytes cover just the header, whose third byte has
    // the write-protect flag in bit 7. The output stays unchanged if the command failed or the
    // answer is shorter than 3 bytes.
    ScsiResult r = command({0x1A, 0, 0x3F, 0, 4, 0}, 4);
    if (r.transport == 0 && r.status == 0 && r.data.size() >= 3) *write_protected = (r.data[2] & 0x80) != 0;
    return r;
}

// The class reset has to come first, then the halts are cleared on IN and OUT, so that the next
// command wrapper meets a device ready for it. The first error stops the sequence and is returned.
int MassStorage::reset_recovery() {
    int err = control_out(USB_REQTYPE_TYPE_CLASS | USB_REQTYPE_RECIPIENT_INTERFACE, 0xFF, 0, iface_, {});
    for (uint8_t ep : {in_, out_})
        if (err == 0) err = control_out(USB_REQTYPE_RECIPIENT_ENDPOINT, USB_SREQ_CLEAR_FEATURE, 0, ep, {});
    return err;
}

// --- HID ---

// One interrupt IN transfer: packets until a short or zero-length one. Empty
// when the device has nothing (NAK) or the endpoint stalls.
Bytes hid_poll(uint8_t ep_in) {
    uint8_t buf[64];
    Bytes report;
    int n = usbd_sim_in(ep_in, buf, sizeof buf);
    while (n > 0) {
        report.insert(report.end(), buf, buf + n);
        // A full packet may not be the last, so polling goes on: a 70-byte report comes as 64 + 6,
        // and a 64-byte one ends at the following empty read. An error in the middle returns the
        // part already received.
        if (n < static_cast<int>(sizeof buf)) break;
        n = usbd_sim_in(ep_in, buf, sizeof buf);
    }
    return report;
}

int hid_set_report(uint8_t iface, uint8_t type, uint8_t id, const Bytes &data) {
    return control_out(USB_REQTYPE_TYPE_CLASS | USB_REQTYPE_RECIPIENT_INTERFACE, 0x09,
        static_cast<uint16_t>(type << 8 | id), iface, data);
}

int hid_get_report(uint8_t iface, uint8_t type, uint8_t id, uint16_t length, Bytes *data) {
    return control_in(USB_REQTYPE_TYPE_CLASS | USB_REQTYPE_RECIPIENT_INTERFACE, 0x01,
        static_cast<uint16_t>(type << 8 | id), iface, length, data);
}

int hid_set_protocol(uint8_t iface, uint8_t protocol) {
    return control_out(USB_REQTYPE_TYPE_CLASS | USB_REQTYPE_RECIPIENT_INTERFACE, 0x0B, protocol, iface, {});
}

int hid_get_report_descriptor(uint8_t iface, uint16_t length, Bytes *data) {
    return control_in(USB_REQTYPE_RECIPIENT_INTERFACE, USB_SREQ_GET_DESCRIPTOR, 0x2200, iface, length, data);
}

// Sends a single packet and does not split. The device side refuses more than kBulkPacketSize
// bytes with -EPIPE.
int hid_out(uint8_t ep_out, const Bytes &data) {
    return usbd_sim_out(ep_out, data.data(), static_cast<uint16_t>(data.size()));
}

namespace {

// Name of a keyboard usage (HID usage tables, page 0x07).
std::string key_name(uint8_t k) {
    // Letters and digits are consecutive codes, so the name is computed: 0x04 is a, 0x1D is z and
    // 0x1E is 1. Zero comes after 9 in the table and needs its own case. For the function keys,
    // 0x3A - 0x39 gives F1 and 0x45 gives F12.
    if (k >= 0x04 && k <= 0x1D) return std::string(1, static_cast<char>('a' + k - 0x04));
    if (k >= 0x1E && k <= 0x26) return std::string(1, static_cast<char>('1' + k - 0x1E));
    if (k == 0x27) return "0";
    if (k >= 0x3A && k <= 0x45) return "F" + std::to_string(k - 0x39);
    static const struct {
        uint8_t code;
        const char *name;
    } named[] = {{0x28, "Enter"}, {0x29, "Escape"}, {0x2A, "Backspace"}, {0x2B, "Tab"}, {0x2C, "Space"},
        {0x2D, "-"}, {0x2E, "="}, {0x2F, "["}, {0x30, "]"}, {0x31, "\\"}, {0x33, ";"}, {0x34, "'"},
        {0x35, "`"}, {0x36, ","}, {0x37, "."}, {0x38, "/"}, {0x39, "CapsLock"}, {0x4F, "Right"},
        {0x50, "Left"}, {0x51, "Down"}, {0x52, "Up"}};
    for (const auto &n : named)
        if (n.code == k) return n.name;
    // An unnamed code still prints as a number, so the key is not lost from the line.
    return fmt("0x%02x", k);
}

} // namespace

namespace {

// The usage page is in the upper 16 bits and the usage in the lower 16, the form in which
// hid_layout stores both. 0x00010006 is page 1, usage 6.
HidKind kind_of_usage(uint32_t page_and_usage) {
    switch (page_and_usage) {
        case 0x00010006:
            return HidKind::Keyboard;
        case 0x00010002:
            return HidKind::Mouse;
        case 0x000C0001:
            return HidKind::Consumer;
        default:
            return HidKind::Other;
    }
}

// Name of a consumer-control usage (HID usage tables, page 0x0C).
const char *consumer_name(uint16_t u) {
    static const struct {
        uint16_t code;
        const char *name;
    } named[] = {{0x006F, "BrightnessUp"}, {0x0070, "BrightnessDown"}, {0x00B5, "NextTrack"},
        {0x00B6, "PreviousTrack"}, {0x00B7, "Stop"}, {0x00CD, "PlayPause"}, {0x00E2, "Mute"},
        {0x00E9, "VolumeUp"}, {0x00EA, "VolumeDown"}};
    for (const auto &n : named)
        if (n.code == u) return n.name;
    // Null lets append_consumer print the number alone for usages outside the table.
    return nullptr;
}

// Expects exactly 8 bytes, which the caller checks: a modifier bit mask, a reserved byte that is
// skipped, and six key slots where 0 means unused. 02 00 04 00 00 00 00 00 gives " keyboard
// LeftShift+a". keys starts with a space and later names are joined by a plus sign.
void append_keyboard(std::string &line, const uint8_t *d) {
    static const char *mods[] = {
        "LeftCtrl", "LeftShift", "LeftAlt", "LeftGUI", "RightCtrl", "RightShift", "RightAlt", "RightGUI"};
    line += " keyboard";
    std::string keys;
    for (int b = 0; b < 8; b++)
        if (d[0] & (1 << b)) keys += std::string(keys.empty() ? " " : "+") + mods[b];
    for (int i = 2; i < 8; i++)
        if (d[i]) keys += std::string(keys.empty() ? " " : "+") + key_name(d[i]);
    line += keys.empty() ? " (none)" : keys;
}

// Needs at least 3 bytes: buttons, x and y, with the wheel optional and shown as 0 if absent.
// Movement is signed, so the bytes go through int8_t: 05 FF 02 gives buttons=1+3 x=-1 y=2 wheel=0.
void append_mouse(std::string &line, const uint8_t *d, size_t n) {
    std::string buttons;
    for (int b = 0; b < 5; b++)
        if (d[0] & (1 << b)) buttons += std::string(buttons.empty() ? "" : "+") + std::to_string(b + 1);
    char buf[96];
    std::snprintf(buf, sizeof buf, " mouse buttons=%s x=%d y=%d wheel=%d",
        buttons.empty() ? "none" : buttons.c_str(), static_cast<int8_t>(d[1]), static_cast<int8_t>(d[2]),
        n > 3 ? static_cast<int8_t>(d[3]) : 0);
    line += buf;
}

void append_consumer(std::string &line, const uint8_t *d) {
    // The usage is sent low byte first: E9 00 is 0x00E9, printed as "consumer 0x00e9 VolumeUp". A
    // usage of 0 means that no key is held.
    const uint16_t u = static_cast<uint16_t>(d[0] | d[1] << 8);
    if (u == 0) {
        line += " consumer (none)";
        return;
    }
    line += fmt(" consumer 0x%04x", u);
    if (const char *name = consumer_name(u)) line += std::string(" ") + name;
}

} // namespace

// Walks the items of a report descriptor and maps report IDs to the kind of the top-level
// application collection around them. For 05 01 09 06 A1 01 85 01 it sees page 1, usage 6 and an
// application collection, hence a keyboard, and then files ID 1 under it. Without report IDs,
// entry 0 holds the kind of the first application. A truncated item ends the walk and keeps what
// was found.
HidLayout hid_layout(const Bytes &d) {
    HidLayout layout;
    uint32_t page = 0, usage = 0;
    int depth = 0;
    HidKind app = HidKind::Other;
    bool first_app = true;
    for (size_t i = 0; i < d.size();) {
        const uint8_t prefix = d[i];
        if (prefix == 0xFE) { // long item: size byte, tag byte, data
            if (i + 1 >= d.size()) break;
            i += 3 + d[i + 1];
            continue;
        }
        // The low two bits give the data size, with 3 standing for 4 bytes. The other six bits
        // hold the tag and type, which is why the switch masks with 0xFC.
        const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // An item whose data would run past the end stops the walk before any of it is read.
        if (i + 1 + size > d.size()) break;
        uint32_t v = 0;
        for (size_t k = 0; k < size; k++) v |= static_cast<uint32_t>(d[i + 1 + k]) << (8 * k);
        switch (prefix & 0xFC) {
            case 0x04: // usage page
                page = v;
                break;
            case 0x08: // usage; a 4-byte one carries its own page
                // The page is joined to the usage at this point, so a later page change does not
                // affect a usage already read.
                usage = size == 4 ? v : (page << 16 | v);
                break;
            case 0xA0: // collection
                // Value 1 marks an application collection. Nested collections, such as the pointer
                // inside a mouse, do not change app, so report IDs in them still belong to the
                // outer application.
                if (depth == 0 && v == 1) {
                    app = kind_of_usage(usage);
                    if (first_app) layout.kinds[0] = app;
                    first_app = false;
                }
                depth++;
                // A usage applies up to the next main item and is cleared there so that it cannot
                // label a later collection. The page is global and stays in force.
                usage = 0;
                break;
            case 0xC0: // end collection
                // The guard keeps the depth at 0 if there are more ends than collections; below 0,
                // later top-level collections would not be recognised.
                if (depth > 0) depth--;
                usage = 0;
                break;
            case 0x84: // report ID
                layout.has_ids = true;
                layout.kinds[static_cast<uint8_t>(v)] = app;
                break;
            case 0x80: // input, output, feature: local items end
            case 0x90:
            case 0xB0:
                usage = 0;
                break;
            default:
                break;
        }
        i += 1 + size;
    }
    // Once reports carry IDs, the fallback entry for reports without one no longer applies.
    if (layout.has_ids) layout.kinds.erase(0);
    return layout;
}

HidLayout hid_default_layout() {
    HidLayout layout;
    layout.has_ids = true;
    layout.kinds = {{1, HidKind::Keyboard}, {2, HidKind::Mouse}, {3, HidKind::Consumer}};
    return layout;
}

// Prints the ID and the raw bytes, then a decoded form if the kind is known and the size fits.
// With the default layout, 02 01 05 FE 00 gives "id 2: 01 05 fe 00 mouse buttons=1 x=5 y=-2
// wheel=0". Any other report keeps its hex dump alone.
std::string hid_report_line(const Bytes &report, const HidLayout &layout) {
    // An empty report has no ID byte to take, so it is handled as ID 0 with no data.
    const bool has_id = layout.has_ids && !report.empty();
    const unsigned id = has_id ? report[0] : 0;
    const size_t start = has_id ? 1 : 0;
    std::string line = fmt("id %u:", id);
    for (size_t i = start; i < report.size(); i++) line += fmt(" %02x", report[i]);
    const uint8_t *d = report.data() + start;
    const size_t n = report.size() - start;
    auto kind = layout.kinds.find(static_cast<uint8_t>(id));
    switch (kind == layout.kinds.end() ? HidKind::Other : kind->second) {
        case HidKind::Keyboard:
            // The length tests here and below are what the append functions rely on, as those
            // index the data without checking.
            if (n == 8) append_keyboard(line, d);
            break;
        case HidKind::Mouse:
            if (n == 3 || n == 4) append_mouse(line, d, n);
            break;
        case HidKind::Consumer:
            if (n == 2) append_consumer(line, d);
            break;
        case HidKind::Other:
            break;
    }
    return line;
}

std::string hid_report_line(const Bytes &report, bool has_id) {
    return hid_report_line(report, has_id ? hid_default_layout() : HidLayout{});
}

} // namespace sim::usb
