// usb_hid.Device: construction with its argument checks, the report-ID
// rule of send_report and get_last_received_report, the read-only usage
// properties and the built-in KEYBOARD, MOUSE and CONSUMER_CONTROL devices.
#include "shared-bindings/usb_hid/Device.h"

#include "py/argcheck.h"
#include "py/exception.h"
#include "py/objfun.h"
#include "py/runtime.h"

namespace {

// Reads up to 6 byte values (0..255) of a sequence, naming it in errors; the
// count stops at 7, enough to tell that there are too many.
size_t byte_values(kel_obj_t seq, qstr arg_name, uint8_t out[USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR]) {
    // The count returned can be one more than the number of values stored in out, so a caller must
    // reject a count of 7 before it uses the count as an index bound.
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(seq, &iter_buf);
    size_t n = 0;
    kel_obj_t item;
    // The count is tested before the iterator is advanced, so even an endless iterator is left
    // after its seventh item. A sequence of 9 values stores six, counts the seventh and returns 7.
    while (
        n <= USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR && (item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        // The check comes before the narrowing to a byte: 256 raises here, where the cast alone
        // would turn it into 0.
        kel_int_t v = kel_arg_validate_int_range(kel_obj_get_int(item), 0, 255, arg_name);
        // The seventh value is still checked and counted, but out has no room for it.
        if (n < USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR) {
            out[n] = static_cast<uint8_t>(v);
        }
        n++;
    }
    return n;
}

// All arguments are checked before the object is allocated, so a call that raises leaves no
// half-built device behind.
kel_obj_t device_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    enum {
        ARG_report_descriptor,
        ARG_usage_page,
        ARG_usage,
        ARG_report_ids,
        ARG_in_report_lengths,
        ARG_out_report_lengths
    };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_report_descriptor, KEL_ARG_KW_ONLY | KEL_ARG_REQUIRED | KEL_ARG_OBJ,
            {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_usage_page, KEL_ARG_KW_ONLY | KEL_ARG_REQUIRED | KEL_ARG_INT, {.u_int = 0}},
        {KEL_QSTR_usage, KEL_ARG_KW_ONLY | KEL_ARG_REQUIRED | KEL_ARG_INT, {.u_int = 0}},
        {KEL_QSTR_report_ids, KEL_ARG_KW_ONLY | KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_in_report_lengths, KEL_ARG_KW_ONLY | KEL_ARG_REQUIRED | KEL_ARG_OBJ,
            {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_out_report_lengths, KEL_ARG_KW_ONLY | KEL_ARG_REQUIRED | KEL_ARG_OBJ,
            {.u_obj = KEL_OBJ_NULL}},
    };
    kel_arg_val_t vals[6];
    kel_arg_parse_all_kw_array(n_args, n_kw, args, 6, allowed, vals);

    kel_buffer_info_t descriptor;
    kel_get_buffer_raise(vals[ARG_report_descriptor].u_obj, &descriptor, KEL_BUFFER_READ);
    // An empty descriptor describes no report, and a HID function without
    // one cannot be started: USB would then start without any of its functions.
    kel_arg_validate_length_range(descriptor.len, 1, UINT16_MAX, KEL_QSTR_report_descriptor);
    // These two ranges make the casts to uint16_t in the construct call below lossless. Page 0 is
    // refused, while usage 0 is accepted.
    kel_int_t usage_page =
        kel_arg_validate_int_range(vals[ARG_usage_page].u_int, 1, 0xFFFF, KEL_QSTR_usage_page);
    kel_int_t usage = kel_arg_validate_int_range(vals[ARG_usage].u_int, 0, 0xFFFF, KEL_QSTR_usage);

    uint8_t ids[USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR];
    uint8_t in_lengths[USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR];
    uint8_t out_lengths[USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR];
    // The three lists run in parallel, entry i of each describing the same report. With report_ids
    // (1, 2), in_report_lengths (8, 4) and out_report_lengths (1, 0), ID 2 has 4-byte IN reports
    // and an OUT length of 0.
    size_t n_ids = byte_values(vals[ARG_report_ids].u_obj, KEL_QSTR_report_ids, ids);
    size_t n_in = byte_values(vals[ARG_in_report_lengths].u_obj, KEL_QSTR_in_report_lengths, in_lengths);
    size_t n_out = byte_values(vals[ARG_out_report_lengths].u_obj, KEL_QSTR_out_report_lengths, out_lengths);
    // Comparing n_ids with both others is enough to make all three equal, and the test for 0
    // refuses three empty lists. Counts stop at 7, so lists of 8 and 9 values look equal here and
    // are left to the maximum check that follows.
    if (n_ids == 0 || n_ids != n_in || n_ids != n_out) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q, %q, and %q must all be the same length, at least 1"),
            KEL_QSTR_report_ids, KEL_QSTR_in_report_lengths, KEL_QSTR_out_report_lengths);
    }
    // This has to come before the loop: with a count of 7, the loop would read ids[6], past the
    // end of the array, and the construct call would be given the same count.
    kel_arg_validate_length_max(n_ids, USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR, KEL_QSTR_report_ids);
    for (size_t i = 0; i < n_ids; i++) {
        // HID reserves report ID 0, which here stands for a device whose reports carry no ID, so
        // it cannot be mixed with others: (0) passes, while (0, 1) and (1, 0) raise.
        if (ids[i] == 0 && n_ids > 1) {
            kel_raise_ValueError(KEL_ERROR_TEXT("report_id 0 is allowed only as the only report ID"));
        }
    }
    usb_hid_device_obj_t *self = kel_obj_malloc(usb_hid_device_obj_t, type);
    common_hal_usb_hid_device_construct(self, static_cast<const uint8_t *>(descriptor.buf), descriptor.len,
        static_cast<uint16_t>(usage_page), static_cast<uint16_t>(usage), n_ids, ids, in_lengths, out_lengths);
    return KEL_OBJ_FROM_PTR(self);
}

