// Block-device binding of a FAT volume: calls either the native functions of
// a built-in device or the readblocks/writeblocks/ioctl methods of a Python
// block device.
#include <string.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/objarray.h"
#include "py/runtime.h"

namespace {

// The block transfer buffer handed to a Python method.
kel_obj_t transfer_buffer(uint8_t *buf, size_t len) {
    // The bytearray refers to buf and does not copy it, so what readblocks stores is in the
    // caller's buffer when the call returns.
    return kel_obj_new_bytearray_by_ref(len, buf);
}

// None/True: success; False: EIO; an integer <= 0 as is; anything else EINVAL.
int method_result(kel_obj_t ret) {
    if (ret == kel_const_none || ret == kel_const_true) {
        return 0;
    }
    if (ret == kel_const_false) {
        return -KEL_EIO;
    }
    kel_int_t value;
    if (kel_obj_get_int_maybe(ret, &value)) {
        return value <= 0 ? (int)value : -KEL_EINVAL;
    }
    return -KEL_EINVAL;
}

// The layout is method, self, block number, buffer. The device gets no block count and has to
// derive it from the buffer's length.
int call_rw(kel_obj_t *method, uint32_t block, uint8_t *buf, size_t len) {
    kel_obj_t args[4] = {method[0], method[1], kel_obj_new_int_from_uint(block), transfer_buffer(buf, len)};
    return method_result(kel_call_method_n_kw(2, 0, args));
}

} // namespace

// The flags are only added to, so the caller must set them beforehand, as new_vfs does. A device
// must have readblocks; without writeblocks it is read-only.
void kel_vfs_blockdev_init(kel_vfs_blockdev_t *self, kel_obj_t bdev) {
    kel_load_method(bdev, KEL_QSTR_readblocks, self->readblocks);
    kel_load_method_maybe(bdev, KEL_QSTR_writeblocks, self->writeblocks);
    kel_load_method_maybe(bdev, KEL_QSTR_ioctl, self->ioctl);
    if (self->ioctl[0] != KEL_OBJ_NULL) {
        self->flags |= KEL_BLOCKDEV_FLAG_HAVE_IOCTL;
    } else {
        // The ioctl slots now hold the count method. Only the missing HAVE_IOCTL flag tells the
        // two uses apart, so it must be tested before the slots are called.
        kel_load_method(bdev, KEL_QSTR_count, self->ioctl);
        kel_load_method_maybe(bdev, KEL_QSTR_sync, self->sync);
    }
}

int kel_vfs_blockdev_read(kel_vfs_blockdev_t *self, uint32_t block, uint32_t count, uint8_t *buf) {
    if (self->flags & KEL_BLOCKDEV_FLAG_NATIVE) {
        return self->native_read(self->native_data, buf, block, count);
    }
    // The length is in bytes: 4 blocks of 512 make a buffer of 2048.
    return call_rw(self->readblocks, block, buf, (size_t)count * self->block_size);
}

int kel_vfs_blockdev_write(kel_vfs_blockdev_t *self, uint32_t block, uint32_t count, const uint8_t *buf) {
    if (self->flags & KEL_BLOCKDEV_FLAG_NATIVE) {
        return self->native_write(self->native_data, (uint8_t *)buf, block, count);
    }
    // An empty slot means that the device has no writeblocks method, which is reported as a
    // read-only file system.
    if (self->writeblocks[0] == KEL_OBJ_NULL) {
        return -KEL_EROFS;
    }
    return call_rw(self->writeblocks, block, (uint8_t *)buf, (size_t)count * self->block_size);
}

kel_obj_t kel_vfs_blockdev_ioctl(kel_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg) {
    if (self->flags & KEL_BLOCKDEV_FLAG_NATIVE) {
        uint32_t out = 0;
        // A missing native handler and a refused command look the same to the caller: both give
        // None.
        if (self->native_ioctl == nullptr || !self->native_ioctl(self->native_data, cmd, &out)) {
            return kel_const_none;
        }
        // Only these two commands hand back a value; any other command that succeeds answers 0.
        if (cmd == KEL_BLOCKDEV_IOCTL_BLOCK_COUNT || cmd == KEL_BLOCKDEV_IOCTL_BLOCK_SIZE) {
            return kel_obj_new_int_from_uint(out);
        }
        return KEL_OBJ_NEW_SMALL_INT(0);
    }
    if (self->flags & KEL_BLOCKDEV_FLAG_HAVE_IOCTL) {
        kel_obj_t args[4] = {
            self->ioctl[0], self->ioctl[1], KEL_OBJ_NEW_SMALL_INT(cmd), KEL_OBJ_NEW_SMALL_INT(arg)};
        return kel_call_method_n_kw(2, 0, args);
    }
    // The older protocol: count() and an optional sync().
    switch (cmd) {
        case KEL_BLOCKDEV_IOCTL_BLOCK_COUNT:
            // This calls count(), which kel_vfs_blockdev_init stored in the ioctl slots.
            return kel_call_method_n_kw(0, 0, self->ioctl);
        case KEL_BLOCKDEV_IOCTL_SYNC:
            if (self->sync[0] != KEL_OBJ_NULL) {
                kel_call_method_n_kw(0, 0, self->sync);
            }
            return kel_const_none;
        // A block size request also ends here, so an older device answers it with None.
        default:
            return kel_const_none;
    }
}
