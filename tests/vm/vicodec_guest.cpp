// Runs inside the test guest, where vicodec's stateful FWHT encoder and decoder are real kernel
// devices: raw pictures go through the memory-to-memory encoder and come back through the decoder
// (which starts without a size, so it takes the source-change path), both drained to their end.
// Prints one line per finding and exits 0 when every check holds.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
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

constexpr int kW = 640, kH = 480, kFrames = 12;
int g_source_changes = 0;

void log_to_stderr(void *, int level, const char *fmt, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, fmt, args);
    if (strstr(line, "Source change:"))
        g_source_changes++;
    if (level <= LOG_WARNING)
        fprintf(stderr, "log(%d): %s", level, line);
}

// A moving test pattern: a smooth luma ramp and chroma bars.
Frame *pattern(int n)
{
    Frame *f = frame_alloc();
    f->format = PIX_FMT_YUV420P;
    f->width = kW;
    f->height = kH;
    if (frame_get_buffer(f, 32) < 0)
        return nullptr;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            f->data[0][y * f->linesize[0] + x] = uint8_t(16 + ((x + 4 * n) % kW) * 219 / kW);
    for (int y = 0; y < kH / 2; y++)
        for (int x = 0; x < kW / 2; x++) {
            f->data[1][y * f->linesize[1] + x] = uint8_t(64 + (x / 40) * 16);
            f->data[2][y * f->linesize[2] + x] = uint8_t(192 - (y / 30) * 8);
        }
    f->pts = n;
    return f;
}

double luma_psnr(const Frame *a, const Frame *b)
{
    double se = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            const double d = double(a->data[0][y * a->linesize[0] + x]) - double(b->data[0][y * b->linesize[0] + x]);
            se += d * d;
        }
    const double mse = se / (double(kW) * kH);
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

int fail(const char *what, int ret)
{
    printf("FAIL %s: %s\n", what, zm::err_str(ret).text);
    return 1;
}

} // namespace

int main()
{
    set_log_callback(log_to_stderr);
    std::vector<Frame *> sources;
    for (int i = 0; i < kFrames; i++)
        sources.push_back(pattern(i));

    CodecContext *enc = codec_context_alloc(&zm::detail::fwht_v4l2m2m_encoder);
    enc->width = kW;
    enc->height = kH;
    enc->pix_fmt = PIX_FMT_YUV420P;
    enc->time_base = {1, 25};
    enc->framerate = {25, 1};
    int ret = codec_open(enc, &zm::detail::fwht_v4l2m2m_encoder, nullptr);
    if (ret < 0)
        return fail("encoder open", ret);
    std::vector<Packet *> packets;
    auto take_packets = [&]() {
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
    for (Frame *f : sources) {
        if ((ret = encode_send_frame(enc, f)) < 0)
            return fail("encode", ret);
        if ((ret = take_packets()) != -EAGAIN)
            return fail("encode receive", ret);
    }
    encode_send_frame(enc, nullptr);
    const int enc_end = take_packets();
    size_t bytes = 0;
    for (Packet *p : packets)
        bytes += size_t(p->size);
    printf("encoder: %zu packets, %zu bytes, first key=%d, drain %s\n", packets.size(), bytes,
           packets.empty() ? 0 : packets[0]->flags & PKT_FLAG_KEY, enc_end == ERR_EOF ? "EOF" : "no EOF");
    codec_context_free(&enc);

    CodecContext *dec = codec_context_alloc(&zm::detail::fwht_v4l2m2m_decoder);
    dec->pkt_timebase = {1, 25};
    if ((ret = codec_open(dec, &zm::detail::fwht_v4l2m2m_decoder, nullptr)) < 0)
        return fail("decoder open", ret);
    std::vector<Frame *> decoded;
    auto take_frames = [&]() {
        for (;;) {
            Frame *f = frame_alloc();
            const int r = decode_receive_frame(dec, f);
            if (r < 0) {
                frame_free(&f);
                return r;
            }
            decoded.push_back(f);
        }
    };
    for (Packet *p : packets) {
        while ((ret = decode_send_packet(dec, p)) == -EAGAIN)
            if ((ret = take_frames()) != -EAGAIN)
                break;
        if (ret < 0 && ret != -EAGAIN)
            return fail("decode", ret);
        if ((ret = take_frames()) != -EAGAIN)
            return fail("decode receive", ret);
    }
    decode_send_packet(dec, nullptr);
    const int dec_end = take_frames();
    double min_psnr = 99, sum = 0;
    bool order_ok = true;
    for (size_t i = 0; i < decoded.size() && i < sources.size(); i++) {
        const double p = luma_psnr(sources[i], decoded[i]);
        min_psnr = std::min(min_psnr, p);
        sum += p;
        order_ok &= decoded[i]->pts == int64_t(i);
    }
    printf("decoder: %zu frames %dx%d %s, source changes %d, drain %s, pts in order %s\n", decoded.size(),
           dec->width, dec->height, decoded.empty() ? "-" : pix_fmt_name(decoded[0]->format), g_source_changes,
           dec_end == ERR_EOF ? "EOF" : "no EOF", order_ok ? "yes" : "no");
    printf("luma PSNR: min %.1f dB, mean %.1f dB\n", min_psnr, decoded.empty() ? 0.0 : sum / double(decoded.size()));
    const bool ok = packets.size() == kFrames && enc_end == ERR_EOF && decoded.size() == kFrames &&
                    dec_end == ERR_EOF && g_source_changes >= 1 && order_ok && min_psnr >= 40;
    for (Frame *f : decoded)
        frame_free(&f);
    codec_context_free(&dec);
    for (Packet *p : packets)
        packet_free(&p);
    for (Frame *f : sources)
        frame_free(&f);
    printf("%s\n", ok ? "vicodec round trip OK" : "vicodec round trip FAILED");
    return ok ? 0 : 1;
}
