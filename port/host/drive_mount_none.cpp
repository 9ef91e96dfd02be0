// `orrery --drive` in a build without libfuse3: the option reports that the
// drive cannot be shown, and the board runs without it.
#include "port/host/drive_mount.h"

namespace host {

bool drive_supported() {
    return false;
}

bool drive_mount(const std::string &, std::string &error) {
    error = "FUSE is not available in this build of orrery (libfuse3 was not found when it was built)";
    return false;
}

void drive_unmount_on_signals() {}

void drive_unmount() {}

} // namespace host
