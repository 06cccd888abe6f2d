#include "platform/archive/WholeFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

constexpr const char* kTagLetters =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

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
    // Closes now and returns the errno of a failed close (0 on success or when already closed).
    int Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0 ? 0 : errno;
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

// True for "<name>.<pid>.<tag>.tmp" with a decimal pid and a tag of letters and digits (the
// random part of the name; older saves used a decimal counter); the pid goes to `pid`.
bool IsTemporaryOf(const std::string& entry, const std::string& name, long& pid)
{
    const std::string prefix = name + ".";
    const std::string suffix = ".tmp";
    if (entry.size() <= prefix.size() + suffix.size() || entry.compare(0, prefix.size(), prefix) ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix)) {
        return false;
    }
    const std::string middle =
        entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    const std::size_t dot = middle.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == middle.size() || dot > 9 ||
        middle.find_first_not_of("0123456789") < dot ||
        middle.find_first_not_of(kTagLetters, dot + 1) != std::string::npos) {
        return false;
    }
    pid = std::stol(middle.substr(0, dot));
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

[[noreturn]] void Refuse(const std::string& path, int error, const std::string& why)
{
    throw CFileException(path, error, "Cannot write \"" + path + "\": " + why);
}

// Where a save of `path` puts its bytes. `path` itself when nothing is there or a regular file
// is; through a symbolic link, or a chain of them, the regular file at its end, when every link
// and that file belong to this process's user, so the file is replaced in its own folder and
// the link stays. Everything else is refused and left as it is: a folder, a device, a FIFO, a
// socket, a link that leads nowhere or to something that is not a regular file, a link or a
// linked file of another user. `st` receives the status of an existing target.
std::string SaveTarget(const std::string& path, struct stat& st, bool& exists)
{
    exists = false;
    std::string current = path;
    for (int hop = 0;; ++hop) {
        if (::lstat(current.c_str(), &st) != 0) {
            const int error = errno;
            if (hop == 0 && error == ENOENT) {
                return current;
            }
            if (error == ENOENT) {
                Refuse(path, ENOENT,
                       "it is a symbolic link to \"" + current + "\", which does not exist.");
            }
            ThrowFileError(path, "write", error);
        }
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != ::geteuid()) {
                Refuse(path, EPERM,
                       "the symbolic link \"" + current + "\" belongs to another user.");
            }
            if (hop == 40) {
                ThrowFileError(path, "write", ELOOP);
            }
            std::string link(4096, '\0');
            const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
            if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
                ThrowFileError(path, "write", n < 0 ? errno : ENAMETOOLONG);
            }
            link.resize(static_cast<std::size_t>(n));
            current = link.front() == '/' ? link : FolderOf(current) + "/" + link;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            ThrowFileError(path, "write", EISDIR);
        }
        if (!S_ISREG(st.st_mode)) {
            Refuse(path, EINVAL,
                   (hop == 0 ? std::string("it") : "the file it links to, \"" + current + "\",") +
                       " is not a regular file (a device, a FIFO or a socket); nothing was "
                       "written.");
        }
        if (hop > 0 && st.st_uid != ::geteuid()) {
            Refuse(path, EPERM,
                   "it is a symbolic link to \"" + current + "\", which belongs to another user.");
        }
        exists = true;
        return current;
    }
}

// Ten letters or digits from the system's random source: a name beside the target that no one
// can guess in advance and so plant.
std::string RandomTag()
{
    unsigned char random[10] = {};
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof random) {
        // No random source: the clock and a count still differ from one attempt to the next.
        static std::atomic<unsigned> count{0};
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) * 2654435761u ^
                                 static_cast<unsigned long long>(now.tv_sec) ^
                                 (static_cast<unsigned long long>(count.fetch_add(1)) << 40);
        for (std::size_t i = got; i < sizeof random; ++i, mix /= 62) {
            random[i] = static_cast<unsigned char>(mix % 62);
        }
    }
    std::string tag;
    for (unsigned char byte : random) {
        tag += kTagLetters[byte % 62];
    }
    return tag;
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

StagedFile::StagedFile(const std::string& path, std::span<const std::uint8_t> bytes, int fileMode)
    : m_path(path)
{
    struct stat st {};
    bool exists = false;
    m_target = SaveTarget(path, st, exists);
    RemoveStaleTemporaries(m_target);

    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        m_temp = m_target + "." + std::to_string(static_cast<long>(::getpid())) + "." +
                 RandomTag() + ".tmp";
        raw = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST) {
            m_temp.clear();
            ThrowFileError(path, "create a file beside", errno);
        }
    }
    if (raw < 0) {
        m_temp.clear();
        ThrowFileError(path, "create a file beside", EEXIST);
    }
    FileDescriptor fd(raw);
    auto fail = [&](const char* what, int error) {
        fd.Close();
        ::unlink(m_temp.c_str());
        m_temp.clear();
        ThrowFileError(path, what, error);
    };

    const int mode = fileMode >= 0 ? fileMode : exists ? static_cast<int>(st.st_mode & 07777) : -1;
    if (mode >= 0 && ::fchmod(fd.Get(), static_cast<mode_t>(mode)) != 0) {
        fail("keep the permissions of", errno);
    }
    std::size_t done = 0;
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
    if (::fsync(fd.Get()) != 0) {
        fail("write", errno);
    }
    if (const int error = fd.Close(); error != 0) {
        fail("write", error);
    }
}

StagedFile::~StagedFile()
{
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
    }
}

void StagedFile::Commit()
{
    if (m_temp.empty()) {
        return;
    }
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        const int error = errno;
        ::unlink(m_temp.c_str());
        m_temp.clear();
        ThrowFileError(m_path, "replace", error);
    }
    m_temp.clear();
    // Make the rename itself durable; a folder that cannot be synced does not undo the save.
    FileDescriptor folder(::open(FolderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) {
        ::fsync(folder.Get());
    }
}

void WriteWholeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                              int fileMode)
{
    StagedFile(path, bytes, fileMode).Commit();
}

void WriteWholeFileAtomically(const std::string& path, std::string_view bytes, int fileMode)
{
    WriteWholeFileAtomically(path,
                             std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                             fileMode);
}

} // namespace zel
