#pragma once
// A folder on another file system than a test's scratch folder, for moves that must copy and
// then delete: a small tmpfs mounted for the test where mounting is allowed (root, as CI runs),
// else a folder in the first writable place the machine offers on another device (/dev/shm is
// one in most containers). Where there is none, Path() is empty and Why() says what was tried:
// the test fails with it, it does not skip.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace qm::test {

class SecondDisk {
public:
    // `scratch`: the test's folder (the disk is mounted inside it); `size` as tmpfs reads it ("8m").
    SecondDisk(const std::filesystem::path& scratch, const std::string& size) {
        namespace fs = std::filesystem;
        const fs::path mountPoint = scratch / "second-disk";
        fs::create_directories(mountPoint);
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {
            mounted_ = mountPoint;
            path_ = mountPoint;
            return;
        }
        why_ = "mounting a tmpfs failed (" + std::string(std::strerror(errno)) + ")";
        struct stat own {};
        if (::stat(scratch.c_str(), &own) != 0) return;
        std::string candidates[] = {"/dev/shm", "/run/shm", "/run/user/" + std::to_string(::getuid()), "/run/lock",
                                    "/var/tmp", "/tmp"};
        for (const std::string& place : candidates) {
            struct stat st {};
            if (::stat(place.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev == own.st_dev) continue;
            const fs::path folder = fs::path(place) / ("qm-second-disk-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(reinterpret_cast<std::uintptr_t>(this)));
            std::error_code ec;
            if (!fs::create_directories(folder, ec) || ec) continue;
            owned_ = folder;
            path_ = folder;
            return;
        }
        why_ += ", and none of /dev/shm, /run/shm, /run/user/<uid>, /run/lock, /var/tmp, /tmp lies on another device than " +
                scratch.string();
    }
    ~SecondDisk() {
        std::error_code ec;
        if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
        if (!owned_.empty()) std::filesystem::remove_all(owned_, ec);
    }
    SecondDisk(const SecondDisk&) = delete;
    SecondDisk& operator=(const SecondDisk&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // A tmpfs of the size asked for was mounted (the test may fill it).
    bool Mounted() const { return !mounted_.empty(); }
    const std::string& Why() const { return why_; }

private:
    std::filesystem::path path_;
    std::filesystem::path mounted_;
    std::filesystem::path owned_;
    std::string why_;
};

}  // namespace qm::test
