// The enabled HID devices and the RTOS HID device behind them: the set the
// boot script chooses, the concatenated report descriptor, report buffers
// per VM run, and the callbacks through which the host reads and writes
// reports. The callbacks run on the USB stack's thread; the buffers and flags
// they touch are shared with the main thread under one spinlock.
#include "shared-module/usb_hid/__init__.h"

#include <errno.h>
#include <string.h>

#include <zephyr/device.h>
#include <zephyr/spinlock.h>
#include <zephyr/sys/printk.h>
#include <zephyr/usb/class/usbd_hid.h>

#include "py/exception.h"
#include "py/gc.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "supervisor/shared/port_heap.h"

namespace {

usb_hid_device_obj_t hid_devices[USB_HID_MAX_DEVICES];
size_t num_hid_devices = 0;
bool state_initialised = false; // the defaults apply until usb_hid_set_defaults runs
uint8_t hid_boot_device = 0; // 0 none, 1 keyboard, 2 mouse
volatile bool hid_boot_device_requested = false;
volatile bool hid_interface_ready = false;

// The enabled devices' descriptors, concatenated (port_malloc), and the block
// the RTOS HID device was given, which must outlive it.
uint8_t *descriptor_block = nullptr;
uint16_t descriptor_block_length = 0;
const uint8_t *registered_block = nullptr;

uint8_t *interface_name = nullptr; // 128 bytes from port_malloc
constexpr size_t kInterfaceNameBlock = 128;

kel_obj_t devices_tuple = KEL_OBJ_NULL; // on the collected heap of this run

struct k_spinlock hid_lock;

const struct device *hid_dev() {
    return DEVICE_DT_GET(DT_NODELABEL(hid_0));
}

void apply_defaults() {
    num_hid_devices = 3;
    hid_devices[0] = usb_hid_device_keyboard_obj;
    hid_devices[1] = usb_hid_device_mouse_obj;
    hid_devices[2] = usb_hid_device_consumer_control_obj;
    hid_boot_device = 0;
    hid_boot_device_requested = false;
    hid_interface_ready = false;
    descriptor_block = nullptr; // the outside-heap pool starts afresh at each start
    descriptor_block_length = 0;
    registered_block = nullptr;
    interface_name = nullptr;
    devices_tuple = KEL_OBJ_NULL;
    state_initialised = true;
}

void ensure_state() {
    if (!state_initialised) {
        apply_defaults();
    }
}

size_t descriptor_length_of(const usb_hid_device_obj_t *records, size_t n) {
    size_t total = 0;
    for (size_t i = 0; i < n; i++) {
        total += records[i].report_descriptor_length;
    }
    return total;
}

// Concatenates the records' descriptors into a new block and points each
// record at its part; null when the pool has no room.
uint8_t *concatenate_descriptors(usb_hid_device_obj_t *records, size_t n, size_t total) {
    uint8_t *block = static_cast<uint8_t *>(port_malloc(total ? total : 1, false));
    if (block == nullptr) {
        return nullptr;
    }
    size_t pos = 0;
    for (size_t i = 0; i < n; i++) {
        if (records[i].report_descriptor_length != 0) {
            memcpy(block + pos, records[i].report_descriptor, records[i].report_descriptor_length);
        }
        records[i].report_descriptor = block + pos;
        pos += records[i].report_descriptor_length;
    }
    return block;
}

void replace_descriptor_block(uint8_t *block, size_t length) {
    if (descriptor_block != nullptr && descriptor_block != registered_block) {
        port_free(descriptor_block);
    }
    descriptor_block = block;
    descriptor_block_length = static_cast<uint16_t>(length);
}

// Heap buffers for every report ID of the records (none for length 0).
void allocate_buffers(usb_hid_device_obj_t *records, size_t n) {
    for (size_t d = 0; d < n; d++) {
        usb_hid_device_obj_t *r = &records[d];
        for (size_t i = 0; i < r->num_report_ids; i++) {
            r->in_report_buffers[i] =
                r->in_report_lengths[i] ? m_new(uint8_t, r->in_report_lengths[i]) : nullptr;
            r->out_report_buffers[i] =
                r->out_report_lengths[i] ? m_new(uint8_t, r->out_report_lengths[i]) : nullptr;
            r->out_report_buffers_updated[i] = 0;
        }
    }
}

kel_obj_t make_devices_tuple() {
    kel_obj_t items[USB_HID_MAX_DEVICES];
    for (size_t i = 0; i < num_hid_devices; i++) {
        items[i] = KEL_OBJ_FROM_PTR(&hid_devices[i]);
    }
    return kel_obj_new_tuple(num_hid_devices, items);
}

// Makes the records (their buffers already allocated) the enabled set, seen
// whole by the callbacks, and the tuple `devices` returns.
void publish(const usb_hid_device_obj_t *records, size_t n) {
    k_spinlock_key_t key = k_spin_lock(&hid_lock);
    memcpy(hid_devices, records, n * sizeof records[0]);
    num_hid_devices = n;
    k_spin_unlock(&hid_lock, key);
    devices_tuple = KEL_OBJ_NULL;
    devices_tuple = make_devices_tuple();
}

// The enabled record with that report ID and the ID's index, or null.
usb_hid_device_obj_t *device_with_id(uint8_t report_id, int *index) {
    for (size_t d = 0; d < num_hid_devices; d++) {
        int i = common_hal_usb_hid_device_index_of(&hid_devices[d], report_id);
        if (i >= 0) {
            *index = i;
            return &hid_devices[d];
        }
    }
    return nullptr;
}

// --- callbacks of the RTOS HID device (USB stack thread) ---

void on_iface_ready(const struct device *dev, const bool ready) {
    (void)dev;
    hid_interface_ready = ready;
}

int on_get_report(
    const struct device *dev, const uint8_t type, const uint8_t id, const uint16_t len, uint8_t *const buf) {
    (void)dev;
    if (type != HID_REPORT_TYPE_INPUT && type != HID_REPORT_TYPE_FEATURE) {
        return -ENOTSUP;
    }
    k_spinlock_key_t key = k_spin_lock(&hid_lock);
    int index;
    usb_hid_device_obj_t *d = device_with_id(id, &index);
    int n = 0;
    if (d != nullptr && d->in_report_buffers[index] != nullptr && len > 0) {
        size_t room = len;
        if (id != 0) {
            buf[n++] = id;
            room--;
        }
        size_t copy = d->in_report_lengths[index] < room ? d->in_report_lengths[index] : room;
        memcpy(buf + n, d->in_report_buffers[index], copy);
        n += static_cast<int>(copy);
    }
    k_spin_unlock(&hid_lock, key);
    return n;
}

int on_set_report(const struct device *dev, const uint8_t type, const uint8_t id, const uint16_t len,
    const uint8_t *const buf) {
    (void)dev;
    (void)type;
    const uint8_t *data = buf;
    size_t n = len;
    k_spinlock_key_t key = k_spin_lock(&hid_lock);
    int index = -1;
    usb_hid_device_obj_t *d = nullptr;
    if (id != 0) {
        // The data may start with the ID byte; a report whose first data
        // byte merely equals the ID (LED byte 0x01 for ID 1) keeps it.
        d = device_with_id(id, &index);
        if (d != nullptr && n == d->out_report_lengths[index] + 1u && data[0] == id) {
            data++;
            n--;
        }
    } else {
        // ID 0: a device with report ID 0 takes data of its output length as
        // is; otherwise the first byte is the ID.
        d = device_with_id(0, &index);
        if (d == nullptr || d->out_report_buffers[index] == nullptr || d->out_report_lengths[index] != n) {
            d = nullptr;
            if (n > 0 && data[0] != 0) {
                d = device_with_id(data[0], &index);
                data++;
                n--;
            }
        }
    }
    int err = -EINVAL;
    if (d != nullptr && d->out_report_buffers[index] != nullptr && d->out_report_lengths[index] == n) {
        memcpy(d->out_report_buffers[index], data, n);
        d->out_report_buffers_updated[index] = 1;
        err = 0;
    }
    k_spin_unlock(&hid_lock, key);
    return err;
}

void on_set_protocol(const struct device *dev, const uint8_t proto) {
    (void)dev;
    hid_boot_device_requested = proto == HID_PROTOCOL_BOOT;
}

const struct hid_device_ops hid_ops = {
    on_iface_ready, on_get_report, on_set_report, on_set_protocol, nullptr};

} // namespace

