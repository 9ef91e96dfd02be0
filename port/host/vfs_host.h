// The host-folder file system of `orrery run`: a folder of this machine
// mounted at "/" in place of the flash volume.
#pragma once

// Mounts folder (an absolute host path) at "/" for the running session; the
// entry lives on the collected heap and goes when the session ends.
void orrery_vfs_host_mount_root(const char *folder);
