// The os functions over a FAT volume mounted below the root, run as Python
// code on the interpreter with the internal flash volume at "/". Paths under
// a mount reach the volume as the rest of their absolute form; the stress
// build (a collection at every allocation) checks that nothing they point
// into is reclaimed while they are in use.
#include <gtest/gtest.h>

#include <string>

#include "extmod/vfs.h"
#include "py/state.h"
#include "tests/support/kel_test_fixture.h"
#include "tests/unit/storage/storage_fixture.h"

namespace {

class VfsMount : public kel_test::VmTest {
  protected:
    VfsMount() : VmTest({.heap_bytes = 512 * 1024, .pystack_bytes = 16 * 1024}) {}

    void SetUp() override {
        sim::log_capture(true);
        ASSERT_EQ(sim::power_on(sim::BoardOptions{}), 0);
        port_heap_init();
        supervisor_flash_reset();
        VmTest::SetUp();
        ASSERT_TRUE(filesystem_init(true, false));
        kel_vfs_vm_start();
    }
    void TearDown() override {
        kel_vfs_vm_end();
        KEL_STATE_VM(vfs_mount_table) = nullptr;
        KEL_STATE_VM(vfs_cur) = nullptr;
        VmTest::TearDown();
        supervisor_flash_reset();
        sim::power_off();
        sim::log_take();
        sim::log_capture(false);
    }

    // Runs src; the value of its global `result`, or the exception's text.
    std::string run(const std::string &src) {
        std::string out;
        kel_obj_t exc = kel_test::catch_raise([&] {
            kel_test::run_source(src.data(), src.size(), KEL_PARSE_FILE_INPUT);
            kel_obj_t r = kel_load_global(qstr_from_str("result"));
            out = kel_test::print_as(r, PRINT_STR);
        });
        return exc == KEL_OBJ_NULL ? out : kel_test::exc_text(exc);
    }
};

const char *kRamDisk =
    "import os, storage\n"
    "class RAMBlockDev:\n"
    "    def __init__(self, blocks):\n"
    "        self.data = bytearray(blocks * 512)\n"
    "    def readblocks(self, n, buf):\n"
    "        buf[:] = self.data[n * 512:n * 512 + len(buf)]\n"
    "    def writeblocks(self, n, buf):\n"
    "        self.data[n * 512:n * 512 + len(buf)] = buf\n"
    "    def ioctl(self, op, arg):\n"
    "        return len(self.data) // 512 if op == 4 else 512 if op == 5 else 0\n"
    "dev = RAMBlockDev(128)\n"
    "storage.VfsFat.mkfs(dev)\n"
    "storage.remount('/', readonly=False)\n";

TEST_F(VfsMount, OsFunctionsUnderALongMountPath) {
    std::string src = std::string(kRamDisk) +
        "mp = '/a_mount_point_with_a_long_name'\n"
        "os.mkdir(mp)\n"
        "storage.mount(storage.VfsFat(dev), mp)\n"
        "os.mkdir(mp + '/inner_directory')\n"
        "with open(mp + '/inner_directory/file.txt', 'w') as f:\n"
        "    f.write('data')\n"
        "os.rename(mp + '/inner_directory/file.txt', mp + '/inner_directory/renamed.txt')\n"
        "st = os.stat(mp + '/inner_directory/renamed.txt')\n"
        "names = os.listdir(mp + '/inner_directory')\n"
        "os.chdir(mp)\n"
        "cwd = os.getcwd()\n"
        "here = open('inner_directory/renamed.txt').read()\n"
        "os.chdir('/')\n"
        "os.remove(mp + '/inner_directory/renamed.txt')\n"
        "os.rmdir(mp + '/inner_directory')\n"
        "left = os.listdir(mp)\n"
        "storage.umount(mp)\n"
        "os.rmdir(mp)\n"
        "result = (st[0], st[6], names, cwd, here, left, 'a_mount_point_with_a_long_name' in "
        "os.listdir('/'))\n";
    EXPECT_EQ(run(src),
        "(32768, 4, ['renamed.txt'], '/a_mount_point_with_a_long_name', "
        "'data', [], False)");
}

} // namespace
