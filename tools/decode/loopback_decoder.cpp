/*
 * Creates decoders that are fed by the encoder of an output stream, and keeps them in a global
 * list until they are freed together. An argument such as "0:1" is split into file and stream
 * index, checked against the outputs through the LoopbackOutputs callbacks, and turned into a
 * decoder connected to that stream's encoder in the scheduler. The codec is not opened here: a
 * forced decoder and its options are only stored in the Decoder. Output files must exist before
 * the hook runs, since the argument refers to them by index.
 */
#include "tools/decode/loopback_decoder.h"

#include "tools/encode/encoder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "codec/codec.h"
#include "tools/decode/decoder.h"
#include "tools/cli/grow_array.h"
#include "tools/cli/option_routing.h"
#include "tools/output/output_file.h"
#include "tools/output/output_file_internal.h"
#include "tools/options/zembra_opt.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"

Decoder **loopback_decoders = nullptr;
int nb_loopback_decoders = 0;

namespace {

// One decimal index at *p; -1 when there is none. Values past the int range stay out of range.
int read_index(const char **p)
{
    char *end;
    // Cleared because strtoll sets errno only on failure. "5000000000" fits long long but not int
    // and becomes INT_MAX, which the range checks in find_stream refuse.
    errno = 0;
    long long v = strtoll(*p, &end, 10);
    if (end == *p)
        return -1;
    *p = end;
    if (errno || v > INT_MAX)
        return INT_MAX;
    return v < INT_MIN ? INT_MIN : int(v);
}

struct LoopbackSpec {
    int file;
    int stream;
    bool complete; // nothing followed the stream index
};

// "0:1" gives file 0, stream 1, complete; "0" stops with stream -1; "0:1x" gives stream 1 but is
// not complete. find_stream refuses the last two.
LoopbackSpec parse_spec(const char *arg)
{
    const char *p = arg;
    LoopbackSpec s = {read_index(&p), -1, false};
    if (s.file < 0 || !*p)
        return s;
    p++; // the separator
    s.stream = read_index(&p);
    s.complete = s.stream >= 0 && !*p;
    return s;
}

int find_stream(const LoopbackOutputs *outs, const char *arg, LoopbackStream *st)
{
    const LoopbackSpec s = parse_spec(arg);
    // The file index is checked before nb_streams is called, because nb_streams uses it directly
    // to index output_files.
    if (s.file < 0 || s.file >= outs->nb_files(outs->opaque)) {
        log_message(nullptr, LOG_ERROR, "Invalid output file index '%d' in %s\n", s.file, arg);
        return -EINVAL;
    }
    if (!s.complete || s.stream >= outs->nb_streams(outs->opaque, s.file)) {
        log_message(nullptr, LOG_ERROR, "Invalid output stream index '%d' in %s\n", s.stream, arg);
        return -EINVAL;
    }
    if (int ret = outs->stream(outs->opaque, s.file, s.stream, st); ret < 0)
        return ret;
    if (st->enc_index < 0) {
        log_message(nullptr, LOG_ERROR, "Output stream %s has no encoder\n", arg);
        return -EINVAL;
    }
    return 0;
}

// The decoder forced with "-c" for this stream, and the codec options meant for it.
int apply_group_options(Decoder *dp, const FileOptions *o, const LoopbackStream *st)
{
    const char *name = nullptr;
    stream_option_string(dp, &o->codec_names, st->container, st->stream, &name);
    if (name) {
        dp->standalone_codec = find_decoder_by_name(name);
        if (!dp->standalone_codec) {
            log_message(dp, LOG_ERROR, "No such decoder: %s\n", name);
            return ERR_DECODER_NOT_FOUND;
        }
    }
    const Codec *c = dp->standalone_codec;
    return codec_options_for_stream(o->g ? o->g->codec_opts : nullptr, st->container, false,
                                    st->stream, c != nullptr, c ? c->priv_class : nullptr,
                                    &dp->standalone_opts, nullptr);
}

// --- the outputs as loopback decoders see them ---

struct OutputStreamsView {
    // Built for the stream asked for last; lives until the next request.
    zm::detail::ContainerSpecView *view = nullptr;
};

int nb_files(void *)
{
    return nb_output_files;
}

int nb_streams(void *, int file)
{
    return output_files[file]->nb_streams;
}

int output_stream(void *opaque, int file, int index, LoopbackStream *out)
{
    auto *v = static_cast<OutputStreamsView *>(opaque);
    const OutputFile *of = output_files[file];
    // Container and stream pointers from an earlier request die with the old view. If the new
    // allocation fails, the pointer is null and the hook's final delete does nothing.
    delete v->view;
    v->view = new (std::nothrow) zm::detail::ContainerSpecView(of->ctx);
    if (!v->view)
        return -ENOMEM;
    OutputStream *ost = of->streams[index];
    out->type = ost->type;
    out->enc_index = ost->enc ? int(ost->enc->sch_idx) : -1;
    out->attach_params = ost->enc ? &ost->enc->attach_par : nullptr;
    out->container = &v->view->container;
    out->stream = v->view->stream(index);
    return 0;
}

} // namespace

int dec_create_loopback(const LoopbackOutputs *outputs, const FileOptions *o, const char *arg,
                        Scheduler *sch)
{
    LoopbackStream st{};
    int ret = find_stream(outputs, arg, &st);
    if (ret < 0)
        return ret;
    // Room is made before the decoder exists, so once it is registered nothing can fail before it
    // is listed.
    if ((ret = grow_array(&loopback_decoders, nb_loopback_decoders)) < 0)
        return ret;
    char name[32];
    // The same count becomes dp->index below, so the first decoder is "dec0" and dec_filter_add
    // produces the same name.
    snprintf(name, sizeof name, "dec%d", nb_loopback_decoders);
    DecoderOptions d{};
    d.name = name;
    Decoder *dp;
    if ((ret = dec_alloc(&dp, st.type, &d, sch)) < 0)
        return ret;
    if ((ret = dec_register(dp)) < 0) {
        dec_free(&dp);
        return ret;
    }
    // Listed at once: the scheduler holds the decoder from here on.
    dp->index = nb_loopback_decoders;
    loopback_decoders[nb_loopback_decoders++] = dp;
    // Errors from here on leave the decoder in the list for loopback_decoders_free; freeing it
    // here as well would release it twice.
    if (sch && (ret = scheduler_connect(sch, sch_enc(unsigned(st.enc_index)),
                                        sch_dec_in(unsigned(dp->sch_idx)))) < 0)
        return ret;
    if (st.attach_params)
        *st.attach_params = 1;
    // Needs the container and stream in `st`, which the hook's view keeps alive until this
    // returns.
    return apply_group_options(dp, o, &st);
}

void loopback_decoders_free()
{
    for (int i = 0; i < nb_loopback_decoders; i++)
        dec_free(&loopback_decoders[i]);
    // The list pointer becomes null and the count zero, so a later creation starts again at
    // "dec0".
    mem_freep(&loopback_decoders);
    nb_loopback_decoders = 0;
}

int loopback_decoder_hook(void *, Scheduler *sch, FileOptions *o, const char *arg)
{
    OutputStreamsView view;
    const LoopbackOutputs outputs = {&view, nb_files, nb_streams, output_stream};
    int ret = dec_create_loopback(&outputs, o, arg, sch);
    delete view.view;
    return ret;
}
