// The supervisor's collection roots on this board: pending background work
// and the USB HID device tuple and report buffers.
#include "supervisor/shared/collect_roots.h"

#include "shared-module/usb_hid/__init__.h"
#include "supervisor/shared/background_callback.h"

void supervisor_collect_roots(void) {
    background_callback_gc_collect();
    usb_hid_gc_collect();
}
