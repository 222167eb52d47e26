// The system side of the media-device block of the platform seam: libudev.
#include <libudev.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "util/hw/kernel.h"

namespace {

// Visits devices synchronously. Finding none is a success with no visit.
int system_list_media(void (*visit)(void *opaque, const char *devnode), void *opaque)
{
    udev *u = udev_new();
    if (!u)
        return errno = ENOMEM, -1;
    udev_enumerate *e = udev_enumerate_new(u);
    int ret = -1;
    if (e && udev_enumerate_add_match_subsystem(e, "media") >= 0 &&
        udev_enumerate_scan_devices(e) >= 0) {
        udev_list_entry *entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
        {
            udev_device *dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
            // The device may have gone since the scan, so it is skipped rather than failing the
            // whole list.
            if (!dev)
                continue;
            // The string belongs to dev, so visit must copy it if it is needed after returning.
            if (const char *node = udev_device_get_devnode(dev))
                visit(opaque, node);
            udev_device_unref(dev);
        }
        ret = 0;
    } else if (!errno) {
        // libudev can fail without setting errno; the test relies on kernel_list_media having
        // cleared it.
        errno = ENOMEM;
    }
    if (e)
        udev_enumerate_unref(e);
    udev_unref(u);
    return ret;
}

int system_char_device_node(unsigned major, unsigned minor, char *path, size_t size)
{
    udev *u = udev_new();
    if (!u)
        return errno = ENOMEM, -1;
    udev_device *dev = udev_device_new_from_devnum(u, 'c', makedev(major, minor));
    int ret = -1;
    // Set after the lookup, so a missing device and a device without a node both report ENOENT.
    errno = ENOENT;
    if (const char *node = dev ? udev_device_get_devnode(dev) : nullptr) {
        // Strictly less, to leave room for the terminator: "/dev/media0" has 11 characters and
        // needs a size of 12.
        if (strlen(node) < size) {
            memcpy(path, node, strlen(node) + 1);
            ret = 0;
        } else {
            errno = ENAMETOOLONG;
        }
    }
    if (dev)
        udev_device_unref(dev);
    udev_unref(u);
    return ret;
}

const KernelMediaInterface *g_media = &kernel_system_media_interface;

int negated_errno() { return errno ? -errno : -EIO; }

} // namespace

const KernelMediaInterface kernel_system_media_interface = {system_list_media,
                                                            system_char_device_node};

// Returns the previous table so that a temporary replacement can be undone; null restores the
// system one.
const KernelMediaInterface *kernel_set_media_interface(const KernelMediaInterface *iface)
{
    const KernelMediaInterface *previous = g_media;
    g_media = iface ? iface : &kernel_system_media_interface;
    return previous;
}

int kernel_list_media(void (*visit)(void *opaque, const char *devnode), void *opaque)
{
    // Keeps a stale errno from being reported as this call's cause.
    errno = 0;
    return g_media->list_media(visit, opaque) < 0 ? negated_errno() : 0;
}

int kernel_char_device_node(unsigned major, unsigned minor, char *path, size_t size)
{
    errno = 0;
    return g_media->char_device_node(major, minor, path, size) < 0 ? negated_errno() : 0;
}
