// The rainbowio module: colorwheel maps a position on a 256-step colour wheel
// to a 24-bit 0xRRGGBB colour.
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

kel_obj_t rainbowio_colorwheel(kel_obj_t n) {
    float p = kel_obj_get_float(n);
    // Positions wrap around the wheel; negative ones too (as floor modulo),
    // so every position gives a colour of the wheel.
    p -= 256.0f * __builtin_floorf(p / 256.0f);
    if (!(p >= 0.0f && p < 256.0f)) {
        p = 0.0f; // NaN, infinities, and rounding at the top of the wheel
    }
    auto third = [](float q) {
        int t = (int)(3.0f * q);
        return t > 255 ? 255 : t;
    };
    int r, g, b;
    if (p < 85.0f) {
        int t = third(p);
        r = 255 - t, g = t, b = 0;
    } else if (p < 170.0f) {
        int t = third(p - 85.0f);
        r = 0, g = 255 - t, b = t;
    } else {
        int t = third(p - 170.0f);
        r = t, g = 0, b = 255 - t;
    }
    return KEL_OBJ_NEW_SMALL_INT(r << 16 | g << 8 | b);
}
KEL_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

constexpr kel_rom_map_elem_t rainbowio_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_rainbowio)},
    {KEL_ROM_QSTR(KEL_QSTR_colorwheel), KEL_ROM_PTR(&rainbowio_colorwheel_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_rainbowio_globals, rainbowio_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_rainbowio, kel_module_rainbowio_globals);
KEL_REGISTER_MODULE(KEL_QSTR_rainbowio, kel_module_rainbowio, KEL_MODULE_NON_EXTENSIBLE);
