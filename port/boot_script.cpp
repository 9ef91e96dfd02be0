// The boot script: banner, board and processor identifiers and the script's
// own output are captured, and "/boot_out.txt" is rewritten only when the
// captured text differs from what it holds, so an unchanged boot writes no flash.
#include "port/boot_script.h"

#include "port/board_hooks.h"
#include "port/run_files.h"
#include "port/vm_session.h"
#include "py/message.h"
#include "py/print.h"
#include "py/vstr.h"
#include "shared/runtime/banner.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/tick.h"

extern pyexec_result_t _exec_result;

namespace {

constexpr uint32_t kBootOutRewriteDelayMs = 1000;
const char *const boot_py_filenames[] = {"boot.py", "boot.txt"};

void print_identifiers() {
    kel_printf(&kel_plat_print, "%s\nBoard ID:%s\n", supervisor_boot_banner, supervisor_board_id);
    uint8_t uid[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(uid);
    kel_printf(&kel_plat_print, "%S", KEL_ERROR_TEXT("Unique ID:"));
    for (uint8_t b : uid) {
        kel_cprintf(&kel_plat_print, KEL_ERROR_TEXT("%02X"), b);
    }
    kel_print_str(&kel_plat_print, "\n");
}

} // namespace

void run_boot_py(safe_mode_t safe_mode) {
    // The USB defaults hold for every start, also one that runs no boot
    // script (nothing of an earlier start's composition may remain).
    usb_set_defaults();
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    bool may_run = run_files_present() && safe_mode == SAFE_MODE_NONE;
    start_kel(safe_mode);
    if (may_run) {
        supervisor_status_bar_suspend();
        vstr_t capture;
        vstr_init(&capture, BOOT_OUTPUT_LIMIT);
        boot_output = &capture;
        run_files_ignore_write_protection(true);
        print_identifiers();
        maybe_run_list(boot_py_filenames, 2);
        boot_output = nullptr;
        supervisor_status_bar_resume();
        if (!run_files_boot_out_matches(capture.buf, capture.len)) {
            kel_hal_delay_ms(kBootOutRewriteDelayMs);
            run_files_boot_out_write(capture.buf, capture.len);
        }
        run_files_ignore_write_protection(false);
    }
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = KEL_OBJ_NULL;
}
