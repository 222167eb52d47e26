// Writes the seed inputs of every fuzz target into DIR/<target>/: NUT files made by our own
// muxer, and short texts and packets that reach the main paths of the parsers and decoders.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "codec/codec_context.h"
#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "format/io/dyn_buffer.h"
#include "format/format_context.h"
#include "format/mux/mux.h"
#include "fuzz/nut_packets.h"
#include "util/audio/channel_layout.h"
#include "util/dict.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixfmt.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Creates missing parent folders first, because opening an output stream doesn't. A file of the
// same name is replaced, so running the tool again on the same DIR refreshes the seeds. The stream
// is a temporary, so the file is flushed and closed when the statement ends.
void save(const fs::path &dir, const std::string &name, const Bytes &bytes)
{
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The flag is separate from the prefix because 0 is a real prefix value: the layout seeds in main
// start with a zero byte, which a test on the prefix alone would drop.
Bytes text(const std::string &s, uint8_t prefix = 0, bool with_prefix = false)
{
    Bytes b;
    if (with_prefix)
        b.push_back(prefix);
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

// One seed file per text, named PREFIX0, PREFIX1, ...
void save_texts(const fs::path &dir, const char *prefix, std::initializer_list<const char *> texts)
{
    // Numbers follow list order, so inserting a text in the middle of a list renames the seeds
    // after it. Each text ends at its first zero byte, as it arrives as a C string.
    int n = 0;
    for (const char *t : texts)
        save(dir, prefix + std::to_string(n++), text(t));
}

// Side data of every kind version-4 NUT frames carry, some on each frame.
void add_side_data(Packet *pkt, int f)
{
    static const Bytes kinds[] = {
        {1, 2, 3, 4},                                            // palette
        {9, 9},                                                  // new extradata
        {12, 0, 0, 0, 0x40, 0x1F, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0}, // rate and size
        {0, 2, 0, 0, 5, 0, 0, 0, 0, 0},                          // skip samples
        {'k', 0, 'v', 0},                                        // strings metadata
        {0, 0, 0, 0, 0, 0, 0, 3, 7},                             // block addition
        {1},                                                     // user data
    };
    // Runs parallel to kinds: entry k here is the type of payload k there, so both tables and the
    // bound of 7 below must change together.
    static const int types[] = {
        PKT_DATA_PALETTE,      PKT_DATA_NEW_EXTRADATA,    PKT_DATA_PARAM_CHANGE,
        PKT_DATA_SKIP_SAMPLES, PKT_DATA_STRINGS_METADATA, PKT_DATA_MATROSKA_BLOCKADDITIONAL,
        PKT_DATA_A53_CC};
    // Spreads the kinds over three frames: frame 0 gets entries 0, 3 and 6, frame 1 gets 2 and 5,
    // frame 2 gets 1 and 4, then the pattern repeats. Any three frames in a row thus cover the
    // whole table. A kind whose allocation fails is left out.
    for (int k = 0; k < 7; k++)
        if ((f + k) % 3 == 0)
            if (uint8_t *d = packet_new_side_data(pkt, types[k], kinds[k].size()))
                std::copy(kinds[k].begin(), kinds[k].end(), d);
}

// A file from one of our muxers: 4x2 YUV 4:2:0 pictures and/or mono 16-bit samples, key and
// non-key frames (12 by default), a title. NUT version 4 (timestamped syncpoints) frames also carry side
// data. Empty when the muxer refuses.
Bytes mux_file(const char *format, bool video, bool audio, const char *option = nullptr,
               bool version4 = false, int frames = 12, int video_codec = CODEC_ID_RAWVIDEO)
{
    // The muxer writes into a growing memory buffer instead of a file. The order matters: options
    // and streams are set before write_header, packets follow it, and the trailer comes before the
    // buffer is read back.
    FormatContext *o = nullptr;
    if (alloc_output_context(&o, nullptr, format, nullptr) < 0)
        return {};
    Bytes out;
    if (io_open_dyn_buf(&o->pb) >= 0) {
        // "name" turns an option off; "name=value" sets it.
        if (option) {
            const std::string o_text = option;
            // Only the first '=' splits, so the value may hold more of them. "write_index" has
            // none and is set to "0", while "movflags=+frag_keyframe+empty_moov" sets movflags to
            // "+frag_keyframe+empty_moov".
            const size_t eq = o_text.find('=');
            if (eq == std::string::npos)
                opt_set(o->priv_data, option, "0", 0);
            else
                opt_set(o->priv_data, o_text.substr(0, eq).c_str(), o_text.c_str() + eq + 1, 0);
        }
        // The timestamped syncpoint mode is requested together with the experimental compliance
        // level, before the header is written.
        if (version4) {
            opt_set(o->priv_data, "syncpoints", "timestamped", 0);
            o->strict_std_compliance = COMPLIANCE_EXPERIMENTAL;
        }
        if (video) {
            Stream *v = new_stream(o);
            v->codecpar->codec_type = MEDIA_TYPE_VIDEO;
            v->codecpar->codec_id = video_codec;
            if (video_codec == CODEC_ID_H264) {
                // A small avcC record: one SPS, one PPS.
                static const uint8_t avcc[] = {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 4, 0x67, 0x42,
                                               0, 0x1E, 1, 0, 2, 0x68, 0xCE};
                // Allocates 64 zeroed bytes beyond the record as padding for readers that run past
                // the end. extradata_size below counts just the record, so the padding is not
                // taken as content.
                v->codecpar->extradata = static_cast<uint8_t *>(mem_allocz(sizeof avcc + 64));
                if (v->codecpar->extradata) {
                    std::copy(avcc, avcc + sizeof avcc, v->codecpar->extradata);
                    v->codecpar->extradata_size = sizeof avcc;
                }
            }
            v->codecpar->format = PIX_FMT_YUV420P;
            v->codecpar->width = 4;
            v->codecpar->height = 2;
            // One tick per picture at 25 pictures a second, which is why video packets below use
            // the frame number as timestamp and a duration of 1.
            v->time_base = {1, 25};
            v->avg_frame_rate = {25, 1};
        }
        if (audio) {
            Stream *a = new_stream(o);
            a->codecpar->codec_type = MEDIA_TYPE_AUDIO;
            a->codecpar->codec_id = CODEC_ID_PCM_S16LE;
            a->codecpar->sample_rate = 8000;
            layout_default(&a->codecpar->ch_layout, 1);
            // One mono sample of 16 bits takes 2 bytes. This has to agree with the channel count
            // and sample width set around it.
            a->codecpar->block_align = 2;
            a->codecpar->bits_per_coded_sample = 16;
            a->time_base = {1, 8000};
        }
        dict_set(&o->metadata, "title", "seed", 0);
        // Packets and the trailer are written only after the header succeeded.
        if (write_header(o, nullptr) >= 0) {
            for (int f = 0; f < frames; f++) {
                // Each round gives every stream one packet, so with both kinds present video and
                // audio packets alternate.
                for (unsigned s = 0; s < o->nb_streams; s++) {
                    const bool is_video = o->streams[s]->codecpar->codec_type == MEDIA_TYPE_VIDEO;
                    Packet *pkt = packet_alloc();
                    // A 4x2 picture in 4:2:0 takes 8 luma bytes and 2 for each chroma plane, 12 in
                    // all. The 64 audio bytes are 32 samples of 2 bytes. An H.264 stream gets the
                    // same 12 filler bytes, not a coded picture.
                    const int size = is_video ? 12 : 64;
                    if (pkt && packet_new(pkt, size) >= 0) {
                        // The pattern shifts by 31 per frame and wraps at 256, so neighbouring
                        // packets differ while the output stays the same from run to run.
                        for (int i = 0; i < size; i++)
                            pkt->data[i] = static_cast<uint8_t>(f * 31 + i);
                        pkt->stream_index = static_cast<int>(s);
                        // Equal pts and dts mean no reordering. Audio advances by its 32 samples
                        // per packet, so frame 3 starts at 96 in 1/8000 ticks.
                        pkt->pts = pkt->dts = is_video ? f : f * 32LL;
                        pkt->duration = is_video ? 1 : 32;
                        // Every audio packet is a key frame, but only each fourth picture is: 0, 4
                        // and 8 of the default 12.
                        pkt->flags = (!is_video || f % 4 == 0) ? PKT_FLAG_KEY : 0;
                        if (version4)
                            add_side_data(pkt, f);
                        av_interleaved_write_frame(o, pkt);
                    }
                    // Reached whether the packet was written, could not be filled or was never
                    // allocated, so each round cleans up after itself.
                    packet_free(&pkt);
                }
            }
            write_trailer(o);
        }
        uint8_t *buf = nullptr;
        // The bytes are copied into out before the dynamic buffer is freed below, as buf is not
        // released on its own here.
        const int size = io_get_dyn_buf(o->pb, &buf);
        if (size > 0)
            out.assign(buf, buf + size);
        io_free_dyn_buf(&o->pb);
    }
    // Runs on every path once the context exists, including when the memory buffer could not be
    // opened.
    format_free_context(o);
    return out;
}

// A NUT file in the form the nut_packets target reads (see nut_packets_fuzz.cpp): each header
// packet as its kind and payload, the frame bytes between them as raw pieces.
Bytes nut_as_packets(const Bytes &file)
{
    Bytes out;
    // One record is the kind, a 16-bit little-endian length and the bytes; 300 bytes give the
    // length bytes 0x2C, 0x01. Callers must keep n at or below 0xffff, or the length would be cut.
    const auto piece = [&out](uint8_t kind, const uint8_t *p, size_t n) {
        out.push_back(kind);
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.insert(out.end(), p, p + n);
    };
    // Scanning starts after the file's ID string and its terminating zero. raw_start marks the
    // first byte not yet put into a record, while at is the scan position.
    size_t at = std::strlen(NUT_ID_STRING) + 1, raw_start = at;
    while (at + NUT_STARTCODE_SIZE <= file.size()) {
        // Startcodes are stored most significant byte first, so the bytes are shifted in from the
        // left end.
        uint64_t code = 0;
        for (int i = 0; i < NUT_STARTCODE_SIZE; i++)
            code = code << 8 | file[at + i];
        const int kind = zm::fuzz::nut_packet_kind(code);
        // Not a known startcode here, so the scan moves one byte. The skipped byte stays pending
        // behind raw_start and goes out as part of a raw piece at the next header.
        if (kind < 0) {
            at++;
            continue;
        }
        // Flushes the pending bytes before the header record to keep file order. Long runs are
        // split to fit the 16-bit length: 70000 bytes become pieces of 65535 and 4465. Nothing is
        // written when two headers touch.
        for (size_t s = raw_start; s < at; s += 0xffff)
            piece(zm::fuzz::NUT_RAW_PIECE, file.data() + s, std::min<size_t>(0xffff, at - s));
        size_t p = at + NUT_STARTCODE_SIZE;
        uint64_t forward = 0;
        // Decodes NUT's variable-length number: seven bits per byte, highest group first, with the
        // top bit set on all but the last. The bytes 0x81 0x00 give 128.
        while (p < file.size()) {
            const uint8_t b = file[p++];
            forward = forward << 7 | (b & 0x7f);
            if (!(b & 0x80))
                break;
        }
        // NUT adds a 4-byte header checksum when the forward pointer exceeds 4096; it is skipped
        // because it is not part of the payload.
        if (forward > 4096)
            p += 4;
        // The forward pointer also counts the 4-byte checksum at the packet's end: a value of 20
        // means 16 payload bytes. Smaller values than 4 are taken as empty, since the unsigned
        // subtraction would wrap.
        const size_t payload = forward >= 4 ? size_t(forward - 4) : 0;
        // Ends the conversion at a packet that runs past the file or whose payload does not fit a
        // 16-bit length. The pieces gathered so far are still returned.
        if (p + payload + 4 > file.size() || payload > 0xffff)
            break;
        piece(uint8_t(kind), file.data() + p, payload);
        at = raw_start = p + payload + 4;
    }
    return out;
}

} // namespace

// Muxed files come first, then texts, then hand-laid packets. Exit status is 2 for wrong usage and
// 1 when a muxer yields nothing, which stops before any later seed is written.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    set_log_level(LOG_QUIET);
    const fs::path root = argv[1];
    // Filled by position in the table below, so the field order matters. Only video_codec may be
    // left to its default; an entry without frames would get 0 and hold no packets.
    struct Seed {
        const char *target, *name, *format;
        bool video, audio;
        const char *option;
        bool version4;
        int frames;
        int video_codec = CODEC_ID_RAWVIDEO;
    };
    // The long NUT file has many syncpoints and an index, for the duration scan and seeking.
    const Seed files[] = {{"nut_demux", "av.nut", "nut", true, true, nullptr, false, 12},
                          {"nut_demux", "video.nut", "nut", true, false, "write_index", false, 12},
                          {"nut_demux", "side_data.nut", "nut", true, true, nullptr, true, 12},
                          {"nut_demux", "long.nut", "nut", true, true, nullptr, false, 2000},
                          {"wav_demux", "mono.wav", "wav", false, true, nullptr, false, 12},
                          {"y4m_demux", "420.y4m", "yuv4mpegpipe", true, false, nullptr, false, 12},
                          {"matroska_demux", "av.mkv", "matroska", true, true, nullptr, false, 12,
                           CODEC_ID_H264},
                          {"matroska_demux", "audio.mka", "matroska", false, true, nullptr, false,
                           12},
                          {"mov_demux", "audio.mov", "mov", false, true, nullptr, false, 12},
                          {"mov_demux", "video_frag.mp4", "mp4", true, false,
                           "movflags=+frag_keyframe+empty_moov", false, 12, CODEC_ID_H264}};
    for (const Seed &f : files) {
        const Bytes bytes = mux_file(f.format, f.video, f.audio, f.option, f.version4, f.frames,
                                     f.video_codec);
        if (bytes.empty()) {
            std::fprintf(stderr, "the %s muxer made no seed\n", f.format);
            return 1;
        }
        save(root / f.target, f.name, bytes);
        // Keeps the 2000-frame file out of the probe seeds; the short ones are stored there under
        // the same name.
        if (f.frames <= 12)
            save(root / "probe", f.name, bytes);
        // Building a std::string makes this compare the characters; two const char pointers would
        // compare addresses.
        if (f.target == std::string("nut_demux"))
            save(root / "nut_packets", f.name, nut_as_packets(bytes));
    }

    // The byte order mark is a literal of its own because a hex escape takes every hex digit after
    // it, and would swallow the zeros of the timestamp.
    save_texts(root / "srt_demux", "t",
               {"1\n00:00:01,000 --> 00:00:02,500\n<i>Hello</i>\nthere\n\n2\n00:00:03,000 --> "
                "00:00:04,000\nBye\n",
                "\xEF\xBB\xBF" "00:01:02.5 --> 00:01:03.25 X1:10\r\nA\r\n\r\n"});

    save_texts(root / "stream_specifier", "s",
               {"v:0", "p:3:a", "m:language:eng", "#0x100", "a:u", "V", "disp:default+attached_pic",
                "g:i:32:v", "s:1", "i:257"});

    // halve, hyp, n, t and w are not built in: expr_fuzz.cpp supplies them, so renaming them there
    // would turn these seeds into parse errors.
    save_texts(root / "expr", "e",
               {"1+2*3", "sin(PI/2)*n", "st(0, 5); st(1, ld(0)*2); ld(1)", "halve(hyp(3, 4))",
                "if(gt(t, 0.1), 1e3, -1)", "random(1)+2K", "root(ld(0)*ld(0)-2, 4)", "taylor(1, 0)",
                "between(t,0,1)*w"});

    // The labels in and out match the pads that graph_fuzz.cpp opens on its source and sink. None
    // of these texts uses the functions that runs_long counts, so that target does not skip them.
    save_texts(root / "graph", "g",
               {"null", "[in]split[a][b];[a]hflip[c];[b][c]hstack[out]", "crop=w=iw/2:h=ih/2:x=1:y=2,pad=32:32:4:4:red",
                "sws_flags=bicubic;format=gray,transpose=clock,fps=50", "trim=start_frame=1:end_frame=2,setpts=N*3",
                "testpattern=s=8x8:d=0.1[t];[in][t]overlay=x=W-w", "[a]null[b];[b]null[a]", "[in]null@x[out] ; ",
                "color=c=red:s=4x4:d=0.1[x];[in][x]concat", "setsar=16/11,setdar=4/3,settb=1/100,vflip",
                "null=enable=between(t\,0\,1)", "[]null", "split=3[a][b]",
                "scale=w=-2:h=9:flags=lanczos,format=rgba", "scale=20:10:force_original_aspect_ratio=increase:force_divisible_by=4:out_range=full",
                "scale=w=oh*a:h=ih/vsub:sws_flags=neighbor,format=gray16le", "zscale=s=8x6:f=spline36:m=709:r=full"});

    // Each doubled backslash is a single one in the seed. It escapes a separator inside a value,
    // so a\=b reaches the parser as one value instead of ending at the sign.
    save_texts(root / "options", "o",
               {"b=1M:flags=+low_delay:time_base=1/25", "ar=48000:ch_layout=stereo:sample_fmt=s16",
                "pixel_format=yuv420p:video_size=hd720:top=1",
                "strict=-2:err_detect=crccheck+bitstream:codec_tag=0x30323449",
                "probesize=32:fflags=+genpts:metadata=a\\=b",
                "analyzeduration=1.5:max_delay=-1:skip_initial_bytes=7",
                "dict=a\\=1\\:b\\=2:rate=ntsc:color=red@0.5:u64=18446744073709551615",
                "ints=1|2|3:strs=a|b:size=hd720:dur=-01\\:02.5:layout=5.1:bin=00ff:q=16\\:9",
                "flags=+a-b:pix=nv12:smp=fltp:bool=auto:u32=7:depth=3:label=x"});

    // which becomes the first byte of the seed, ahead of the text.
    struct ParseSeed {
        uint8_t which;
        const char *text;
    };
    // Layout texts (which 0) are preceded by the bits that pick lookups, masks and the retype.
    const ParseSeed parses[] = {{0, "5.1(side)|FL"},
                                {0, "FL+FR+LFE|LFE"},
                                {0, "ambisonic 2+stereo|AMBI3"},
                                {0, "2 channels (FL@a+USR7)|@a"},
                                {0, "0x3f"},
                                {0, "6c"},
                                {0, "3C|FC"},
                                {0x11, "16:9"},
                                {1, "1.001*30000"},
                                {2, "hd720"},
                                {2, "640x480"},
                                {3, "ntsc"},
                                {3, "30000/1001"},
                                {4, "red@0.5"},
                                {0x84, "#ff8000cc"},
                                {5, "now"},
                                {0x85, "-01:02:03.5"},
                                {5, "2000-02-29T12:00:00+01:00"},
                                {6, "%Y-%m-%d %H:%M:%S|2024-01-01 00:00:00"},
                                {0xf7, "?a=1&b=c+d|b"}};
    int n = 0;
    for (const ParseSeed &p : parses) {
        Bytes seed = text(p.text, p.which, true);
        // Among the values in the table, only 0 passes this test, so just the layout texts get the
        // extra bytes.
        if (p.which % 9 == 0) {
            // Eight bytes go between the selector and the text. Two of them vary with the seed
            // number: seed 5 gets 0 and 1, seed 6 gets 1 and 2.
            const Bytes bits = {0x3f, 0, uint8_t(n % 5), 0, uint8_t(n % 4), 0, 0, 0};
            seed.insert(seed.begin() + 1, bits.begin(), bits.end());
        }
        // n rises only here, after the bits above were derived from it, so the file number and the
        // bits belong to the same seed.
        save(root / "parse", "p" + std::to_string(n++), seed);
    }

    // Decoder index, packet size, field order, then the parameters and the packet bytes.
    const Bytes video = {0, 12, 0, 0, 4, 0, 2, 0, 1, 0, 0, 0,  0,  0,
                         0, 0,  1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Bytes audio = {1, 8, 0, 0, 0x40, 0x1f, 0, 0, 1, 2, 0, 16, 0, 1, 0,
                         2, 0, 3, 0, 4,    0,    5, 0, 6, 0, 7, 0,  8, 0};
    // In the rawvideo seed the size byte 12 matches the closing bytes 1 to 12, so a change to the
    // packet's length must be made in both places.
    save(root / "raw_decode", "rawvideo", video);
    save(root / "raw_decode", "pcm", audio);
    return 0;
}
