// Runs inside the test guest, where vicodec's stateful FWHT encoder and decoder are real kernel
// devices: raw pictures go through the memory-to-memory encoder in two sizes and come back
// through one decoder session, which starts without a size and changes size mid-stream (two
// source changes); both sides are drained to their end. Prints one line per finding and exits 0
// when every check holds.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/encode/encode.h"
#include "codec/packet/packet.h"
#include "codec/v4l2/m2m_codecs.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// A run of pictures of one size. Each run gets its own encoder, and its frame count is also the
// number of packets expected back.
struct Part {
    int width, height, frames;
};
// vicodec takes 640x360 up to 3840x2160.
constexpr Part kParts[] = {{640, 480, 12}, {800, 600, 4}};
// Counted from log text across all decoder sessions in the process, so main must read it before it
// starts the later sessions.
int g_source_changes = 0;

void log_to_stderr(void *, int level, const char *fmt, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, fmt, args);
    // Counting comes before the level filter, so a message too minor to be printed still counts.
    // Rewording that log message in the decoder would break the check in main.
    if (strstr(line, "Source change:"))
        g_source_changes++;
    if (level <= LOG_WARNING || getenv("ZM_GUEST_VERBOSE"))
        fprintf(stderr, "log(%d): %s", level, line);
}

// A moving test pattern: a smooth luma ramp and chroma bars.
Frame *pattern(int w, int h, int n)
{
    Frame *f = frame_alloc();
    f->format = PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    if (frame_get_buffer(f, 32) < 0)
        return nullptr;
    // Luma runs from 16 to 234, as (w - 1) * 219 / w truncates to 218. Each picture shifts the
    // ramp by 4 pixels with wraparound, so pictures returned in the wrong order also differ in
    // content.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            f->data[0][y * f->linesize[0] + x] = uint8_t(16 + ((x + 4 * n) % w) * 219 / w);
    for (int y = 0; y < h / 2; y++)
        for (int x = 0; x < w / 2; x++) {
            // U steps through eight vertical bars from 64 to 176, and V below through eight
            // horizontal bands from 192 down to 136.
            f->data[1][y * f->linesize[1] + x] = uint8_t(64 + (x * 16 / w) * 16);
            f->data[2][y * f->linesize[2] + x] = uint8_t(192 - (y * 16 / h) * 8);
        }
    f->pts = n;
    return f;
}

