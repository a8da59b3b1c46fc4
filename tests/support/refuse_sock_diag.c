// Preloaded into a program, takes its socket diagnostics away as a sandbox or a kernel without
// them does. REFUSE_SOCK_DIAG says how:
//   eacces, eafnosupport  socket(AF_NETLINK, ..., NETLINK_SOCK_DIAG) fails with that error;
//   inet6-error           the kernel answers the query for AF_INET6 with an error, as one
//                         without that family's handler does (the query asks for a family
//                         no kernel has);
//   no-inet6              as a kernel without IPv6: AF_INET6 sockets fail with EAFNOSUPPORT,
//                         the diagnostics answer for AF_INET6 with an error and
//                         /proc/net/tcp6 does not exist;
//   blind                 as eacces, and /proc/net/tcp and /proc/net/tcp6 cannot be opened.
// It takes itself out of the environment, so the programs this one starts run plain.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>

enum mode { plain, refuse_eacces, refuse_eafnosupport, inet6_error, no_inet6, blind };

static enum mode mode = plain;

// The next definition of `name`, looked up at the first call: libraries that are set up
// before this one may call in already.
static void* next(void** slot, const char* name) {
    void* found = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (found == NULL) {
        found = dlsym(RTLD_NEXT, name);
        __atomic_store_n(slot, found, __ATOMIC_RELEASE);
    }
    return found;
}

static void* real_socket;
static void* real_sendto;
static void* real_open;
static void* real_open64;

__attribute__((constructor)) static void refuse_sock_diag_init(void) {
    const char* name = getenv("REFUSE_SOCK_DIAG");
    if (name == NULL) {
        mode = plain;
    } else if (strcmp(name, "eacces") == 0) {
        mode = refuse_eacces;
    } else if (strcmp(name, "eafnosupport") == 0) {
        mode = refuse_eafnosupport;
    } else if (strcmp(name, "inet6-error") == 0) {
        mode = inet6_error;
    } else if (strcmp(name, "no-inet6") == 0) {
        mode = no_inet6;
    } else if (strcmp(name, "blind") == 0) {
        mode = blind;
    }
    unsetenv("LD_PRELOAD");
    unsetenv("REFUSE_SOCK_DIAG");
}

// Which descriptors are diagnostics sockets: netlink sockets come only from socket(), and
// the kernel does not say a netlink socket's protocol back.
enum { tracked_fds = 4096 };
static char sock_diag_fds[tracked_fds];

int socket(int domain, int type, int protocol) {
    const int diag = domain == AF_NETLINK && protocol == NETLINK_SOCK_DIAG;
    if (diag && (mode == refuse_eacces || mode == blind)) {
        errno = EACCES;
        return -1;
    }
    if ((diag && mode == refuse_eafnosupport) || (domain == AF_INET6 && mode == no_inet6)) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    const int fd = ((int (*)(int, int, int))next(&real_socket, "socket"))(domain, type, protocol);
    if (fd >= 0 && fd < tracked_fds) __atomic_store_n(&sock_diag_fds[fd], diag, __ATOMIC_RELEASE);
    return fd;
}

static int is_sock_diag(int fd) {
    int domain = 0;
    socklen_t size = sizeof domain;
    return fd >= 0 && fd < tracked_fds && __atomic_load_n(&sock_diag_fds[fd], __ATOMIC_ACQUIRE) &&
           getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_NETLINK;
}

struct diag_query {
    struct nlmsghdr header;
    struct inet_diag_req_v2 request;
};

static ssize_t send_next(int fd, const void* buffer, size_t size, int flags,
                         const struct sockaddr* to, socklen_t to_size) {
    typedef ssize_t (*sendto_call)(int, const void*, size_t, int, const struct sockaddr*,
                                   socklen_t);
    return ((sendto_call)next(&real_sendto, "sendto"))(fd, buffer, size, flags, to, to_size);
}

ssize_t sendto(int fd, const void* buffer, size_t size, int flags, const struct sockaddr* to,
               socklen_t to_size) {
    if ((mode == inet6_error || mode == no_inet6) && size == sizeof(struct diag_query) &&
        is_sock_diag(fd)) {
        struct diag_query query;
        memcpy(&query, buffer, sizeof query);
        if (query.header.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            query.request.sdiag_family == AF_INET6) {
            query.request.sdiag_family = 255;
            buffer = &query;
            return send_next(fd, buffer, size, flags, to, to_size);
        }
    }
    return send_next(fd, buffer, size, flags, to, to_size);
}

// The error that opening `path` fails with, or 0.
static int hidden(const char* path) {
    if (mode == no_inet6 && strcmp(path, "/proc/net/tcp6") == 0) return ENOENT;
    if (mode == blind &&
        (strcmp(path, "/proc/net/tcp") == 0 || strcmp(path, "/proc/net/tcp6") == 0)) {
        return EACCES;
    }
    return 0;
}

static mode_t mode_argument(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(args, mode_t) : 0;
}

// The call of `name`, unless the path is one this library hides.
static int open_unless_hidden(void** slot, const char* name, const char* path, int flags,
                              mode_t create_mode) {
    const int error = hidden(path);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return ((int (*)(const char*, int, ...))next(slot, name))(path, flags, create_mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t create_mode = mode_argument(flags, args);
    va_end(args);
    return open_unless_hidden(&real_open, "open", path, flags, create_mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t create_mode = mode_argument(flags, args);
    va_end(args);
    return open_unless_hidden(&real_open64, "open64", path, flags, create_mode);
}
