#include "platform/registry/HiveFile.h"

#include "platform/archive/WholeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

// Far above any hive this program writes; a larger file is not a hive.
constexpr std::uint64_t kMaxHiveBytes = 16u << 20;

// Gives "/etc/zel" for "/etc/zel/machine.hive", "/" for "/etc" and "." for a bare name. "/" and
// "." give themselves, and the upward walks in MakeFolders and CheckHiveWritable rely on that to
// stop.
std::string Folder(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : file.substr(0, slash);
}

RegistryResult SystemError(int error, const std::string& what, const std::string& path)
{
    RegistryResult result;
    // A read-only file system counts as missing permission, so callers see AccessDenied for it and
    // not IoError.
    result.status = (error == EACCES || error == EPERM || error == EROFS)
                        ? RegistryStatus::AccessDenied
                        : RegistryStatus::IoError;
    result.message = what + " " + path + ": " + std::strerror(error);
    return result;
}

std::string UserConfigFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // The XDG rules require an absolute path, so a relative value is ignored like an unset one.
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : "/";
    }
    return std::string(home) + "/.config";
}

// Closes the descriptor (and so releases its flock) on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

RegistryResult MakeFolders(const std::string& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        return {};
    }
    // Parents come first: with only "/a" present, "/a/b/c" recurses to "/a/b", creates it and then
    // creates "/a/b/c".
    const std::string parent = Folder(folder);
    if (parent != folder) {
        RegistryResult result = MakeFolders(parent);
        if (!result) {
            return result;
        }
    }
    // EEXIST means that another process created the folder after the stat above, which is as good
    // as creating it here.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return SystemError(errno, "cannot create the registry folder", folder);
    }
    return {};
}

// A hive is trusted like a configuration file of ssh: it, and the folder that holds it, must
// belong to root or to this process's user and be writable by no one else, so no other user
// can put keys (a server's start command among them) into what this process reads.
RegistryResult CheckTrusted(const std::string& path, const char* what)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return SystemError(errno, std::string("cannot examine the registry ") + what, path);
    }
    RegistryResult result;
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        result.message = std::string("refusing the registry ") + what + " " + path +
                         ": it belongs to user " + std::to_string(info.st_uid) +
                         ", not to root or to this user";
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        result.message = std::string("refusing the registry ") + what + " " + path +
                         ": other users may write it (mode " + mode + ")";
    } else {
        return {};
    }
    result.status = RegistryStatus::AccessDenied;
    return result;
}

RegistryResult ReplaceFile(const std::string& file, const std::string& text, int fileMode)
{
    struct stat info {};
    if (fileMode < 0 && ::stat(file.c_str(), &info) != 0 && errno == ENOENT) {
        fileMode = 0644;
    }
    try {
        WriteWholeFileAtomically(file, std::string_view(text), fileMode);
    } catch (const CFileException& e) {
        RegistryResult result = SystemError(e.m_lOsError, "", file);
        result.message = "cannot write the registry hive: " + std::string(e.what());
        return result;
    }
    return {};
}

} // namespace

HiveLocation LocateHive(RegistryRoot root)
{
    const char* moved = std::getenv("ZEL_REGISTRY_DIR");
    const bool useMoved = moved != nullptr && moved[0] != '\0';
    HiveLocation location;
    if (root == RegistryRoot::CurrentUser) {
        location.file =
            (useMoved ? std::string(moved) : UserConfigFolder() + "/zel") + "/user.hive";
        location.fileMode = 0600;
    } else {
        // A machine hive of its own folder, for an installation configured apart from /etc.
        const char* machine = std::getenv("ZEL_MACHINE_REGISTRY_DIR");
        location.file = (machine != nullptr && machine[0] != '\0' ? std::string(machine)
                         : useMoved                               ? std::string(moved)
                                                                  : std::string("/etc/zel")) +
                        "/machine.hive";
    }
    if (root == RegistryRoot::ClassesRoot) {
        location.prefix = {"SOFTWARE", "Classes"};
    }
    return location;
}

RegistryResult ReadHiveFile(const std::string& file, RegistryNode& root)
{
    root = RegistryNode();
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 && errno == ENOENT) {
        return {};
    }
    const RegistryResult folderTrusted = CheckTrusted(Folder(file), "folder");
    if (!folderTrusted) {
        return folderTrusted;
    }
    std::string text;
    try {
        // Never blocks on a FIFO and never grows without bound on a device: regular files only.
        const std::vector<std::uint8_t> bytes = ReadWholeFile(file, kMaxHiveBytes);
        text.assign(bytes.begin(), bytes.end());
    } catch (const CFileException& e) {
        if (e.m_lOsError == ENOENT) {
            return {};
        }
        RegistryResult result = SystemError(e.m_lOsError, "", file);
        result.message = "cannot read the registry hive: " + std::string(e.what());
        return result;
    }
    // Its folder admits no one else, so the file examined now is the one just read.
    const RegistryResult trusted = CheckTrusted(file, "hive");
    if (!trusted) {
        return trusted;
    }
    int line = 0;
    std::string error;
    if (!ParseHive(text, root, line, error)) {
        root = RegistryNode();
        RegistryResult result;
        result.status = RegistryStatus::Damaged;
        result.message = file + ":" + std::to_string(line) + ": damaged registry hive: " + error;
        return result;
    }
    return {};
}

RegistryResult CheckHiveWritable(const std::string& file)
{
    std::string folder = Folder(file);
    struct stat info {};
    // Climbs to the nearest existing folder, since that is where MakeFolders would have to start
    // creating.
    while (::stat(folder.c_str(), &info) != 0) {
        const std::string parent = Folder(folder);
        if (parent == folder) {
            break;
        }
        folder = parent;
    }
    // Creating the lock and renaming over the hive change folder entries, so the folder's rights
    // are tested and not those of the hive file.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return SystemError(errno, "no right to write the registry folder", folder);
    }
    return {};
}

RegistryResult UpdateHiveFile(const std::string& file, const HiveChange& change, int fileMode)
{
    RegistryResult result = MakeFolders(Folder(file));
    if (!result) {
        return result;
    }
    result = CheckTrusted(Folder(file), "folder");
    if (!result) {
        return result;
    }
    const std::string lockName = file + ".lock";
    // Read-only is enough for flock, so a lock file that another user (root) created does not
    // keep the folder's owner from changing the hive. The lock is never a link (nothing is
    // created where one points) and never a FIFO or device (the open would block).
    FileDescriptor lock(::open(lockName.c_str(),
                               O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                               0644));
    if (lock.get() < 0) {
        const int error = errno;
        if (error == ELOOP) {
            return SystemError(EPERM, "refusing the registry lock, a symbolic link,", lockName);
        }
        return SystemError(error, "cannot open the registry lock", lockName);
    }
    struct stat lockInfo {};
    if (::fstat(lock.get(), &lockInfo) != 0 || !S_ISREG(lockInfo.st_mode)) {
        return SystemError(EINVAL, "refusing the registry lock, not a regular file,", lockName);
    }
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return SystemError(errno, "cannot lock", lockName);
        }
    }
    RegistryNode root;
    result = ReadHiveFile(file, root);
    if (!result) {
        return result;
    }
    bool changed = false;
    result = change(root, changed);
    if (!result || !changed) {
        return result;
    }
    return ReplaceFile(file, FormatHive(root), fileMode);
}

} // namespace zel
