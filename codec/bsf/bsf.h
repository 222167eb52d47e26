// Bitstream filters: transform the packets of one stream through a send/receive interface. Also
// chains of filters and their text form ("name=options,name,...").
#pragma once

#include "codec/codec_par.h"
#include "util/rational.h"

struct BSFContext;
struct Class;
struct Packet;
struct Dictionary;

struct BSFDescriptor {
    const char *name;
    const int *codecs;            // ends with 0; null = any codec
    const Class *options_class; // class of the private state, or null
    int priv_data_size;
    int (*setup)(BSFContext *ctx); // optional; negative fails
    // 0 with a packet in `out`, -EAGAIN, ERR_EOF or an error.
    int (*run)(BSFContext *ctx, Packet *out);
    void (*teardown)(BSFContext *ctx); // optional
    void (*reset)(BSFContext *ctx);    // optional
};

struct BSFContext {
    const Class *av_class;
    const BSFDescriptor *descriptor;
    void *impl_state;            // private state; starts with its class pointer when it has options
    CodecParameters *params_in;  // owned; the caller fills it before bsf_setup
    CodecParameters *params_out; // owned; valid after bsf_setup
    Rational tb_in;
    Rational tb_out;
    // Internal: the one packet sent and not yet taken, and whether end of stream was sent.
    Packet *pending;
    int at_end;
};

// A growable array of owned filter contexts.
struct BSFChain {
    BSFContext **members;
    int count;
};

// Registry order from *cursor (start at null); null at the end.
const BSFDescriptor *bsf_next(void **cursor);
// The filter with exactly that name, or null (also for a null name).
const BSFDescriptor *bsf_find(const char *name);
// The class of BSFContext ("BSFContext").
const Class *bsf_get_class();

// -EINVAL for a missing descriptor, -ENOMEM.
int bsf_create(const BSFDescriptor *descriptor, BSFContext **out);
int bsf_setup(BSFContext *ctx);
// Null or an empty packet ends the stream. The packet's contents move into the filter.
int bsf_put(BSFContext *ctx, Packet *pkt);
int bsf_take(BSFContext *ctx, Packet *pkt);
// Forgets buffered data and end of stream (for seeking).
void bsf_reset(BSFContext *ctx);
void bsf_destroy(BSFContext **ctx);

// For filter implementations: the buffered packet, handed over (the caller frees it with
// packet_free) or moved into `pkt`. -EAGAIN when none is buffered, ERR_EOF once the stream
// has ended and nothing is left.
int bsf_pending_packet(BSFContext *ctx, Packet **pkt);
int bsf_pending_move(BSFContext *ctx, Packet *pkt);

BSFChain *chain_create();
void chain_destroy(BSFChain **chain);
// The chain takes `ctx` on success.
int chain_add(BSFChain *chain, BSFContext *ctx);
// Creates the named filter with the options (set on it and its private state; the entries
// used are removed) and appends it. ERR_BSF_NOT_FOUND for an unknown name.
int chain_add_named(BSFChain *chain, const char *name, Dictionary **options);
// One context for the whole chain: a single member itself, else a "bsf_list" filter running
// the members in turn. The chain is consumed (freed) whatever the result.
int chain_seal(BSFChain **chain, BSFContext **out);
// "name[=options][,name[=options]...]" to one context; null text gives the "null" filter.
int chain_parse(const char *text, BSFContext **out);
// A context of the "null" filter, which passes packets through.
int bsf_passthrough(BSFContext **out);

namespace zm::detail {
// Tests add filters of their own after the built-in ones (null-terminated; null removes them).
void bsf_register_for_tests(const BSFDescriptor *const *extra);
} // namespace zm::detail
