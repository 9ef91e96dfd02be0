// usb_hid.Device: the Python type over the HID device record.
#pragma once

#include "shared-module/usb_hid/Device.h"
