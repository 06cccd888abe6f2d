/*
 * Finds the hive files, reads them into a RegistryNode tree and writes changed trees back. A
 * change runs in a fixed order: UpdateHiveFile makes the folder, takes the lock, reads the current
 * content, lets the callback edit the tree and hands the formatted text to ReplaceFile. Processes
 * share nothing but the files themselves, so the lock is held from before the read until after the
 * replacement. Failed system calls become a RegistryResult through SystemError, which needs errno
 * saved before any cleanup call can overwrite it.
 */
#include "platform/registry/HiveFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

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
    int release()
    {
        // After this the destructor does nothing, so the caller must close the descriptor.
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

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

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so each round continues after the bytes already
        // written.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

RegistryResult ReplaceFile(const std::string& file, const std::string& text)
{
    // The temporary file sits in the hive's own folder because rename cannot move a file across
    // file systems.
    std::string temp = file + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return SystemError(errno, "cannot create a temporary file beside", file);
    }
    mode_t mode = 0644;
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    }
    // The data must be on disk before the rename; otherwise a crash could leave the hive's name on
    // an incomplete file.
    if (!WriteAll(fd.get(), text) || ::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return SystemError(error, "cannot write", temp);
    }
    // The descriptor is released first so that the destructor does not close it a second time, and
    // close is checked because it can report a late write error.
    if (::close(fd.release()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return SystemError(error, "cannot write", temp);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return SystemError(error, "cannot replace", file);
    }
    // The rename itself must reach the disk too.
    FileDescriptor folder(::open(Folder(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());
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
    } else {
        location.file = (useMoved ? std::string(moved) : std::string("/etc/zel")) + "/machine.hive";
    }
    // Both machine roots share one file; under HKEY_CLASSES_ROOT the path ".txt" therefore means
    // SOFTWARE\Classes\.txt in it.
    if (root == RegistryRoot::ClassesRoot) {
        location.prefix = {"SOFTWARE", "Classes"};
    }
    return location;
}

RegistryResult ReadHiveFile(const std::string& file, RegistryNode& root)
{
    root = RegistryNode();
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return {};
        }
        return SystemError(errno, "cannot read the registry hive", file);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return SystemError(errno, "cannot read the registry hive", file);
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    int line = 0;
    std::string error;
    if (!ParseHive(text, root, line, error)) {
        // The parser may have filled part of the tree before it failed, so the caller gets an
        // empty one.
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

RegistryResult UpdateHiveFile(const std::string& file, const HiveChange& change)
{
    RegistryResult result = MakeFolders(Folder(file));
    if (!result) {
        return result;
    }
    // The lock needs a file of its own: the rename puts a new file under the hive's name, so a
    // lock on the hive itself would stay with the old one.
    const std::string lockName = file + ".lock";
    // Read-only is enough for flock, so a lock file that another user (root) created does not
    // keep the folder's owner from changing the hive.
    FileDescriptor lock(::open(lockName.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    if (lock.get() < 0) {
        return SystemError(errno, "cannot open the registry lock", lockName);
    }
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return SystemError(errno, "cannot lock", lockName);
        }
    }
    RegistryNode root;
    // Reading only after the lock is held keeps changes that another process wrote while this one
    // waited.
    result = ReadHiveFile(file, root);
    if (!result) {
        return result;
    }
    bool changed = false;
    result = change(root, changed);
    // An unchanged tree is not written, so a callback that edits the tree must also set `changed`
    // or its edit is lost.
    if (!result || !changed) {
        return result;
    }
    return ReplaceFile(file, FormatHive(root));
}

} // namespace zel
