/*
 * Builds a filter graph from its text in a fixed order: parse into a segment, create the filters,
 * attach the filter device, set the options, then apply the segment, which yields the open pads.
 * The options are set here one at a time because a key such as "/name" stands for the contents of
 * a file, which must be read first. The first negative result skips the remaining steps, and the
 * segment is freed on either path.
 */
#include "tools/filter/graph_description.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "filter/filter.h"
#include "filter/graph_parser.h"
#include "tools/cli/cmdutils.h"
#include "tools/filter/hw_filters.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"

namespace {

// The whole file for a binary option; *data is the caller's to free.
int read_binary(void *logctx, const char *path, uint8_t **data, int *size)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        // errno is saved before logging, since calls made while printing the message may change
        // it.
        const int err = -errno;
        log_message(logctx, LOG_ERROR, "Cannot open file '%s': %s\n", path,
                    zm::err_str(err).text);
        return err;
    }
    struct stat st;
    // Sizes above INT_MAX are refused because the length is handed back as an int.
    if (fstat(fileno(f), &st) < 0 || st.st_size < 0 || st.st_size > INT_MAX) {
        log_message(logctx, LOG_ERROR, "Cannot obtain size of file %s\n", path);
        fclose(f);
        return -EIO;
    }
    // An empty file still gets a one-byte block, so a null pointer can only mean that memory ran
    // out; its size is reported as 0.
    const size_t len = size_t(st.st_size);
    *data = static_cast<uint8_t *>(mem_alloc(len ? len : 1));
    int ret = *data ? 0 : -ENOMEM;
    if (ret == 0 && fread(*data, 1, len, f) != len) {
        log_message(logctx, LOG_ERROR, "Error reading file %s\n", path);
        ret = -EIO;
    }
    fclose(f);
    if (ret < 0)
        mem_freep(data);
    else
        *size = int(len);
    return ret;
}

// Sets option `o` of `f` from the file at `path`; *loaded tells whether the file was read.
int set_from_file(void *logctx, FilterContext *f, const Option *o, const char *path, bool *loaded)
{
    if (o->type == OPT_TYPE_BINARY) {
        uint8_t *data = nullptr;
        int size = 0;
        int ret = read_binary(logctx, path, &data, &size);
        // `loaded` separates a file that could not be read from a value that the option refused;
        // apply_option words its message by it.
        if ((*loaded = ret >= 0)) {
            ret = opt_set_bin(f, o->name, data, size, SEARCH_CHILDREN);
            mem_free(data);
        }
        return ret;
    }
    char *text = read_file_argument(path);
    if (!(*loaded = text != nullptr))
        return -EIO;
    int ret = opt_set(f, o->name, text, SEARCH_CHILDREN);
    mem_free(text);
    return ret;
}

// Sets option `key` of `f`; "/name" reads the value of option "name" from the file `value` names.
int apply_option(void *logctx, FilterContext *f, const char *key, const char *value)
{
    int ret = opt_set(f, key, value, SEARCH_CHILDREN);
    if (ret >= 0)
        return 0;
    const Option *o = nullptr;
    // The key is tried as written first, so the slash matters only when no option bears the full
    // name. With key "/text" and value "a.txt", the option looked up is "text" and its value is
    // what a.txt contains.
    if (ret == ERR_OPTION_NOT_FOUND && key[0] == '/')
        o = opt_find(f, key + 1, nullptr, 0, SEARCH_CHILDREN);
    if (o) {
        key++;
        bool loaded = false;
        ret = set_from_file(logctx, f, o, value, &loaded);
        if (!loaded) {
            log_message(logctx, LOG_ERROR, "Error loading value for option '%s' from file '%s'\n",
                        key, value);
            return -EIO;
        }
        if (ret >= 0)
            return 0;
    }
    log_message(logctx, LOG_ERROR, "Error applying option '%s' to filter '%s': %s\n", key,
                f->filter->name, zm::err_str(ret).text);
    return ret;
}

int apply_options(void *logctx, GraphSegment *seg)
{
    for (unsigned i = 0; i < seg->nb_chains; i++)
        for (unsigned j = 0; j < seg->chains[i]->nb_filters; j++) {
            ParsedFilter *p = seg->chains[i]->filters[j];
            if (!p->filter)
                continue;
            const DictionaryEntry *e = nullptr;
            while ((e = dict_iterate(p->opts, e))) {
                int ret = apply_option(logctx, p->filter, e->key, e->value);
                if (ret < 0)
                    return ret;
            }
            // Emptying the dictionary keeps options that are already set, and "/name" keys in
            // particular, out of the segment that graph_segment_apply receives next.
            dict_free(&p->opts);
        }
    return 0;
}

} // namespace

int fg_parse_description(void *logctx, FilterGraphContext *graph, const char *desc,
                         OpenPad **inputs, OpenPad **outputs)
{
    *inputs = *outputs = nullptr;
    GraphSegment *seg = nullptr;
    int ret = graph_segment_parse(graph, desc, 0, &seg);
    if (ret >= 0 && (ret = graph_segment_create_filters(seg, 0)) < 0)
        log_message(logctx, LOG_ERROR, "Error creating filters\n");
    if (ret >= 0)
        ret = fg_attach_filter_device(seg);
    if (ret >= 0)
        ret = apply_options(logctx, seg);
    if (ret >= 0)
        ret = graph_segment_apply(seg, 0, inputs, outputs);
    graph_segment_free(&seg);
    if (ret < 0) {
        // Both lists were nulled on entry, so this cleanup holds for a failure at any step, even
        // one before a pad existed.
        openpad_free(inputs);
        openpad_free(outputs);
    }
    return ret;
}
