// The io module: the in-memory streams StringIO and BytesIO, and open.
#include "py/builtin.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Gathers existing objects under one module: the built-in open function and the two in-memory
// stream types. Only the name table is built here; opening and stream behaviour belong to the
// objects it points at.
constexpr kel_rom_map_elem_t io_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_io)},
    {KEL_ROM_QSTR(KEL_QSTR_open), KEL_ROM_PTR(&kel_builtin_open_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_StringIO), KEL_ROM_PTR(&kel_type_stringio)},
    {KEL_ROM_QSTR(KEL_QSTR_BytesIO), KEL_ROM_PTR(&kel_type_bytesio)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_io_globals, io_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_io, kel_module_io_globals);
KEL_REGISTER_MODULE(KEL_QSTR_io, kel_module_io, KEL_MODULE_EXTENSIBLE);
