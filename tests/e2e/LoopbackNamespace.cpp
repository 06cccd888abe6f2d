/*
 * Moves the calling process into a new network namespace, then runs the ip tool as a child, which
 * inherits that namespace, to configure loopback. The first failing step ends the work with its
 * reason in why, and earlier steps stay in effect.
 */
#include "tests/e2e/LoopbackNamespace.h"

#include "tests/e2e/Processes.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <unistd.h>

namespace zel::test {

namespace {

bool WriteProcFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    // Flushing here makes a refused write show in the result; a failed open also gives false.
    return static_cast<bool>(out.flush());
}

bool RunIp(const std::vector<std::string>& args, std::string& why)
{
    std::vector<std::string> all{"ip"};
    for (const char* dir : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (access(dir, X_OK) == 0) {
            all[0] = dir;
            break;
        }
    }
    all.insert(all.end(), args.begin(), args.end());
    const RunResult r = RunToEnd(all, 10000);
    if (r.code != 0) {
        why = "ip failed: " + r.err;
        return false;
    }
    return true;
}

} // namespace

bool EnterLoopbackNamespace(const std::vector<std::string>& addresses, std::string& why)
{
    // Read before unshare, since afterwards an unmapped user would see the overflow ids instead.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const int flags = uid == 0 ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET;
    if (unshare(flags) != 0) {
        why = std::string("unshare: ") + std::strerror(errno);
        return false;
    }
    // Without privilege, gid_map is writable only once setgroups is denied. User 1000 writes "0
    // 1000 1", becoming root inside.
    if (uid != 0 && (!WriteProcFile("/proc/self/setgroups", "deny") ||
                     !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                     !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
        why = "the user namespace's maps could not be written";
        return false;
    }
    if (!RunIp({"link", "set", "lo", "up"}, why)) {
        return false;
    }
    for (const std::string& a : addresses) {
        if (!RunIp({"addr", "add", a + "/8", "dev", "lo"}, why)) {
            return false;
        }
    }
    return true;
}

} // namespace zel::test
