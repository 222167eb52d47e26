// Packet: one unit of compressed data with its timing, flags and side data. The payload lives
// in a BufferRef (or, for packets that are not reference-counted, in memory owned elsewhere) and
// is always followed by PACKET_PADDING zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/packet/packet_side_data.h"
#include "util/buffer/buffer.h"
#include "util/rational.h"

inline constexpr int PKT_FLAG_KEY = 1;
// The decoder decodes the packet but drops the frames it yields.
inline constexpr int PKT_FLAG_DISCARD = 4;
// Made in this process (by an encoder) rather than read from outside; the muxer clears it.
inline constexpr int PKT_FLAG_TRUSTED = 8;

struct Packet {
    BufferRef *buf; // owner of the payload, or null
    int64_t pts;    // time_base units
    int64_t dts;
    uint8_t *data;
    int size;
    int stream_index;
    int flags;
    PacketSideData *side_data; // at most one entry per type
    int side_data_elems;
    int64_t duration; // 0 = unknown
    int64_t pos;      // byte position in the source, -1 unknown
    void *opaque;
    BufferRef *opaque_ref;
    Rational time_base;
};

// A packet in the default state, or null.
Packet *packet_alloc();
void packet_free(Packet **pkt);
// Releases everything and resets to the default state.
void packet_unref(Packet *pkt);
// Gives the packet a new padded payload of `size` bytes; every other field is reset.
int packet_new(Packet *pkt, int size);
// Lowers the size (re-zeroing the padding); a size not below the current one does nothing.
void packet_shrink(Packet *pkt, int size);
// Grows the payload by `grow_by` bytes, keeping the bytes in front of `data`; the packet is
// unchanged on failure.
int packet_grow(Packet *pkt, int grow_by);
// Takes ownership of `data` (allocated with mem_alloc, size + PACKET_PADDING bytes).
int packet_from_data(Packet *pkt, uint8_t *data, int size);

// `dst` must hold no buffer, side data or opaque_ref (its pointers are overwritten); on failure
// it is left in the default state.
int packet_ref(Packet *dst, const Packet *src);
// `dst` takes every field; `src` is left in the default state.
void packet_move_ref(Packet *dst, Packet *src);
Packet *packet_clone(const Packet *src);
// Copies timing, flags, opaque data and (deeply) side data; `dst` must hold no side data or
// opaque_ref.
int packet_copy_props(Packet *dst, const Packet *src);
int packet_make_refcounted(Packet *pkt);
int packet_make_writable(Packet *pkt);
// Converts pts, dts (when set) and a positive duration; time_base is left as it is.
void packet_rescale_ts(Packet *pkt, Rational src_tb, Rational dst_tb);

// A zeroed block attached as side data of the type, or null.
uint8_t *packet_new_side_data(Packet *pkt, int type, size_t size);
// Takes ownership of `data` (which carries the padding); -ERANGE when the packet is full, and
// then the caller keeps `data`.
int packet_add_side_data(Packet *pkt, int type, uint8_t *data, size_t size);
uint8_t *packet_get_side_data(const Packet *pkt, int type, size_t *size);
int packet_shrink_side_data(Packet *pkt, int type, size_t size);
void packet_free_side_data(Packet *pkt);

// Stores the wall-clock time in the packet's producer-reference-time entry.
int packet_set_prft(Packet *pkt, int64_t timestamp);
