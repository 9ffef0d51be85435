/*
 * Takes a new network namespace, directly or by way of a user namespace, then raises loopback in
 * it and remembers the outcome for the life of the process. The first call belongs before any
 * other thread starts, because unshare() moves only the calling thread to the new network.
 */
#include "NetworkSandbox.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace olvane::test {

namespace {

bool writeFile(const char *path, const std::string &text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel wants an id map in a single write, so a short write counts as failure.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

std::string errorText(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Root may take a new network namespace directly; anyone else needs a user
// namespace first, which the kernel grants only to a single-threaded process.
bool unshareNetwork(std::string &why) {
    if (::unshare(CLONE_NEWNET) == 0)
        return true;
    // Read before unshare(): in the new user namespace the ids are unmapped until the maps are
    // written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        why = errorText("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
        return false;
    }
    // Without privileges gid_map can be written only after setgroups is denied. For uid 1000 the
    // line "0 1000 1" makes that one user root inside.
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        why = errorText("writing the user namespace's id maps");
        return false;
    }
    return true;
}

bool bringLoopbackUp(std::string &why) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = errorText("socket");
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        // The flags were read first so that IFF_UP is added to those already set.
        request.ifr_flags |= IFF_UP;
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!ok)
        why = errorText("bringing loopback up");
    ::close(fd);
    return ok;
}

} // namespace

bool enterNetworkSandbox(std::string &why) {
    static std::once_flag once;
    static bool entered = false;
    static std::string failure;
    // Loopback is tried only after the namespace was made; on success `failure` stays empty.
    std::call_once(once, [] { entered = unshareNetwork(failure) && bringLoopbackUp(failure); });
    why = failure;
    return entered;
}

} // namespace olvane::test
