// Path handling of the virtual file system: which mount serves a path and
// what rest it is given, and absolute paths against the current directory.
#include <gtest/gtest.h>

#include <string>

#include "extmod/vfs.h"
#include "py/objstr.h"
#include "py/state.h"
#include "tests/support/kel_test_fixture.h"

namespace {

class VfsPaths : public kel_test::VmTest {
  protected:
    kel_vfs_mount_t root = {"/", 1, kel_const_none, nullptr};
    kel_vfs_mount_t sd = {"/sd", 3, kel_const_none, nullptr};
    kel_vfs_mount_t deep = {"/sd/card2", 9, kel_const_none, nullptr};

    void SetUp() override {
        VmTest::SetUp();
        KEL_STATE_VM(vfs_mount_table) = nullptr;
        KEL_STATE_VM(vfs_cur) = nullptr;
        KEL_STATE_VM(cwd_path) = KEL_OBJ_NULL;
        kel_vfs_mount_add(&root);
        kel_vfs_mount_add(&sd);
        kel_vfs_mount_add(&deep);
    }
    void TearDown() override {
        KEL_STATE_VM(vfs_mount_table) = nullptr;
        KEL_STATE_VM(vfs_cur) = nullptr;
        KEL_STATE_VM(cwd_path) = KEL_OBJ_NULL;
        VmTest::TearDown();
    }
    std::string lookup(const char *path) {
        const char *rest = nullptr;
        kel_vfs_mount_t *m = kel_vfs_lookup_path(path, &rest);
        if (m == KEL_VFS_ROOT) return "root";
        if (m == KEL_VFS_NONE) return "none";
        return std::string(m->str) + " " + rest;
    }
    std::string abspath(const char *cwd, const char *path) {
        KEL_STATE_VM(cwd_path) = cwd ? kel_obj_new_str(cwd, strlen(cwd)) : KEL_OBJ_NULL;
        return common_hal_os_path_abspath(path);
    }
};

TEST_F(VfsPaths, LookupFindsTheMostSpecificMount) {
    struct Case {
        const char *path, *want;
    };
    const Case cases[] = {
        {"/", "root"},
        {"/code.py", "/ /code.py"},
        {"/sd", "/sd /"},
        {"/sd/", "/sd /"},
        {"/sd/x.txt", "/sd /x.txt"},
        {"/sdcard/x", "/ /sdcard/x"}, // a longer name is not the mount
        {"/sd/card2/f", "/sd/card2 /f"},
        {"/sd/card22", "/sd /card22"},
        {"sd/x.txt", "/sd /x.txt"}, // relative, no current mount: from the root
        {"lib/a.py", "/ lib/a.py"},
    };
    for (const Case &c : cases) EXPECT_EQ(lookup(c.path), c.want) << c.path;
    // Relative paths go to the current mount unchanged.
    KEL_STATE_VM(vfs_cur) = &sd;
    EXPECT_EQ(lookup("x.txt"), "/sd x.txt");
    EXPECT_EQ(lookup("/x.txt"), "/ /x.txt");
    // Without a "/" mount, unserved paths have none.
    KEL_STATE_VM(vfs_cur) = nullptr;
    KEL_STATE_VM(vfs_mount_table) = &deep;
    deep.next = &sd;
    sd.next = nullptr;
    EXPECT_EQ(lookup("/other"), "none");
    const char *rest = nullptr;
    kel_vfs_lookup_path("/other", &rest);
    EXPECT_STREQ(rest, "/other"); // set even when nothing serves the path
}

TEST_F(VfsPaths, AbsolutePaths) {
    struct Case {
        const char *cwd, *path, *want;
    };
    const Case cases[] = {
        {nullptr, "a", "/a"},
        {"/", "a/b", "/a/b"},
        {"/x", "a", "/x/a"},
        {"/x/", "a", "/x/a"},
        {"/x", "/abs", "/abs"},
        {"/", "a/../b", "/b"},
        {"/x/y", "..", "/x"},
        {"/x/y", "../..", "/"},
        {"/", "../../..", "/"}, // never above the root
        {"/", "a/./b/../c", "/a/c"},
        {"/", "a/./b", "/a/./b"}, // no ".." component: left as built
        {"/", "a/..b/c", "/a/..b/c"}, // "..b" is a name
        {"/x", "../y/", "/y"},
        {"/", "/a//b/../c", "/a/c"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(abspath(c.cwd, c.path), c.want) << (c.cwd ? c.cwd : "(none)") << " + " << c.path;
    }
}

} // namespace
