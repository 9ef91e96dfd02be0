// The collections module: deque, namedtuple and OrderedDict.
#include "py/objdeque.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"

namespace {

// Builds the module's globals from type and function objects that already exist, with no logic of
// its own. The table becomes a constant dict, the dict becomes the module's globals, and
// registration files the module under its name as extensible.
constexpr kel_rom_map_elem_t collections_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_collections)},
    {KEL_ROM_QSTR(KEL_QSTR_OrderedDict), KEL_ROM_PTR(&kel_type_ordereddict)},
    {KEL_ROM_QSTR(KEL_QSTR_deque), KEL_ROM_PTR(&kel_type_deque)},
    {KEL_ROM_QSTR(KEL_QSTR_namedtuple), KEL_ROM_PTR(&kel_namedtuple_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_collections_globals, collections_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_collections, kel_module_collections_globals);
KEL_REGISTER_MODULE(KEL_QSTR_collections, kel_module_collections, KEL_MODULE_EXTENSIBLE);
