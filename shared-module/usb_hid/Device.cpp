// HID device records: the built-in keyboard, mouse and consumer-control
// devices with their report descriptors, and sending and receiving reports.
#include "shared-module/usb_hid/Device.h"

#include <errno.h>
#include <string.h>

#include <zephyr/usb/class/usbd_hid.h>

#include "py/exception.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-module/usb_hid/__init__.h"
#include "supervisor/shared/interrupt_char.h"
#include "supervisor/shared/tick.h"

namespace {

// Report 1: 8 modifier bits, a reserved byte, six key codes; output report
// 1: 5 LED bits and 3 filler bits.
constexpr uint8_t keyboard_report_descriptor[] = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x05, 0x07,
    0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75,
    0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01,
    0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x05, 0x07, 0x19, 0x00,
    0x2A, 0xFF, 0x00, 0x81, 0x00, 0xC0};
// Pins the table's length, so a byte dropped or added by mistake stops the build.
static_assert(sizeof keyboard_report_descriptor == 67);

// Report 2: 5 buttons, relative X, Y and wheel, each -127..127.
constexpr uint8_t mouse_report_descriptor[] = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00,
    0x85, 0x02, 0x05, 0x09, 0x19, 0x01, 0x29, 0x05, 0x15, 0x00, 0x25, 0x01, 0x95, 0x05, 0x75, 0x01, 0x81,
    0x02, 0x95, 0x01, 0x75, 0x03, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F,
    0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81,
    0x06, 0xC0, 0xC0};
static_assert(sizeof mouse_report_descriptor == 64);

// Report 3: one 16-bit usage code 1..652.
constexpr uint8_t consumer_control_report_descriptor[] = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03,
    0x75, 0x10, 0x95, 0x01, 0x15, 0x01, 0x26, 0x8C, 0x02, 0x19, 0x01, 0x2A, 0x8C, 0x02, 0x81, 0x00, 0xC0};
static_assert(sizeof consumer_control_report_descriptor == 25);

constexpr uint32_t kSendWaitMs = 2000;

// Being constexpr, this builds the records at compile time. The zeroed start leaves the buffer
// pointers null and the other five ID slots at 0; num_report_ids = 1 keeps lookups to slot 0.
constexpr usb_hid_device_obj_t builtin(const uint8_t *descriptor, uint16_t descriptor_length,
    uint8_t report_id, uint8_t in_length, uint8_t out_length, uint16_t usage_page, uint16_t usage) {
    usb_hid_device_obj_t d = {};
    d.base.type = &usb_hid_device_type;
    d.report_descriptor = descriptor;
    d.report_descriptor_length = descriptor_length;
    d.report_ids[0] = report_id;
    d.in_report_lengths[0] = in_length;
    d.out_report_lengths[0] = out_length;
    d.usage_page = usage_page;
    d.usage = usage;
    d.num_report_ids = 1;
    return d;
}

} // namespace

// Lengths leave out the ID byte: 1 modifier byte + 1 reserved + 6 key codes = 8 in, and 5 LED bits
// + 3 filler bits = 1 out.
const usb_hid_device_obj_t usb_hid_device_keyboard_obj =
    builtin(keyboard_report_descriptor, sizeof keyboard_report_descriptor, 1, 8, 1, 0x01, 0x06);
const usb_hid_device_obj_t usb_hid_device_mouse_obj =
    builtin(mouse_report_descriptor, sizeof mouse_report_descriptor, 2, 4, 0, 0x01, 0x02);
const usb_hid_device_obj_t usb_hid_device_consumer_control_obj = builtin(
    consumer_control_report_descriptor, sizeof consumer_control_report_descriptor, 3, 2, 0, 0x0C, 0x01);
// With report ID 0, sending adds no ID byte, so a boot keyboard packet is the bare 8 bytes. The
// null descriptor goes with length 0, for which concatenation skips the copy.
const usb_hid_device_obj_t usb_hid_device_boot_keyboard_obj = builtin(nullptr, 0, 0, 8, 1, 0x01, 0x06);
const usb_hid_device_obj_t usb_hid_device_boot_mouse_obj = builtin(nullptr, 0, 0, 4, 0, 0x01, 0x02);

