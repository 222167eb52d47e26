// Options the tool does not define go to the option tables of the codec, container, scaler and
// resampler layers, found through their context classes (and, for codecs and containers, the
// child classes their registries list).
#pragma once

#include "tools/cli/stream_specifier.h"
#include "util/class.h"
#include "util/dict.h"

struct RoutingClasses {
    const Class *codec;
    const Class *format;
    const Class *scaler;
    const Class *resampler;
};

// Installs the classes routing searches; null entries (the default) know no options.
void set_routing_classes(const RoutingClasses *classes);
const RoutingClasses *routing_classes();

// The entry named `name` (not a constant) of `cls` carrying all of `opt_flags`; with
// `children`, child classes are searched too. Null when none.
const Option *find_class_option(const Class *cls, const char *name, int opt_flags,
                                  bool children);

// The codec options of `opts` that apply to stream `st` of container `s` (an output when
// `is_output`): entries whose ":spec" does not select the stream are skipped, and "v"/"a"/"s"
// prefixed names lose their prefix. `codec_class` is the codec's private class; without a codec
// (`has_codec` false) every entry is taken. Taken entries are recorded in *used when given.
int codec_options_for_stream(const Dictionary *opts, const StreamSpecContainer *s, bool is_output,
                             const StreamSpecStream *st, bool has_codec, const Class *codec_class,
                             Dictionary **dst, Dictionary **used);

// One option set per stream of input `s`: the entries of `opts` that apply to it, as for a
// stream without a codec. Returns an array of s->nb_streams sets (release with
// stream_info_options_free), or null when memory runs out or a specifier is invalid.
Dictionary **stream_info_options(const StreamSpecContainer *s, const Dictionary *opts);
void stream_info_options_free(Dictionary ***sets, int nb_streams);