void usb_hid_set_defaults(void) {
    apply_defaults();
}

bool usb_hid_enabled(void) {
    ensure_state();
    return num_hid_devices > 0;
}

int usb_hid_init_devices(void) {
    ensure_state();
    if (num_hid_devices == 0) {
        return 0;
    }
    const struct device *dev = hid_dev();
    if (!device_is_ready(dev)) {
        return -ENODEV;
    }
    if (descriptor_block == nullptr) {
        size_t total = descriptor_length_of(hid_devices, num_hid_devices);
        uint8_t *block = concatenate_descriptors(hid_devices, num_hid_devices, total);
        if (block == nullptr) {
            return -ENOMEM;
        }
        replace_descriptor_block(block, total);
    }
    int err = hid_device_register(dev, descriptor_block, descriptor_block_length, &hid_ops);
    if (err == 0) {
        registered_block = descriptor_block;
    }
    return err;
}

void usb_hid_setup_devices(void) {
    ensure_state();
    // Buffers are allocated before the records are published, so the
    // callbacks never see a half-made record.
    usb_hid_device_obj_t records[USB_HID_MAX_DEVICES];
    size_t n = num_hid_devices;
    memcpy(records, hid_devices, n * sizeof records[0]);
    // The boot device replaces the set only when one was configured.
    if (hid_boot_device_requested && hid_boot_device != 0) {
        records[0] = hid_boot_device == 1 ? usb_hid_device_boot_keyboard_obj : usb_hid_device_boot_mouse_obj;
        n = 1;
    }
    allocate_buffers(records, n);
    publish(records, n);
}

