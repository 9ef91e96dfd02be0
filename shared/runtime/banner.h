// The boot banner and the board identifier, defined by the board layer.
#pragma once

// "Marlowe Orrery <version> on <build date>; <board name> with <chip>".
extern const char *const supervisor_boot_banner;
extern const char *const supervisor_board_id;
