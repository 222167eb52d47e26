/*
 * Keeps the process-wide list of hardware devices, creates them from option strings or by type,
 * and picks the one that filters use. Both creation functions settle a unique name first, create
 * or derive the device, and then hand name and reference to add_device, which stores them. Lookups
 * return pointers into this registry and hw_device_for_filter returns the stored reference itself,
 * so callers borrow them until hw_device_free_all. The globals have no locking of their own.
 */
#include "tools/hw_device.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/buffer/buffer.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/mem.h"

namespace {

HWDevice **g_devices = nullptr;
int g_nb_devices = 0;
HWDevice *g_filter_device = nullptr;

constexpr int kMaxGeneratedIndex = 1000;

// "type" followed by the first number 0..999 that no device has taken.
char *generate_name(int type)
{
    const char *type_name = hwdevice_get_type_name(type);
    // The names are looked up rather than counted, because a user may have chosen one of this
    // form: if "drm0" is taken, the next device becomes "drm1".
    for (int i = 0; i < kMaxGeneratedIndex; i++) {
        char name[64];
        snprintf(name, sizeof name, "%s%d", type_name, i);
        if (!hw_device_get_by_name(name))
            return mem_strdup(name);
    }
    return nullptr;
}

// Takes over `name` and `device_ref` even when it fails, so callers must not free them afterwards.
int add_device(char *name, int type, BufferRef *device_ref, HWDevice **out)
{
    auto *dev = static_cast<HWDevice *>(mem_allocz(sizeof(HWDevice)));
    auto **grown = static_cast<HWDevice **>(
        mem_realloc_array(g_devices, size_t(g_nb_devices) + 1, sizeof(HWDevice *)));
    if (!dev || !grown) {
        mem_free(dev);
        // If only the record failed to allocate, the old array may already have moved, so the
        // grown one must be kept. The count is unchanged and the spare slot stays unseen.
        if (grown)
            g_devices = grown;
        mem_free(name);
        buffer_unref(&device_ref);
        return -ENOMEM;
    }
    g_devices = grown;
    dev->name = name;
    dev->type = type;
    dev->device_ref = device_ref;
    g_devices[g_nb_devices++] = dev;
    if (out)
        *out = dev;
    return 0;
}

int invalid_spec(const char *spec, const char *reason)
{
    log_message(nullptr, LOG_ERROR, "Invalid device specification \"%s\": %s\n", spec, reason);
    return -EINVAL;
}

int creation_failed(int ret)
{
    log_message(nullptr, LOG_ERROR, "Device creation failed: %d.\n", ret);
    return ret;
}

// The creation that follows the type and name: nothing, ":device[,opts]", "@source" or ",opts".
struct Creation {
    std::string device;
    Dictionary *options = nullptr;
    HWDevice *source = nullptr;
    // Set when parsing failed; it then decides the outcome before any device is created.
    const char *reason = nullptr;
};

// Splits what follows the name. ":/dev/dri/card0,a=1" gives the device "/dev/dri/card0" and the
// options "a=1", while ":,a=1" leaves the device empty.
void parse_creation(const char *rest, Creation *c)
{
    if (*rest == '\0')
        return;
    if (*rest == '@') {
        // Everything after '@' is taken as the source's name, so this form carries no options.
        c->source = hw_device_get_by_name(rest + 1);
        if (!c->source)
            c->reason = "invalid source device name";
        return;
    }
    const char *opts = nullptr;
    if (*rest == ':') {
        const char *comma = strchr(rest + 1, ',');
        c->device.assign(rest + 1, comma ? size_t(comma - rest - 1) : strlen(rest + 1));
        opts = comma ? comma + 1 : nullptr;
    } else if (*rest == ',') {
        opts = rest + 1;
    } else {
        c->reason = "parse error";
        return;
    }
    if (opts && dict_parse_string(&c->options, opts, "=", ",", 0) < 0)
        c->reason = "failed to parse options";
}

} // namespace

