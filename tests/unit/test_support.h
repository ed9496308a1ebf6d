// Shared helpers for native unit tests: temporary directories and a real
// PhysicsFS mount over them.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <physfs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (struct dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") {
                    remove_tree(path + "/" + name);
                }
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/tarnwick-unit-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { remove_tree(path_); }
    const std::string &path() const { return path_; }
    std::string sub(const std::string &rel) const { return path_ + "/" + rel; }

    void write(const std::string &rel, const std::string &content) const
    {
        const std::string full = sub(rel);
        for (size_t i = path_.size() + 1; i < full.size(); i++) {
            if (full[i] == '/') {
                mkdir(full.substr(0, i).c_str(), 0755);
            }
        }
        std::ofstream(full, std::ios::binary) << content;
    }

    std::string read(const std::string &rel) const
    {
        std::ifstream in(sub(rel), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::string path_;
};

// PhysicsFS initialised with one temporary directory mounted at the root and
// set as the write directory.
class PhysfsDir : public TempDir {
public:
    PhysfsDir()
    {
        PHYSFS_init("unit");
        PHYSFS_mount(path().c_str(), NULL, 0);
        PHYSFS_setWriteDir(path().c_str());
    }
    ~PhysfsDir() { PHYSFS_deinit(); }
};

inline mode_t mode_of(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 07777;
}

// piece, times times over.
inline std::string repeated(const std::string &piece, int times)
{
    std::string out;
    out.reserve(piece.size() * (size_t)times);
    for (int i = 0; i < times; i++) {
        out += piece;
    }
    return out;
}

// Entries of a game folder that are no files: a named pipe (made with
// mkfifo) and a Unix socket bound at the path, open while this lives.
// hold_pipe opens the pipe's two ends here, so an open of it elsewhere
// would not wait (what a refused open must not do is then seen, not hung).
class SpecialEntry {
public:
    enum Kind { PIPE, SOCKET };
    SpecialEntry(Kind kind, const std::string &path, bool hold_pipe = false)
    {
        if (kind == PIPE) {
            ok_ = mkfifo(path.c_str(), 0600) == 0;
            fd_ = ok_ && hold_pipe ? open(path.c_str(), O_RDWR | O_NONBLOCK) : -1;
            return;
        }
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        ok_ = path.size() < sizeof(address.sun_path);
        strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        fd_ = ok_ ? socket(AF_UNIX, SOCK_STREAM, 0) : -1;
        ok_ = fd_ >= 0 && bind(fd_, (const sockaddr *)&address, sizeof(address)) == 0;
    }
    ~SpecialEntry()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    SpecialEntry(const SpecialEntry &) = delete;
    SpecialEntry &operator=(const SpecialEntry &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    int fd_ = -1;
};

} // namespace testsupport