double luma_psnr(const Frame *a, const Frame *b)
{
    // A size mismatch scores 0, which fails the 40 dB limit in main and avoids indexing one
    // picture with the size of the other.
    if (a->width != b->width || a->height != b->height)
        return 0;
    double se = 0;
    for (int y = 0; y < a->height; y++)
        for (int x = 0; x < a->width; x++) {
            const double d = double(a->data[0][y * a->linesize[0] + x]) - double(b->data[0][y * b->linesize[0] + x]);
            se += d * d;
        }
    const double mse = se / (double(a->width) * a->height);
    // Identical pictures have no error to divide by, so 99 stands in for infinity. The 40 dB limit
    // corresponds to a mean squared error of about 6.5.
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

int pick_drm_prime(CodecContext *, const int *fmts)
{
    for (const int *p = fmts; *p != -1; p++)
        if (*p == PIX_FMT_DRM_PRIME)
            return *p;
    // With no DRM_PRIME in the -1 terminated list, this gives -1 and does not settle for a
    // software format.
    return -1;
}

// Encodes `sources` (software or "drm_prime" pictures) with a fresh encoder of their size; the
// drain's result.
int encode(const std::vector<Frame *> &sources, std::vector<Packet *> &packets)
{
    const Codec *codec = &zm::detail::fwht_v4l2m2m_encoder;
    CodecContext *enc = codec_context_alloc(codec);
    // Size and format come from the first picture, so sources must not be empty and its pictures
    // must all match.
    enc->width = sources[0]->width;
    enc->height = sources[0]->height;
    enc->pix_fmt = sources[0]->format;
    // For "drm_prime" input, pix_fmt only says that the pictures are dma-bufs; this field carries
    // the pixel layout.
    enc->sw_pix_fmt = PIX_FMT_YUV420P;
    enc->time_base = {1, 25};
    enc->framerate = {25, 1};
    int ret = codec_open(enc, codec, nullptr);
    // Collects packets until the encoder returns a negative code, which it passes on: -EAGAIN
    // means more input is needed, ERR_EOF that the drain is complete.
    auto take = [&]() {
        for (;;) {
            Packet *p = packet_alloc();
            const int r = encode_receive_packet(enc, p);
            if (r < 0) {
                packet_free(&p);
                return r;
            }
            packets.push_back(p);
        }
    };
    // -EAGAIN from take is the normal state between pictures and becomes 0 to keep the loop going.
    // Any other negative code ends the loop and is returned.
    for (size_t i = 0; ret >= 0 && i < sources.size(); i++)
        if ((ret = encode_send_frame(enc, sources[i])) >= 0 && (ret = take()) == -EAGAIN)
            ret = 0;
    // A null frame starts the drain, so a successful run ends with ERR_EOF and not with 0.
    if (ret >= 0 && (ret = encode_send_frame(enc, nullptr)) >= 0)
        ret = take();
    codec_context_free(&enc);
    return ret;
}

// Decodes every packet in one session, as software or "drm_prime" pictures; the drain's result.
int decode(const std::vector<Packet *> &packets, std::vector<Frame *> &frames, bool drm = false)
{
    const Codec *codec = &zm::detail::fwht_v4l2m2m_decoder;
    CodecContext *dec = codec_context_alloc(codec);
    // Matches the encoder's time base, so a picture's pts can be compared directly with its index.
    // No size is set, as the decoder must learn it from the stream.
    dec->pkt_timebase = {1, 25};
    if (drm)
        dec->get_format = pick_drm_prime;
    int ret = codec_open(dec, codec, nullptr);
    auto take = [&]() {
        for (;;) {
            Frame *f = frame_alloc();
            const int r = decode_receive_frame(dec, f);
            if (r < 0) {
                frame_free(&f);
                return r;
            }
            frames.push_back(f);
        }
    };
    for (size_t i = 0; ret >= 0 && i < packets.size(); i++) {
        // On -EAGAIN the same packet is offered again once the waiting frames are taken. If take
        // ends with anything but -EAGAIN, ret keeps that code and both loops stop.
        while ((ret = decode_send_packet(dec, packets[i])) == -EAGAIN)
            if ((ret = take()) != -EAGAIN)
                break;
        if (ret >= 0 && (ret = take()) == -EAGAIN)
            ret = 0;
    }
    if (ret >= 0 && (ret = decode_send_packet(dec, nullptr)) >= 0)
        ret = take();
    // The frames stay with the caller after the decoder is gone, which the "drm_prime" pass in
    // main relies on.
    codec_context_free(&dec);
    return ret;
}

} // namespace

