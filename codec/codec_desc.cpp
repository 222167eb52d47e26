/*
 * Answers questions about coded formats from one constant table, reached through
 * codec_descriptors(). Queries by id use a binary search, so the table must stay sorted by
 * ascending id; type, name and profile queries build on that search. The pointers handed out point
 * into the table, so callers must not free them.
 */
#include "codec/codec_desc.h"

#include <algorithm>
#include <cstring>

using zm::detail::codec_descriptors;

const CodecDescriptor *codec_descriptor_get(int id)
{
    auto table = codec_descriptors();
    // This stops at the first id that is not below the key, which may be a larger one or the end.
    // With ids 1 and 3, asking for 2 lands on 3, so the id is compared again below.
    auto it = std::lower_bound(table.begin(), table.end(), id,
                               [](const CodecDescriptor &d, int key) { return d.id < key; });
    return it != table.end() && it->id == id ? &*it : nullptr;
}

const CodecDescriptor *codec_descriptor_get_by_name(const char *name)
{
    if (!name)
        return nullptr;
    for (const CodecDescriptor &d : codec_descriptors())
        if (!std::strcmp(d.name, name))
            return &d;
    return nullptr;
}

const CodecDescriptor *codec_descriptor_next(const CodecDescriptor *prev)
{
    auto table = codec_descriptors();
    if (!prev)
        return table.data();
    // Only pointers into the table are valid cursors; anything else ends the walk.
    if (prev < table.data() || prev >= table.data() + table.size() - 1)
        return nullptr;
    // The range check also turns away the last entry, so the next one exists here.
    return prev + 1;
}

int codec_get_type(int id)
{
    const CodecDescriptor *d = codec_descriptor_get(id);
    return d ? d->type : MEDIA_TYPE_UNKNOWN;
}

const char *codec_get_name(int id)
{
    // Answered before the lookup, so that no codec and an id without a descriptor give different
    // names.
    if (id == CODEC_ID_NONE)
        return "none";
    const CodecDescriptor *d = codec_descriptor_get(id);
    return d ? d->name : "unknown_codec";
}

const char *codec_profile_name(int id, int profile)
{
    const CodecDescriptor *d = codec_descriptor_get(id);
    if (!d || !d->profiles || profile == PROFILE_UNKNOWN)
        return nullptr;
    for (const CodecProfile *p = d->profiles; p->profile != PROFILE_UNKNOWN; p++)
        if (p->profile == profile)
            return p->name;
    return nullptr;
}
