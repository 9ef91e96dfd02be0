// busio.UART: a type without methods; the board's UART object is reached
// through board.UART() and used by the serial layer.
#include "shared-bindings/busio/UART.h"

#include "py/exception.h"

namespace {

kel_obj_t uart_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    (void)n_args;
    (void)n_kw;
    (void)args;
    kel_raise_NotImplementedError_varg(KEL_ERROR_TEXT("%q: use board.UART()"), (qstr)KEL_QSTR_UART);
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(busio_uart_type, KEL_QSTR_UART, KEL_TYPE_FLAG_NONE, make_new, uart_make_new);
