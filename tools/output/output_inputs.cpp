/*
 * Presents the opened input files to of_open as plain view records and keeps the list of finished
 * outputs. of_open_hook rebuilds the views, opens one output against them and appends it to
 * output_files; the two callbacks in OfInputs turn a stream view back into its InputStream through
 * the owner field. The views live in one function-local static, so the pointer that
 * of_inputs_from_input_files returns describes the latest rebuild.
 */
#include <deque>
#include <vector>

#include "tools/input/input_file.h"
#include "tools/input/input_stream_group.h"
#include "tools/output/output_file.h"
#include "util/error.h"
#include "util/mem.h"

OutputFile **output_files = nullptr;
int nb_output_files = 0;

namespace {

// Views of the opened inputs; rebuilt for each output because inputs may still be added
// between outputs. Earlier generations of stream views stay: the streams of earlier outputs
// point into them until the outputs are freed.
struct InputViews {
    // A deque leaves existing elements in place when it grows at the end, so pointers into earlier
    // lists survive later rebuilds.
    std::deque<std::vector<OfInputStream>> streams;
    std::deque<std::vector<OfInputGroup>> groups;
    std::vector<OfInputFile> files;
    OfInputs inputs = {};
};

InputViews &views()
{
    static InputViews v;
    return v;
}

int use_input_stream(void *, const OfInputStream *ist, SchedulerNode *src)
{
    return ist_use(static_cast<InputStream *>(ist->owner), 0, src);
}

InputStream *decodable_stream(void *, const OfInputStream *ist)
{
    return static_cast<InputStream *>(ist->owner);
}

} // namespace

const OfInputs *of_inputs_from_input_files()
{
    InputViews &v = views();
    v.files.clear();
    for (int i = 0; i < nb_input_files; i++) {
        const InputFile *f = input_files[i];
        std::vector<OfInputStream> &list = v.streams.emplace_back();
        for (int j = 0; j < f->nb_streams; j++) {
            InputStream *ist = f->streams[j];
            list.push_back({i, j, ist->st, ist->user_discard == DISCARD_ALL, {}, ist,
                            ist->par});
        }
        std::vector<OfInputGroup> &groups = v.groups.emplace_back();
        for (int j = 0; j < f->nb_stream_groups; j++) {
            const InputStreamGroup *g = f->stream_groups[j];
            groups.push_back({j, g->stg, g->graph_desc != nullptr, g->width, g->height});
        }
        // The data pointers are taken once both lists are full; a later push_back could move their
        // storage.
        v.files.push_back({i, list.data(), int(list.size()), f->ctx, f->ts_offset, groups.data(),
                           int(groups.size())});
    }
    v.inputs = {v.files.data(), int(v.files.size()), use_input_stream, nullptr, decodable_stream};
    return &v.inputs;
}

int of_open_hook(void *, Scheduler *sch, FileOptions *o, const char *url)
{
    // The array grows before the output is opened, so a finished output cannot be lost to a failed
    // allocation. If of_open fails, the count stays as it was.
    auto *grown = static_cast<OutputFile **>(
        mem_realloc_array(output_files, size_t(nb_output_files) + 1, sizeof(*output_files)));
    if (!grown)
        return -ENOMEM;
    output_files = grown;
    OutputFile *of = nullptr;
    int ret = of_open(of_inputs_from_input_files(), o, url, sch, nb_output_files, &of);
    if (ret < 0)
        return ret;
    output_files[nb_output_files++] = of;
    return 0;
}

void of_free_all()
{
    // Outputs go before the views because their streams hold pointers into them.
    for (int i = 0; i < nb_output_files; i++)
        of_free(&output_files[i]);
    mem_freep(&output_files);
    views().streams.clear();
    views().groups.clear();
    views().files.clear();
    nb_output_files = 0;
}
