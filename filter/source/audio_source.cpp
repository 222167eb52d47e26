/*
 * Keeps the sample clock of an audio source: after one audio_source_init, each request asks for
 * the size first and then for the frame, which moves the clock on by that size.
 */
#include "filter/source/audio_source.h"

void audio_source_init(AudioSourceCommon *c)
{
    c->next = 0;
    c->total = c->duration >= 0 ? rescale_q(c->duration, TIME_BASE_Q, make_q(1, c->sample_rate)) : -1;
}

void audio_source_config(FilterLink *out, const AudioSourceCommon *c)
{
    out->time_base = make_q(1, c->sample_rate);
}

int audio_source_next_size(FilterLink *out, AudioSourceCommon *c)
{
    int64_t n = c->samples_per_frame;
    // The last frame is cut to fit: a total of 2500 at 1024 per frame gives 1024, 1024 and 452.
    if (c->total >= 0 && c->next + n > c->total)
        n = c->total - c->next;
    if (n <= 0) {
        outlink_set_status(out, ERR_EOF, c->next);
        return 0;
    }
    return static_cast<int>(n);
}

Frame *audio_source_frame(FilterLink *out, AudioSourceCommon *c, int n)
{
    Frame *f = get_audio_buffer(out, n);
    if (f) {
        f->pts = c->next;
        f->time_base = out->time_base;
        c->next += n;
    }
    return f;
}
