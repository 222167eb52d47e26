// The per-packet checksum muxers "framecrc" and "framemd5": after one "#tb" line per stream,
// one line per packet with stream index, dts, pts, duration, size and the payload's checksum.
#pragma once

#include <cstddef>

struct Packet;

enum class FrameHash {
    Crc32, // the standard CRC-32, printed as 0x%08x
    Md5,   // 32 lower-case hex digits
};

// Formats the line for one packet (newline included) into `buf`; its length or -ENOSPC.
int framehash_line(FrameHash kind, const Packet *pkt, char *buf, size_t size);