void usb_hid_cleanup_after_vm(void) {
    k_spinlock_key_t key = k_spin_lock(&hid_lock);
    for (size_t d = 0; d < num_hid_devices; d++) {
        memset(hid_devices[d].in_report_buffers, 0, sizeof hid_devices[d].in_report_buffers);
        memset(hid_devices[d].out_report_buffers, 0, sizeof hid_devices[d].out_report_buffers);
        memset(
            hid_devices[d].out_report_buffers_updated, 0, sizeof hid_devices[d].out_report_buffers_updated);
    }
    k_spin_unlock(&hid_lock, key);
    devices_tuple = KEL_OBJ_NULL;
}

void usb_hid_gc_collect(void) {
    gc_collect_root(reinterpret_cast<void **>(&devices_tuple), 1);
    for (size_t d = 0; d < num_hid_devices; d++) {
        usb_hid_device_obj_t *r = &hid_devices[d];
        gc_collect_root(reinterpret_cast<void **>(const_cast<uint8_t **>(&r->report_descriptor)), 1);
        gc_collect_root(
            reinterpret_cast<void **>(r->in_report_buffers), USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR);
        gc_collect_root(
            reinterpret_cast<void **>(r->out_report_buffers), USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR);
    }
}

bool usb_hid_interface_ready(void) {
    return hid_interface_ready;
}

int usb_hid_submit(const uint8_t *packet, size_t len) {
    if (len > UINT16_MAX) {
        return -ENOSPC;
    }
    return hid_device_submit_report(hid_dev(), static_cast<uint16_t>(len), packet);
}

void usb_hid_keep_in_report(
    usb_hid_device_obj_t *self, uint8_t report_id, const uint8_t *report, size_t len) {
    int i = common_hal_usb_hid_device_index_of(self, report_id);
    if (i < 0) {
        return;
    }
    k_spinlock_key_t key = k_spin_lock(&hid_lock);
    if (self->in_report_buffers[i] != nullptr && self->in_report_lengths[i] == len) {
        memcpy(self->in_report_buffers[i], report, len);
    }
    k_spin_unlock(&hid_lock, key);
}

int usb_hid_take_out_report(usb_hid_device_obj_t *self, uint8_t report_id, uint8_t *out) {
    int i = common_hal_usb_hid_device_index_of(self, report_id);
    if (i < 0) {
        return -1;
    }
    int len = -1;
    k_spinlock_key_t key = k_spin_lock(&hid_lock);
    if (self->out_report_buffers[i] != nullptr && self->out_report_buffers_updated[i]) {
        len = self->out_report_lengths[i];
        memcpy(out, self->out_report_buffers[i], static_cast<size_t>(len));
        self->out_report_buffers_updated[i] = 0;
    }
    k_spin_unlock(&hid_lock, key);
    return len;
}

void common_hal_usb_hid_enable(size_t n, const kel_obj_t *devices, uint8_t boot_device) {
    ensure_state();
    usb_hid_device_obj_t records[USB_HID_MAX_DEVICES];
    for (size_t i = 0; i < n; i++) {
        records[i] = *KEL_OBJ_TO_PTR<const usb_hid_device_obj_t>(devices[i]);
    }
    size_t total = descriptor_length_of(records, n);
    if (total > UINT16_MAX) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q too long"), KEL_QSTR_report_descriptor);
    }
    if (hid_interface_ready) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("Cannot change USB devices now"));
    }
    // Everything that can fail comes before the set changes.
    allocate_buffers(records, n);
    uint8_t *block = concatenate_descriptors(records, n, total);
    if (block == nullptr) {
        m_malloc_fail(total);
    }
    publish(records, n);
    replace_descriptor_block(block, total);
    hid_boot_device = boot_device;
}

kel_obj_t common_hal_usb_hid_get_devices(void) {
    ensure_state();
    if (devices_tuple == KEL_OBJ_NULL) {
        devices_tuple = make_devices_tuple();
    }
    return devices_tuple;
}

uint8_t common_hal_usb_hid_get_boot_device(void) {
    return hid_boot_device_requested ? hid_boot_device : 0;
}

void common_hal_usb_hid_set_interface_name(const uint8_t *name, size_t len) {
    if (interface_name == nullptr) {
        interface_name = static_cast<uint8_t *>(port_malloc(kInterfaceNameBlock, false));
        if (interface_name == nullptr) {
            m_malloc_fail(kInterfaceNameBlock);
        }
    }
    memcpy(interface_name, name, len);
    interface_name[len] = '\0';
}
