// The getpass module: reads a line from the console without echoing it.
#include "py/exception.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/port_hooks.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Writes a prompt, then collects console bytes without echo until a line end, an interrupt or the
// end of input. A stream argument receives only the prompt; typing is still read from the console.
// The vstr holds the text during the loop, so the exits that raise clear it first and the others
// pass it to the new string.
kel_obj_t getpass_getpass(size_t n_args, const kel_obj_t *args) {
    kel_obj_t prompt = n_args > 0 ? args[0] : kel_const_none;
    kel_obj_t stream = n_args > 1 ? args[1] : kel_const_none;
    size_t len;
    const char *text = prompt == kel_const_none ? "Password: " : nullptr;
    if (text == nullptr) {
        text = kel_obj_str_get_data(prompt, &len);
    } else {
        // Length of the default prompt: eight letters, a colon and a space.
        len = 10;
    }
    if (stream != kel_const_none) {
        // Raises for an object that cannot be written to, before the adaptor uses it.
        kel_get_stream_raise(stream, KEL_STREAM_OP_WRITE);
        kel_stream_write_adaptor((void *)stream, text, len);
    } else {
        kel_hal_stdout_tx_strn_cooked(text, len);
    }
    vstr_t line;
    vstr_init(&line, 16);
    for (;;) {
        int c = kel_hal_stdin_rx_chr();
        if (c == 3) {
            vstr_clear(&line);
            nlr_raise(kel_obj_new_exception(&kel_type_KeyboardInterrupt));
        }
        // Control-D and a negative code both raise EOFError on an empty line. After some text
        // control-D is ignored: a, control-D, b, Enter returns "ab".
        if (c == 4 || c < 0) {
            if (line.len == 0) {
                vstr_clear(&line);
                nlr_raise(kel_obj_new_exception(&kel_type_EOFError));
            }
            if (c < 0) {
                return kel_obj_new_str_from_vstr(&line); // end of input after some text
            }
            continue;
        }
        // Backspace and delete. Control codes that match no branch, such as tab (9), are dropped.
        if (c == 8 || c == 127) {
            if (line.len > 0) {
                vstr_cut_tail_bytes(&line, 1);
            }
        } else if (c == 13 || c == 10) { // a piped line ends with a newline
            kel_hal_stdout_tx_strn_cooked("\r\n", 2);
            return kel_obj_new_str_from_vstr(&line);
        } else if (c >= 32) {
            vstr_add_byte(&line, (uint8_t)c);
        }
    }
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(getpass_getpass_obj, 0, 2, getpass_getpass);

constexpr kel_rom_map_elem_t getpass_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_getpass)},
    {KEL_ROM_QSTR(KEL_QSTR_getpass), KEL_ROM_PTR(&getpass_getpass_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_getpass_globals, getpass_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_getpass, kel_module_getpass_globals);
KEL_REGISTER_MODULE(KEL_QSTR_getpass, kel_module_getpass, KEL_MODULE_NON_EXTENSIBLE);