// None means the only ID (when there is only one); anything else must be one
// of the device's IDs. Returns the ID's index.
size_t select_report_id(const usb_hid_device_obj_t *self, kel_obj_t report_id, uint8_t *id_out) {
    // -1 means no match, so each way to fail ends in the one error below: None on a device with
    // several IDs, a number outside 0..255, or an ID the device does not have.
    int index = -1;
    if (report_id == kel_const_none) {
        if (self->num_report_ids == 1) {
            index = 0;
        }
    } else {
        kel_int_t id = kel_obj_get_int(report_id);
        // The range is tested before the cast, since 257 would otherwise become 1 and select
        // another report.
        if (id >= 0 && id <= 255) {
            index = common_hal_usb_hid_device_index_of(self, static_cast<uint8_t>(id));
        }
    }
    if (index < 0) {
        kel_arg_error_invalid(KEL_QSTR_report_id);
    }
    *id_out = self->report_ids[index];
    return static_cast<size_t>(index);
}

kel_obj_t device_send_report(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    enum { ARG_report, ARG_report_id };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_report, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_report_id, KEL_ARG_OBJ, {.u_obj = kel_const_none}},
    };
    // args[0] is the device the method was called on, so parsing starts one argument later and the
    // table describes only what the caller wrote.
    usb_hid_device_obj_t *self = KEL_OBJ_TO_PTR<usb_hid_device_obj_t>(args[0]);
    kel_arg_val_t vals[2];
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, 2, allowed, vals);
    kel_buffer_info_t report;
    kel_get_buffer_raise(vals[ARG_report].u_obj, &report, KEL_BUFFER_READ);
    uint8_t id;
    // The ID is settled before the length check because each ID has its own IN report length,
    // found by this index.
    size_t index = select_report_id(self, vals[ARG_report_id].u_obj, &id);
    // The length must match exactly, with no padding or cutting: for an 8-byte IN report, 7 or 9
    // bytes raise and nothing is sent.
    kel_arg_validate_length(
        report.len, common_hal_usb_hid_device_in_report_length(self, index), KEL_QSTR_report);
    common_hal_usb_hid_device_send_report(self, static_cast<const uint8_t *>(report.buf), report.len, id);
    return kel_const_none;
}

kel_obj_t device_get_last_received_report(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    enum { ARG_report_id };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_report_id, KEL_ARG_OBJ, {.u_obj = kel_const_none}},
    };
    usb_hid_device_obj_t *self = KEL_OBJ_TO_PTR<usb_hid_device_obj_t>(args[0]);
    kel_arg_val_t vals[1];
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, 1, allowed, vals);
    uint8_t id;
    // Called for its check and for the ID; the index it returns is not needed, as the look-up
    // below goes by ID.
    select_report_id(self, vals[ARG_report_id].u_obj, &id);
    return common_hal_usb_hid_device_get_last_received_report(self, id);
}

kel_obj_t device_get_usage_page(kel_obj_t self_in) {
    return KEL_OBJ_NEW_SMALL_INT(KEL_OBJ_TO_PTR<usb_hid_device_obj_t>(self_in)->usage_page);
}

kel_obj_t device_get_usage(kel_obj_t self_in) {
    return KEL_OBJ_NEW_SMALL_INT(KEL_OBJ_TO_PTR<usb_hid_device_obj_t>(self_in)->usage);
}

// The 1 is the least number of positional arguments, the device itself, which lets the functions
// read args[0] before parsing. A missing report is caught by the parser, where it is marked as
// required.
KEL_DEFINE_CONST_FUN_OBJ_KW(device_send_report_obj, 1, device_send_report);
KEL_DEFINE_CONST_FUN_OBJ_KW(device_get_last_received_report_obj, 1, device_get_last_received_report);
KEL_DEFINE_CONST_FUN_OBJ_1(device_get_usage_page_obj, device_get_usage_page);
KEL_DEFINE_CONST_FUN_OBJ_1(device_get_usage_obj, device_get_usage);

// Only the getter is filled in. None in the setter and deleter places makes the attribute
// read-only.
const kel_obj_property_t device_usage_page_obj = {
    {&kel_type_property}, {KEL_OBJ_FROM_PTR(&device_get_usage_page_obj), kel_const_none, kel_const_none}};
const kel_obj_property_t device_usage_obj = {
    {&kel_type_property}, {KEL_OBJ_FROM_PTR(&device_get_usage_obj), kel_const_none, kel_const_none}};

// The three built-in devices are attributes of the type, so Device.KEYBOARD gives a ready object
// that never went through device_make_new and its checks.
const kel_rom_map_elem_t device_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_send_report), KEL_ROM_PTR(&device_send_report_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_get_last_received_report), KEL_ROM_PTR(&device_get_last_received_report_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_usage_page), KEL_ROM_PTR(&device_usage_page_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_usage), KEL_ROM_PTR(&device_usage_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_KEYBOARD), KEL_ROM_PTR(&usb_hid_device_keyboard_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_MOUSE), KEL_ROM_PTR(&usb_hid_device_mouse_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_CONSUMER_CONTROL), KEL_ROM_PTR(&usb_hid_device_consumer_control_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(usb_hid_device_locals_dict, device_locals_table);

// The accessor flag is needed for the two properties in the table: without it, reading usage would
// give the property object instead of calling its getter.
KEL_DEFINE_CONST_OBJ_TYPE(usb_hid_device_type, KEL_QSTR_Device, KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS, make_new,
    device_make_new, locals_dict, &usb_hid_device_locals_dict);
