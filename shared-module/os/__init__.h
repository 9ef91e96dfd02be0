// The os module's file functions over the mount table: paths are made
// absolute and handed to the file system that serves them.
#ifndef ORRERY_SHARED_MODULE_OS___INIT___H
#define ORRERY_SHARED_MODULE_OS___INIT___H

#include "py/obj.h"

void common_hal_os_chdir(const char *path);
kel_obj_t common_hal_os_getcwd(void);
kel_obj_t common_hal_os_listdir(const char *path);
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
void common_hal_os_rename(const char *old_path, const char *new_path);
void common_hal_os_rmdir(const char *path);
kel_obj_t common_hal_os_stat(const char *path);
kel_obj_t common_hal_os_statvfs(const char *path);
void common_hal_os_utime(const char *path, kel_obj_t times);
void common_hal_os_sync(void);

#endif // ORRERY_SHARED_MODULE_OS___INIT___H