// The base and the report buffers are left untouched; enabling copies the record and allocates
// buffers for that copy. num_report_ids must not exceed 6, the size of the arrays, and the
// descriptor length must fit 16 bits.
void common_hal_usb_hid_device_construct(usb_hid_device_obj_t *self, const uint8_t *report_descriptor,
    size_t report_descriptor_length, uint16_t usage_page, uint16_t usage, size_t num_report_ids,
    const uint8_t *report_ids, const uint8_t *in_report_lengths, const uint8_t *out_report_lengths) {
    // An empty descriptor still asks for one byte, which avoids a zero-size allocation.
    uint8_t *copy = m_new(uint8_t, report_descriptor_length ? report_descriptor_length : 1);
    memcpy(copy, report_descriptor, report_descriptor_length);
    self->report_descriptor = copy;
    self->report_descriptor_length = static_cast<uint16_t>(report_descriptor_length);
    self->usage_page = usage_page;
    self->usage = usage;
    self->num_report_ids = static_cast<uint8_t>(num_report_ids);
    memcpy(self->report_ids, report_ids, num_report_ids);
    memcpy(self->in_report_lengths, in_report_lengths, num_report_ids);
    memcpy(self->out_report_lengths, out_report_lengths, num_report_ids);
}

// The index found applies to the length and buffer arrays alike. Unused slots can hold 0, so
// scanning past num_report_ids could falsely match report ID 0. The USB callbacks call this under
// the spinlock, so it must not allocate or raise.
int common_hal_usb_hid_device_index_of(const usb_hid_device_obj_t *self, uint8_t report_id) {
    for (size_t i = 0; i < self->num_report_ids; i++) {
        if (self->report_ids[i] == report_id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The index is not checked: pass one from index_of, after ruling out -1.
uint8_t common_hal_usb_hid_device_in_report_length(const usb_hid_device_obj_t *self, size_t index) {
    return self->in_report_lengths[index];
}

void common_hal_usb_hid_device_send_report(
    usb_hid_device_obj_t *self, const uint8_t *report, size_t len, uint8_t report_id) {
    // The ID byte (unless it is 0) and at most 255 report bytes.
    uint8_t packet[1 + 255];
    // n counts the bytes to submit: a keyboard report with ID 1 gives 1 + 8 = 9.
    size_t n = 0;
    if (report_id != 0) {
        packet[n++] = report_id;
    }
    memcpy(packet + n, report, len);
    n += len;
    // Waits for the host to make the interface ready and to take earlier
    // reports; background work (and a Ctrl-C) keeps running meanwhile.
    const uint64_t deadline = supervisor_ticks_ms64() + kSendWaitMs;
    int err;
    for (;;) {
        // An interface that is not ready counts as -EACCES, which is retried like -EBUSY; success
        // or another error ends the loop. The deadline is tested after the attempt, so at least
        // one is made.
        err = usb_hid_interface_ready() ? usb_hid_submit(packet, n) : -EACCES;
        if ((err != -EBUSY && err != -EACCES) || supervisor_ticks_ms64() >= deadline ||
            kel_hal_is_interrupted()) {
            break;
        }
        kel_hal_delay_ms(1);
    }
    // Runs before err is examined, so an exception raised here, as for a Ctrl-C that ended the
    // wait, takes precedence over the OSError.
    kel_handle_pending(true);
    if (err != 0) {
        kel_raise_OSError_msg(KEL_ERROR_TEXT("USB busy"));
    }
    // Keeps the report without its ID byte, since on_get_report adds that itself. Failed sends
    // never get here, so the host reads back the last report submitted.
    usb_hid_keep_in_report(self, report_id, report, len);
}

kel_obj_t common_hal_usb_hid_device_get_last_received_report(usb_hid_device_obj_t *self, uint8_t report_id) {
    uint8_t copy[255];
    // The report is copied out under the spinlock and the bytes object is made after its release,
    // because allocation may collect or raise. Lengths are 8-bit, so 255 bytes always suffice. A
    // negative result covers an unknown ID, a missing buffer and no new report.
    int len = usb_hid_take_out_report(self, report_id, copy);
    if (len < 0) {
        return kel_const_none;
    }
    return kel_obj_new_bytes(copy, static_cast<size_t>(len));
}
