/*
 * Looks up codec records by id, by name or by iteration. The lookups share one null-terminated
 * list, the built-in one unless an override is set, and they return pointers to its records, not
 * copies. List order matters, since the first suitable match wins.
 */
#include "codec/codec.h"

#include <cstring>

#include "codec/codec_list.h"
#include "codec/registry.h"

namespace {

const Codec *const *override_list = nullptr;

const Codec *const *active_list()
{
    return override_list ? override_list : zm::detail::builtin_codec_list;
}

// The first experimental match is set aside: any later match wins over it.
const Codec *find_by_id(int id, bool decoder)
{
    const Codec *experimental = nullptr;
    for (const Codec *const *p = active_list(); *p; p++) {
        const Codec *c = *p;
        if (bool(c->is_decoder) != decoder || c->id != id)
            continue;
        // Only one experimental match is held back: with experimental A followed by stable B, B is
        // returned; with A alone, the loop runs out and A is returned.
        if ((c->capabilities & CODEC_CAP_EXPERIMENTAL) && !experimental) {
            experimental = c;
            continue;
        }
        return c;
    }
    return experimental;
}

const Codec *find_by_name(const char *name, bool decoder)
{
    if (!name)
        return nullptr;
    for (const Codec *const *p = active_list(); *p; p++)
        if (bool((*p)->is_decoder) == decoder && !std::strcmp((*p)->name, name))
            return *p;
    return nullptr;
}

} // namespace

const Codec *codec_iterate(void **cursor)
{
    return zm::detail::registry_next<Codec>(cursor, active_list(), nullptr);
}

const Codec *find_decoder(int id)
{
    return find_by_id(id, true);
}
const Codec *find_encoder(int id)
{
    return find_by_id(id, false);
}
const Codec *find_decoder_by_name(const char *name)
{
    return find_by_name(name, true);
}
const Codec *find_encoder_by_name(const char *name)
{
    return find_by_name(name, false);
}

bool codec_is_decoder(const Codec *codec)
{
    return codec && codec->is_decoder;
}
bool codec_is_encoder(const Codec *codec)
{
    return codec && !codec->is_decoder;
}

const CodecHWConfig *codec_get_hw_config(const Codec *codec, int index)
{
    if (!codec || !codec->hw_configs || index < 0)
        return nullptr;
    // Checks every entry before the index, so an index past the end stops at the terminator and
    // never reads beyond it.
    for (int i = 0; i < index; i++)
        if (!codec->hw_configs[i])
            return nullptr;
    return codec->hw_configs[index];
}

void zm::detail::codec_list_override(const Codec *const *list)
{
    // Only the pointer is kept, so the list must stay alive while it is set.
    override_list = list;
}
