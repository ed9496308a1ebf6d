// Shared helpers for native unit tests: temporary directories and a real
// PhysicsFS mount over them.
#pragma once
#include <dirent.h>
#include <physfs.h>
#include <stdlib.h>
#include <sys/stat.h>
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

} // namespace testsupport
