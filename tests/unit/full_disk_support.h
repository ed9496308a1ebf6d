// A real full disk for native unit tests: a small tmpfs mounted in a mount
// namespace private to the test process (so nothing outside sees it, and
// it goes away with the process), filled up with a ballast file. Writes to
// it fail with ENOSPC from the kernel itself; freeing part of the ballast
// lets exactly that much through, so short writes happen as on a real disk.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace testsupport {

// Enters a private mount namespace once per process: as root directly, else
// through a user namespace that maps this user to root (which needs the
// process to be single-threaded still). "" on success, else why not.
inline std::string enter_private_mounts()
{
    static std::string failure = "not tried";
    if (failure.empty()) {
        return failure;
    }
    if (unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            failure = std::string("unshare: ") + strerror(errno);
            return failure;
        }
        auto put = [](const char *file, const std::string &text) {
            const int fd = open(file, O_WRONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
            if (fd >= 0) {
                close(fd);
            }
            return ok;
        };
        put("/proc/self/setgroups", "deny");
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            failure = "cannot map the user namespace";
            return failure;
        }
    }
    // Mounts made here must not reach the parent namespace.
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) {
        failure = std::string("private mounts: ") + strerror(errno);
        return failure;
    }
    failure.clear();
    return failure;
}

class SmallDisk : public TempDir {
public:
    // A tmpfs of size bytes (a multiple of the 4096-byte page) over the
    // temporary directory. error() tells why when it could not be mounted.
    explicit SmallDisk(size_t size)
    {
        error_ = enter_private_mounts();
        if (error_.empty() && mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                    ("size=" + std::to_string(size)).c_str()) != 0) {
            error_ = std::string("mount tmpfs: ") + strerror(errno);
        }
        mounted_ = error_.empty();
    }
    ~SmallDisk()
    {
        if (mounted_) {
            umount2(path().c_str(), MNT_DETACH);
        }
    }
    const std::string &error() const { return error_; }

    // Fills every free byte with the ballast file; its size.
    size_t fill()
    {
        const int fd = open(sub(".ballast").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        char block[4096] = {0};
        for (;;) {
            const ssize_t n = ::write(fd, block, sizeof(block));
            if (n <= 0) {
                break;
            }
            ballast_ += (size_t)n;
        }
        close(fd);
        return ballast_;
    }
    // Gives back bytes (whole pages) of the ballast.
    void free_bytes(size_t bytes)
    {
        ballast_ = bytes >= ballast_ ? 0 : ballast_ - bytes;
        if (::truncate(sub(".ballast").c_str(), (off_t)ballast_) != 0) {
            ballast_ = 0;
        }
    }
    void free_all() { free_bytes(ballast_); }

private:
    std::string error_;
    bool mounted_ = false;
    size_t ballast_ = 0;
};

} // namespace testsupport
