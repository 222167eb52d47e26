#include "format/stream_group.h"

#include "format/format_context.h"
#include "util/mem.h"

namespace {

void free_audio_element(IamfAudioElement *e)
{
    for (unsigned i = 0; e->layers && i < e->nb_layers; i++)
        layout_uninit(&e->layers[i].ch_layout);
    mem_free(e->layers);
}

void free_submix(IamfSubmix *m)
{
    for (unsigned i = 0; m->elements && i < m->nb_elements; i++)
        dict_free(&m->elements[i].annotations);
    mem_free(m->elements);
    for (unsigned i = 0; m->layouts && i < m->nb_layouts; i++)
        layout_uninit(&m->layouts[i].sound_system);
    mem_free(m->layouts);
}

void free_mix_presentation(IamfMixPresentation *p)
{
    dict_free(&p->annotations);
    for (unsigned i = 0; p->submixes && i < p->nb_submixes; i++)
        free_submix(&p->submixes[i]);
    mem_free(p->submixes);
}

void free_tile_grid(TileGrid *g)
{
    mem_free(g->offsets);
    side_data_array_free(&g->coded_side_data, &g->nb_coded_side_data);
}

} // namespace

namespace zm::detail {

void *stream_group_params_alloc(int type, bool *failed)
{
    size_t size = 0;
    switch (type) {
    case STREAM_GROUP_IAMF_AUDIO_ELEMENT: size = sizeof(IamfAudioElement); break;
    case STREAM_GROUP_IAMF_MIX_PRESENTATION: size = sizeof(IamfMixPresentation); break;
    case STREAM_GROUP_TILE_GRID: size = sizeof(TileGrid); break;
    case STREAM_GROUP_LCEVC:
    case STREAM_GROUP_LAYERED: size = sizeof(LayeredVideo); break;
    default: break;
    }
    *failed = false;
    if (!size)
        return nullptr;
    void *p = mem_allocz(size);
    *failed = !p;
    return p;
}

void stream_group_params_free(int type, void *params)
{
    if (!params)
        return;
    switch (type) {
    case STREAM_GROUP_IAMF_AUDIO_ELEMENT:
        free_audio_element(static_cast<IamfAudioElement *>(params));
        break;
    case STREAM_GROUP_IAMF_MIX_PRESENTATION:
        free_mix_presentation(static_cast<IamfMixPresentation *>(params));
        break;
    case STREAM_GROUP_TILE_GRID: free_tile_grid(static_cast<TileGrid *>(params)); break;
    default: break;
    }
    mem_free(params);
}

} // namespace zm::detail