int hw_device_init_from_string(const char *spec, HWDevice **out)
{
    // A comma does not end the type, so the ",opts" form is reached only after a name: in
    // "drm=a,x=1" the type is "drm", the name "a" and the rest ",x=1".
    size_t type_len = strcspn(spec, ":=@");
    std::string type_name(spec, type_len);
    int type = hwdevice_find_type_by_name(type_name.c_str());
    if (!type)
        return invalid_spec(spec, "unknown device type");

    const char *p = spec + type_len;
    char *name;
    if (*p == '=') {
        size_t name_len = strcspn(p + 1, ":@,");
        name = mem_strndup(p + 1, name_len);
        if (!name)
            return -ENOMEM;
        p += 1 + name_len;
        // Names must stay unique because hw_device_get_by_name stops at the first match.
        if (hw_device_get_by_name(name)) {
            mem_free(name);
            return invalid_spec(spec, "named device already exists");
        }
    } else {
        name = generate_name(type);
        if (!name)
            return -ENOMEM;
    }

    // From here on `name` is owned by this function, and each path must either free it or pass it
    // to add_device.
    Creation c;
    parse_creation(p, &c);
    int ret;
    BufferRef *device_ref = nullptr;
    if (c.reason) {
        ret = invalid_spec(spec, c.reason);
    } else if (c.source) {
        ret = hwdevice_ctx_create_derived(&device_ref, type, c.source->device_ref, 0);
    } else {
        // An empty device string is passed as null, the same as when no device was named.
        ret = hwdevice_ctx_create(&device_ref, type, c.device.empty() ? nullptr : c.device.c_str(),
                                  c.options, 0);
    }
    // Freed on every path, including a parse that failed after some options may have been stored.
    dict_free(&c.options);
    if (ret < 0) {
        mem_free(name);
        // A parse error was already reported by invalid_spec, so only a failed creation gets the
        // second message.
        return c.reason ? ret : creation_failed(ret);
    }
    return add_device(name, type, device_ref, out);
}

int hw_device_init_from_type(int type, const char *device, HWDevice **out)
{
    char *name = generate_name(type);
    if (!name)
        return -ENOMEM;
    BufferRef *device_ref = nullptr;
    int ret = hwdevice_ctx_create(&device_ref, type, device, nullptr, 0);
    if (ret < 0) {
        mem_free(name);
        return creation_failed(ret);
    }
    return add_device(name, type, device_ref, out);
}

HWDevice *hw_device_get_by_name(const char *name)
{
    for (int i = 0; i < g_nb_devices; i++) {
        if (strcmp(g_devices[i]->name, name) == 0)
            return g_devices[i];
    }
    return nullptr;
}

HWDevice *hw_device_get_by_type(int type)
{
    // Null means either that no device has this type or that several do; a result is given only
    // when the choice is unambiguous.
    HWDevice *found = nullptr;
    for (int i = 0; i < g_nb_devices; i++) {
        if (g_devices[i]->type != type)
            continue;
        if (found)
            return nullptr;
        found = g_devices[i];
    }
    return found;
}

int hw_device_set_filter_device(const char *name)
{
    if (g_filter_device) {
        log_message(nullptr, LOG_ERROR, "Only one filter device can be used.\n");
        return -EINVAL;
    }
    // A failed lookup leaves this null, so a later call may still set the device.
    g_filter_device = hw_device_get_by_name(name);
    if (!g_filter_device) {
        log_message(nullptr, LOG_ERROR, "Invalid filter device %s.\n", name);
        return -EINVAL;
    }
    return 0;
}

BufferRef *hw_device_for_filter()
{
    if (g_filter_device)
        return g_filter_device->device_ref;
    // Without an explicit choice the device added last is used, and a warning is logged when there
    // are others. With none at all the result is null, which callers test for.
    if (!g_nb_devices)
        return nullptr;
    HWDevice *dev = g_devices[g_nb_devices - 1];
    if (g_nb_devices > 1)
        log_message(nullptr, LOG_WARNING,
                    "There are %d hardware devices. device %s of type %s is picked for filters by "
                    "default. Set hardware device explicitly with the filter_hw_device option if "
                    "device %s is not usable for filters.\n",
                    g_nb_devices, dev->name, hwdevice_get_type_name(dev->type), dev->name);
    return dev->device_ref;
}

// The references lent out by hw_device_for_filter end here unless the borrower took its own.
// Clearing the count and the filter device leaves the registry empty and usable again.
void hw_device_free_all()
{
    for (int i = 0; i < g_nb_devices; i++) {
        mem_free(g_devices[i]->name);
        buffer_unref(&g_devices[i]->device_ref);
        mem_free(g_devices[i]);
    }
    mem_freep(&g_devices);
    g_nb_devices = 0;
    g_filter_device = nullptr;
}
