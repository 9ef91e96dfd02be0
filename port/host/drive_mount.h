// `orrery --drive PATH`: the board's USB drive as a file of this machine (a
// FUSE mount on PATH), so that the host's own tools (mtools, fsck.fat,
// fusefat) open the live drive. PATH shows the drive's FAT partition, as a
// computer's /dev/sdX1 would.
#pragma once

#include <string>

namespace host {

// False when this build has no FUSE support.
bool drive_supported();
// Mounts the drive on PATH (an existing regular file, or a new name: an
// empty file is created there and removed again at unmount). False with the
// reason in `error`.
bool drive_mount(const std::string &path, std::string &error);
// From now on SIGTERM, SIGHUP and SIGINT unmount the drive before they end
// the program (call after anything else that installs handlers for them).
void drive_unmount_on_signals();
// Unmounts the drive (nothing when none is mounted); safe to call right before
// the program exits.
void drive_unmount();

} // namespace host
