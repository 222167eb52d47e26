// Option values over hostile text: "key=value:..." lists set on a codec context with a decoder's
// private options, on a container context and on the option tests' context, which has an option
// of every type (dictionaries, rates, colours, 64-bit unsigned, arrays, ...), then written back
// out and read again.
#include <cstdint>
#include <string>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "format/format_context.h"
#include "fuzz/fuzz_input.h"
#include "util/mem.h"
#include "util/opt/opt.h"

// The option tests' context, built into this target.
#include "tests/util/opt/opt_test_context.cpp"

namespace {

void set_and_round_trip(void *obj, const char *text)
{
    set_options_string(obj, text, "=", ":");
    char *out = nullptr;
    if (opt_serialize(obj, 0, OPT_SERIALIZE_SKIP_DEFAULTS | OPT_SERIALIZE_SEARCH_CHILDREN, &out,
                      '=', ':') >= 0 &&
        out)
        set_options_string(obj, out, "=", ":");
    mem_free(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text = zm::fuzz::FuzzInput{data, size}.rest_text();
    // Numeric values may be expressions.
    if (zm::fuzz::runs_long(text))
        return 0;
    if (CodecContext *ctx = codec_context_alloc(find_decoder_by_name("rawvideo"))) {
        set_and_round_trip(ctx, text.c_str());
        codec_context_free(&ctx);
    }
    if (FormatContext *s = format_alloc_context()) {
        set_and_round_trip(s, text.c_str());
        format_free_context(s);
    }
    opt_test::Fixture every_type;
    set_and_round_trip(every_type.obj(), text.c_str());
    return 0;
}