int main()
{
    // Installed before any codec opens, because the source changes are counted in this callback.
    set_log_callback(log_to_stderr);
    std::vector<Frame *> sources;
    std::vector<Packet *> packets;
    bool encoded_ok = true;
    int pts = 0;
    for (const Part &part : kParts) {
        std::vector<Frame *> these;
        // pts keeps counting across the parts, 0 to 11 and then 12 to 15, so it equals the
        // picture's index in sources.
        for (int i = 0; i < part.frames; i++)
            these.push_back(pattern(part.width, part.height, pts++));
        // Packets of all parts gather in one vector to form a single stream, and this index marks
        // where the current part begins.
        const size_t before = packets.size();
        const int ret = encode(these, packets);
        size_t bytes = 0;
        for (size_t i = before; i < packets.size(); i++)
            bytes += size_t(packets[i]->size);
        printf("encoder %dx%d: %zu packets, %zu bytes, drain %s\n", part.width, part.height, packets.size() - before,
               bytes, ret == ERR_EOF ? "EOF" : zm::err_str(ret).text);
        encoded_ok &= ret == ERR_EOF && packets.size() - before == size_t(part.frames);
        sources.insert(sources.end(), these.begin(), these.end());
    }

    std::vector<Frame *> decoded;
    const int dec_end = decode(packets, decoded);
    // Starting from the count check matters for the PSNR too: with nothing decoded, min_psnr would
    // stay at 99 and pass.
    bool order_ok = decoded.size() == sources.size();
    double min_psnr = 99, sum = 0;
    for (size_t i = 0; i < decoded.size() && i < sources.size(); i++) {
        const double p = luma_psnr(sources[i], decoded[i]);
        min_psnr = std::min(min_psnr, p);
        sum += p;
        order_ok &= decoded[i]->pts == int64_t(i);
    }
    printf("decoder: %zu frames, first %dx%d, last %dx%d %s, source changes %d, drain %s, pts in order %s\n",
           decoded.size(), decoded.empty() ? 0 : decoded[0]->width, decoded.empty() ? 0 : decoded[0]->height,
           decoded.empty() ? 0 : decoded.back()->width, decoded.empty() ? 0 : decoded.back()->height,
           decoded.empty() ? "-" : pix_fmt_name(decoded[0]->format), g_source_changes,
           dec_end == ERR_EOF ? "EOF" : zm::err_str(dec_end).text, order_ok ? "yes" : "no");
    printf("luma PSNR: min %.1f dB, mean %.1f dB\n", min_psnr, decoded.empty() ? 0.0 : sum / double(decoded.size()));
    // The two source changes are the first size, 640x480, and the switch to 800x600.
    const bool ok1 = encoded_ok && dec_end == ERR_EOF && g_source_changes == 2 && order_ok && min_psnr >= 40;

    // "drm_prime" pictures out of the decoder go into the encoder as dma-bufs, with no CPU copy,
    // and outlive the decoder that made them.
    const size_t first_part = size_t(kParts[0].frames);
    // Copies pointers only. The packets still belong to the packets vector and are freed once,
    // through it.
    std::vector<Packet *> first(packets.begin(), packets.begin() + long(first_part));
    std::vector<Frame *> prime, again;
    std::vector<Packet *> recoded;
    const int prime_end = decode(first, prime, true);
    // all_of is true for an empty range, hence the separate check for empty.
    const bool all_prime = !prime.empty() && std::all_of(prime.begin(), prime.end(), [](const Frame *f) {
        return f->format == PIX_FMT_DRM_PRIME && f->hw_frames_ctx;
    });
    // The guard is needed because encode reads sources[0].
    const int recode_end = prime.empty() ? -EINVAL : encode(prime, recoded);
    const int again_end = decode(recoded, again);
    // A wrong number of pictures starts at 0 and cannot recover through min, so it fails the
    // limit. The comparison is with the original sources, so it measures the loss of both encodes
    // together.
    double prime_psnr = again.size() == first_part ? 99 : 0;
    for (size_t i = 0; i < again.size() && i < first_part; i++)
        prime_psnr = std::min(prime_psnr, luma_psnr(sources[i], again[i]));
    printf("drm_prime: %zu pictures %s, drain %s; re-encoded from their dma-bufs: %zu packets, drain %s; decoded "
           "%zu, drain %s; luma PSNR after two generations: min %.1f dB\n",
           prime.size(), all_prime ? "as drm_prime" : "NOT drm_prime", prime_end == ERR_EOF ? "EOF" : "no EOF",
           recoded.size(), recode_end == ERR_EOF ? "EOF" : zm::err_str(recode_end).text, again.size(),
           again_end == ERR_EOF ? "EOF" : "no EOF", prime_psnr);
    const bool ok2 = all_prime && prime.size() == first_part && recode_end == ERR_EOF &&
                     recoded.size() == first_part && again_end == ERR_EOF && prime_psnr >= 40;
    for (Frame *f : prime)
        frame_free(&f);
    for (Frame *f : again)
        frame_free(&f);
    for (Packet *p : recoded)
        packet_free(&p);
    const bool ok = ok1 && ok2;
    for (Frame *f : decoded)
        frame_free(&f);
    for (Packet *p : packets)
        packet_free(&p);
    for (Frame *f : sources)
        frame_free(&f);
    printf("%s\n", ok ? "vicodec round trip OK" : "vicodec round trip FAILED");
    return ok ? 0 : 1;
}
