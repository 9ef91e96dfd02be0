// The board's settings reader. Until the internal volume exists there is no
// settings file: every lookup reports SETTINGS_ERR_OPEN.
#include "supervisor/shared/settings.h"

const settings_reader_t *settings_board_reader(void) {
    return nullptr;
}
