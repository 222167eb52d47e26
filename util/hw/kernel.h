// The platform seam: the only place that opens device nodes, issues ioctls, maps device memory,
// polls, makes eventfds and calls libdrm. The system implementation is the default; tests
// install emulated devices with kernel_set_interface.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct DrmVersionInfo {
    int major;
    int minor;
    int patchlevel;
    char name[64];
};

// Each operation behaves like the system call it stands for: -1 with errno set on failure.
struct KernelInterface {
    int (*open)(const char *path, int flags, mode_t mode);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void *arg);
    void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
    int (*munmap)(void *addr, size_t length);
    int (*poll)(struct pollfd *fds, nfds_t nfds, int timeout_ms);
    int (*eventfd)(unsigned initval, int flags);
    // libdrm's version query; fills `out` and returns 0.
    int (*drm_get_version)(int fd, DrmVersionInfo *out);
};

// The real system.
extern const KernelInterface kernel_system_interface;

const KernelInterface &kernel_interface();
// Installs `iface` (null restores the system); returns the one it replaces. Not thread-safe:
// tests switch before any device is opened.
const KernelInterface *kernel_set_interface(const KernelInterface *iface);

// Wrappers in this system's convention: 0 or a positive value, or a negated errno value.
// Interrupted calls are retried.
int kernel_open(const char *path, int flags);
int kernel_close(int fd);
int kernel_ioctl(int fd, unsigned long request, void *arg);
// Maps `length` bytes; returns 0 and the address in *addr, or a negated errno value.
int kernel_mmap(void **addr, size_t length, int prot, int flags, int fd, off_t offset);
int kernel_munmap(void *addr, size_t length);
int kernel_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms);
int kernel_eventfd(unsigned initval, int flags);
int kernel_drm_get_version(int fd, DrmVersionInfo *out);

// ---- Device-node listing ----
// Probing scans a device folder (for V4L2 nodes, "/dev") by name. Kept apart from
// KernelInterface so that emulated devices can present their own nodes.
struct KernelDirInterface {
    // Calls `visit` with each entry name of `dir` (without "." and ".."); 0 or -1 with errno.
    int (*list)(const char *dir, void (*visit)(void *opaque, const char *name), void *opaque);
};

extern const KernelDirInterface kernel_system_dir_interface;
// Installs `iface` (null restores the system); returns the one it replaces.
const KernelDirInterface *kernel_set_dir_interface(const KernelDirInterface *iface);
// 0 or a negated errno value.
int kernel_list_dir(const char *dir, void (*visit)(void *opaque, const char *name), void *opaque);
