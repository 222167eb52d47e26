#include "util/hw/kernel.h"

#include "util/hw/kernel_drm_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xf86drm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int system_open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int system_close(int fd) { return ::close(fd); }
int system_ioctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }
int system_munmap(void *addr, size_t length) { return ::munmap(addr, length); }
int system_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) { return ::poll(fds, nfds, timeout_ms); }
int system_eventfd(unsigned initval, int flags) { return ::eventfd(initval, flags); }

int system_drm_get_version(int fd, DrmVersionInfo *out)
{
    drmVersionPtr version = drmGetVersion(fd);
    if (!version) {
        if (!errno)
            errno = EINVAL;
        return -1;
    }
    out->major = version->version_major;
    out->minor = version->version_minor;
    out->patchlevel = version->version_patchlevel;
    snprintf(out->name, sizeof out->name, "%.*s", version->name_len, version->name ? version->name : "");
    drmFreeVersion(version);
    return 0;
}

const KernelInterface *g_interface = &kernel_system_interface;

int negated_errno() { return errno ? -errno : -EIO; }

} // namespace

const KernelInterface kernel_system_interface = {
    system_open, system_close, system_ioctl, ::mmap, system_munmap, system_poll, system_eventfd,
    system_drm_get_version,
    // DRM/KMS modesetting
    zm::detail::system_drm_open, zm::detail::system_drm_set_client_cap,
    zm::detail::system_drm_get_resources,
    zm::detail::system_drm_get_connector, zm::detail::system_drm_get_encoder,
    zm::detail::system_drm_get_crtc, zm::detail::system_drm_get_plane_resources,
    zm::detail::system_drm_get_plane, zm::detail::system_drm_get_properties,
    zm::detail::system_drm_set_property, zm::detail::system_drm_wait_vblank,
    zm::detail::system_drm_prime_fd_to_handle, zm::detail::system_drm_prime_handle_to_fd,
    zm::detail::system_drm_close_handle, zm::detail::system_drm_add_fb2,
    zm::detail::system_drm_rm_fb, zm::detail::system_drm_set_plane,
    zm::detail::system_drm_create_dumb,
};

const KernelInterface &kernel_interface() { return *g_interface; }

const KernelInterface *kernel_set_interface(const KernelInterface *iface)
{
    const KernelInterface *previous = g_interface;
    g_interface = iface ? iface : &kernel_system_interface;
    return previous;
}

int kernel_open(const char *path, int flags)
{
    int fd;
    do {
        fd = g_interface->open(path, flags | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? negated_errno() : fd;
}

int kernel_close(int fd) { return g_interface->close(fd) < 0 ? negated_errno() : 0; }

int kernel_ioctl(int fd, unsigned long request, void *arg)
{
    int ret;
    do {
        ret = g_interface->ioctl(fd, request, arg);
    } while (ret < 0 && errno == EINTR);
    return ret < 0 ? negated_errno() : ret;
}

int kernel_mmap(void **addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    void *mapped = g_interface->mmap(nullptr, length, prot, flags, fd, offset);
    if (mapped == MAP_FAILED)
        return negated_errno();
    *addr = mapped;
    return 0;
}

int kernel_munmap(void *addr, size_t length)
{
    return g_interface->munmap(addr, length) < 0 ? negated_errno() : 0;
}

int kernel_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms)
{
    int ret = g_interface->poll(fds, nfds, timeout_ms);
    return ret < 0 ? negated_errno() : ret;
}

int kernel_eventfd(unsigned initval, int flags)
{
    int fd = g_interface->eventfd(initval, flags | EFD_CLOEXEC);
    return fd < 0 ? negated_errno() : fd;
}

int kernel_drm_get_version(int fd, DrmVersionInfo *out)
{
    errno = 0;
    return g_interface->drm_get_version(fd, out) < 0 ? negated_errno() : 0;
}

int kernel_file_identity(int fd, KernelFileId *out)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return negated_errno();
    *out = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return 0;
}

// ---- Device-node listing ----

namespace {

int system_list_dir(const char *dir, void (*visit)(void *opaque, const char *name), void *opaque)
{
    DIR *handle = ::opendir(dir);
    if (!handle)
        return -1;
    while (const struct dirent *entry = ::readdir(handle)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        visit(opaque, entry->d_name);
    }
    ::closedir(handle);
    return 0;
}

const KernelDirInterface *g_dir_interface = &kernel_system_dir_interface;

} // namespace

const KernelDirInterface kernel_system_dir_interface = {system_list_dir};

const KernelDirInterface *kernel_set_dir_interface(const KernelDirInterface *iface)
{
    const KernelDirInterface *previous = g_dir_interface;
    g_dir_interface = iface ? iface : &kernel_system_dir_interface;
    return previous;
}

int kernel_list_dir(const char *dir, void (*visit)(void *opaque, const char *name), void *opaque)
{
    errno = 0;
    return g_dir_interface->list(dir, visit, opaque) < 0 ? negated_errno() : 0;
}
