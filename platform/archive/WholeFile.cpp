/*
 * Reads and replaces files through POSIX calls, turning failures into CFileException. Reading
 * checks the opened file's type and size, then collects chunks until end of file. Writing first
 * clears leftovers of dead processes, then creates a uniquely named file beside the target, and
 * fills, syncs, closes and renames it, in that order. Until the rename the target is untouched,
 * which is why the earlier steps can fail without harming it. The process id and a shared counter
 * in the temporary name keep concurrent saves apart.
 */
#include "platform/archive/WholeFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

// The error number is a parameter so that errno is taken at the call, before building the text can
// change it.
[[noreturn]] void ThrowFileError(const std::string& path, const char* what, int error)
{
    std::string text = "Cannot ";
    text += what;
    text += " \"";
    text += path;
    text += "\": ";
    text += std::strerror(error);
    throw CFileException(path, error, text);
}

// Owns one descriptor and closes it on every exit, exceptions included; a negative value means
// there is nothing to close.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    // Closes now and returns the errno of a failed close (0 on success).
    int Close()
    {
        const int fd = m_fd;
        // Cleared before closing so that the destructor does not close the number again, which by
        // then may belong to another file.
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// "a.dat" gives ".", "/a.dat" gives "/" and "/x/a.dat" gives "/x".
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True for "<name>.<pid>.<n>.tmp" with decimal pid and n; the pid goes to `pid`.
bool IsTemporaryOf(const std::string& entry, const std::string& name, long& pid)
{
    const std::string prefix = name + ".";
    const std::string suffix = ".tmp";
    // The strict size test keeps prefix and suffix from overlapping and leaves at least one
    // character between them. A nonzero compare means a difference.
    if (entry.size() <= prefix.size() + suffix.size() || entry.compare(0, prefix.size(), prefix) ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix)) {
        return false;
    }
    const std::string middle =
        entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    // For "run.dat.4711.0.tmp" and the name "run.dat" the middle is "4711.0", so the dot is at 4
    // and the pid is 4711. At most nine digits are accepted, which keeps std::stol within even a
    // 32-bit long.
    const std::size_t dot = middle.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == middle.size() ||
        middle.find_first_not_of("0123456789.") != std::string::npos ||
        middle.find('.', dot + 1) != std::string::npos || dot > 9) {
        return false;
    }
    pid = std::stol(middle.substr(0, dot));
    // Zero must not reach kill, where it means the caller's own process group.
    return pid > 0;
}

// Removes the temporary files of saves of `path` whose process has gone: a save killed between
// creating its temporary file and the rename leaves one behind.
void RemoveStaleTemporaries(const std::string& path)
{
    DIR* folder = ::opendir(FolderOf(path).c_str());
    if (folder == nullptr) {
        return;
    }
    const std::string name = NameOf(path);
    const std::string dir = FolderOf(path);
    while (const dirent* entry = ::readdir(folder)) {
        long pid = 0;
        // Files of this process are left alone, since another thread may be saving the same
        // target.
        if (!IsTemporaryOf(entry->d_name, name, pid) || pid == static_cast<long>(::getpid())) {
            continue;
        }
        // Signal 0 delivers nothing and just tests for the process. Other errors, such as EPERM
        // for another user's process, do not prove that it has gone, so the file stays.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            ::unlink((dir + "/" + entry->d_name).c_str());
        }
    }
    ::closedir(folder);
}

} // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::string& path, std::uint64_t maxBytes)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0) {
        ThrowFileError(path, "open", errno);
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the checks hold for the file that is read
    // even if the path is replaced meanwhile.
    if (::fstat(fd.Get(), &st) != 0) {
        ThrowFileError(path, "read", errno);
    }
    if (S_ISDIR(st.st_mode)) {
        ThrowFileError(path, "read", EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        throw CFileException(path, EINVAL,
                             "Cannot read \"" + path + "\": it is not a regular file.");
    }
    const auto tooLarge = [&](std::uint64_t size) {
        throw CFileException(path, EFBIG,
                             "Cannot read \"" + path + "\": the file is too large (" +
                                 std::to_string(size) + " bytes, at most " +
                                 std::to_string(maxBytes) + ").");
    };
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        tooLarge(static_cast<std::uint64_t>(st.st_size));
    }
    std::vector<std::uint8_t> bytes;
    if (st.st_size > 0) {
        // Just a hint to save reallocations; the loop below reads to end of file whatever size was
        // reported.
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    }
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowFileError(path, "read", errno);
        }
        if (n == 0) {
            break;
        }
        // Tested before the insert, so the buffer does not grow beyond maxBytes.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            tooLarge(bytes.size() + static_cast<std::size_t>(n));
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

void WriteWholeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes)
{
    // Shared by all threads, so two saves in one process draw different numbers.
    static std::atomic<unsigned> counter{0};
    RemoveStaleTemporaries(path);
    mode_t keepMode = 0;
    bool haveMode = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            ThrowFileError(path, "write", EISDIR);
        }
        // Drops the file type bits and keeps the permissions with setuid, setgid and sticky.
        keepMode = st.st_mode & 07777;
        haveMode = true;
    }

    std::string temp;
    int raw = -1;
    // O_EXCL refuses a name that exists, and each retry draws a new number. Errors other than
    // EEXIST end the loop at once.
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(::getpid()),
                      counter.fetch_add(1));
        temp = path + suffix;
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST) {
            ThrowFileError(path, "create a file beside", errno);
        }
    }
    if (raw < 0) {
        ThrowFileError(path, "create a file beside", EEXIST);
    }
    FileDescriptor fd(raw);
    // Removes the temporary file and throws, so control does not come back. The error is passed in
    // because unlink may overwrite errno.
    auto fail = [&](const char* what, int error) {
        ::unlink(temp.c_str());
        ThrowFileError(path, what, error);
    };

    // Set explicitly because the mode given to open is reduced by the umask.
    if (haveMode && ::fchmod(fd.Get(), keepMode) != 0) {
        fail("keep the permissions of", errno);
    }
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so each round continues at `done`.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (::fsync(fd.Get()) != 0) {
        fail("write", errno);
    }
    // Some file systems report a failed write only at close, so this is checked while the old
    // target still stands.
    if (const int error = fd.Close(); error != 0) {
        fail("write", error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        fail("replace", errno);
    }
    // Make the rename itself durable; a folder that cannot be synced does not undo the save.
    FileDescriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) {
        ::fsync(folder.Get());
    }
}

// Views the same characters as bytes without copying them; the explicit span selects the overload
// above.
void WriteWholeFileAtomically(const std::string& path, std::string_view bytes)
{
    WriteWholeFileAtomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size()));
}

} // namespace zel
