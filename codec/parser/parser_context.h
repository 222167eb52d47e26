// What a parser found that the codec context still lacks, filled in after each parse. Written
// against the context's field names, so any type with those fields can be checked with it.
#pragma once

#include "codec/codec_desc.h"
#include "codec/parser/parser.h"
#include "util/media_type.h"

namespace zm::detail {

template <class Context> void parser_fill_context(const ParserState *s, Context *ctx)
{
    if (ctx->codec_type != MEDIA_TYPE_VIDEO)
        return;
    if (s->field_order && !ctx->field_order)
        ctx->field_order = s->field_order;
    if (s->coded_width > 0 && ctx->coded_width < 1)
        ctx->coded_width = s->coded_width;
    if (s->coded_height > 0 && ctx->coded_height < 1)
        ctx->coded_height = s->coded_height;
    if (s->width > 0 && ctx->width < 1)
        ctx->width = s->width;
    if (s->height > 0 && ctx->height < 1)
        ctx->height = s->height;
    // An enhancement layer's parser learns the format of the picture it enhances.
    const CodecDescriptor *d = codec_descriptor_get(ctx->codec_id);
    if (d && (d->props & CODEC_PROP_ENHANCEMENT) && s->format >= 0 && ctx->pix_fmt < 0)
        ctx->pix_fmt = s->format;
}

} // namespace zm::detail
