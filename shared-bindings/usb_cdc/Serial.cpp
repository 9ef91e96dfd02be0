// usb_cdc.Serial: the type of the USB serial channels' objects (usb_cdc.console
// and usb_cdc.data). They are serial-port objects like board.UART()'s and
// share its members and stream protocol; only the type's name differs.
#include "shared-bindings/usb_cdc/Serial.h"

KEL_DEFINE_CONST_OBJ_TYPE(usb_cdc_serial_type, KEL_QSTR_Serial,
    KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS | KEL_TYPE_FLAG_ITER_IS_STREAM, iternext, kel_stream_unbuffered_iter,
    protocol, &busio_uart_stream_p, locals_dict, &busio_uart_locals_dict);
