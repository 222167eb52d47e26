/*
 * Constant tables that fix which codec records exist and in what order a lookup meets them. The
 * two name tables hold plain strings with no link to a record, so adding a name there does not add
 * a codec; a record has to go into builtin_codec_list, at the place its name has in the matching
 * table. The header must be included here: it declares the arrays extern, and without that a const
 * array at namespace scope would be private to this file. Those declarations carry no sizes, so a
 * reader has to stop at the closing null, which must stay last.
 */
#include "codec/codec_list.h"

namespace zm::detail {

// Lookups return the first match, so the order is part of the behaviour: encoders in their fixed
// order, then decoders in theirs (codec_list_encoder_order, codec_list_decoder_order). Only
// implemented codecs appear here.
const Codec *const builtin_codec_list[] = {
    nullptr,
};

// Where each codec goes once it exists: a record sits after every record listed before it here.
// clang-format off
const char *const codec_list_encoder_order[] = {
    "a64multi", "a64multi5", "alias_pix", "amv", "asv1", "asv2", "avrp", "avui", "bitpacked", "bmp",
    "cfhd", "cinepak", "cljr", "comfortnoise", "dnxhd", "dpx", "dvvideo", "dxv", "zmv1", "zmvhuff",
    "fits", "flv", "gif", "h261", "h263", "h263p", "huffyuv", "jpeg2000", "jpegls", "ljpeg",
    "magicyuv", "mjpeg", "mpeg1video", "mpeg2video", "mpeg4", "msmpeg4v2", "msmpeg4", "msrle",
    "msvideo1", "pam", "pbm", "pcx", "pfm", "pgm", "pgmyuv", "phm", "ppm", "prores", "prores_aw",
    "prores_ks", "qoi", "qtrle", "r10k", "r210", "rawvideo", "roqvideo", "rpza", "rv10", "rv20",
    "s302m", "sgi", "smc", "snow", "speedhq", "sunrast", "svq1", "targa", "tiff", "utvideo", "v210",
    "vbn", "vc2", "wbmp", "wrapped_doradav", "wmv1", "wmv2", "xbm", "xface", "xwd", "y41p", "yuv4",
    "aac", "ac3", "ac3_fixed", "alac", "aptx", "aptx_hd", "dca", "dfpwm", "eac3", "flac", "g723_1",
    "hdr", "mlp", "mp2", "mp2fixed", "nellymoser", "opus", "real_144", "sbc", "truehd", "tta",
    "vorbis", "wavpack", "wmav1", "wmav2", "pcm_alaw", "pcm_bluray", "pcm_dvd", "pcm_f32be",
    "pcm_f32le", "pcm_f64be", "pcm_f64le", "pcm_mulaw", "pcm_s8", "pcm_s8_planar", "pcm_s16be",
    "pcm_s16be_planar", "pcm_s16le", "pcm_s16le_planar", "pcm_s24be", "pcm_s24daud", "pcm_s24le",
    "pcm_s24le_planar", "pcm_s32be", "pcm_s32le", "pcm_s32le_planar", "pcm_s64be", "pcm_s64le",
    "pcm_u8", "pcm_u16be", "pcm_u16le", "pcm_u24be", "pcm_u24le", "pcm_u32be", "pcm_u32le",
    "pcm_vidc", "roq_dpcm", "adpcm_adx", "adpcm_argo", "g722", "g726", "g726le", "adpcm_ima_amv",
    "adpcm_ima_alp", "adpcm_ima_apm", "adpcm_ima_qt", "adpcm_ima_ssi", "adpcm_ima_wav",
    "adpcm_ima_ws", "adpcm_ms", "adpcm_swf", "adpcm_yamaha", "ssa", "ass", "dvbsub", "dvdsub",
    "mov_text", "srt", "subrip", "text", "ttml", "webvtt", "xsub", "h263_v4l2m2m", "h264_v4l2m2m",
    "hevc_v4l2m2m", "mpeg4_v4l2m2m", "vp8_v4l2m2m", "vnull", "anull", nullptr,
};
// Names are not unique across the two tables: "flac" and "amv" stand in both, so a record's place
// depends on whether it encodes or decodes as well as on its name. The order is not alphabetical
// and follows no single pattern, so it must not be sorted: "mp3float" comes before "mp3", yet
// "mp2" comes before "mp2float", and "av1" stands near the very end. Where two records both match
// a lookup, the earlier one wins; if "h264" and "h264_v4l2m2m" both did, "h264" would be found
// first. Moving a name can therefore change which decoder is picked.
const char *const codec_list_decoder_order[] = {
    "aasc", "aic", "alias_pix", "agm", "amv", "anm", "ansi", "apv", "arbc", "argo", "asv1", "asv2",
    "aura", "aura2", "avrp", "avrn", "avs", "avui", "bethsoftvid", "bfi", "binkvideo", "bitpacked",
    "bmp", "bmv_video", "brender_pix", "c93", "cavs", "cdgraphics", "cdtoons", "cdxl", "cfhd",
    "cinepak", "clearvideo", "cljr", "cllc", "comfortnoise", "cpia", "cri", "camstudio", "cyuv",
    "dds", "dfa", "dirac", "dnxhd", "dpx", "dsicinvideo", "dvaudio", "dvvideo", "dxtory", "dxv",
    "eacmv", "eamad", "eatgq", "eatgv", "eatqi", "8bps", "8svx_exp", "8svx_fib", "escape124",
    "escape130", "zmv1", "zmvhuff", "fic", "fits", "flic", "flv", "fmvc", "4xm", "fraps", "frwu",
    "gdv", "gem", "gif", "h261", "h263", "h263i", "h263p", "h263_v4l2m2m", "h264", "h264_v4l2m2m",
    "hap", "hevc", "hevc_v4l2m2m", "hnm4video", "hq_hqa", "hqx", "huffyuv", "hymt", "idcinvideo",
    "iff", "imm4", "imm5", "indeo2", "indeo3", "indeo4", "indeo5", "interplayvideo", "ipu",
    "jpeg2000", "jpegls", "jv", "kgv1", "kmvc", "lagarith", "lead", "loco", "m101", "magicyuv",
    "mdec", "media100", "mimic", "mjpeg", "mjpegb", "mmvideo", "mobiclip", "motionpixels",
    "mpeg1video", "mpeg2video", "mpeg4", "mpeg4_v4l2m2m", "mpegvideo", "mpeg1_v4l2m2m",
    "mpeg2_v4l2m2m", "msa1", "msmpeg4v1", "msmpeg4v2", "msmpeg4", "msp2", "msrle", "mss1", "mss2",
    "msvideo1", "mszh", "mts2", "mv30", "mvc1", "mvc2", "mvdv", "mxpeg", "notchlc", "nuv",
    "paf_video", "pam", "pbm", "pcx", "pfm", "pgm", "pgmyuv", "pgx", "phm", "photocd", "pictor",
    "pixlet", "ppm", "prores", "prores_raw", "prosumer", "psd", "ptx", "qdraw", "qoi", "qpeg",
    "qtrle", "r10k", "r210", "rawvideo", "rka", "rl2", "roqvideo", "rpza", "rtv1", "rv10", "rv20",
    "rv30", "rv40", "rv60", "s302m", "sanm", "scpr", "sga", "sgi", "sgirle", "sheervideo",
    "simbiosis_imx", "smackvid", "smc", "smvjpeg", "snow", "sp5x", "speedhq", "speex", "sunrast",
    "svq1", "svq3", "targa", "targa_y216", "theora", "thp", "tiertexseqvideo", "tiff", "tmv",
    "truemotion1", "truemotion2", "truemotion2rt", "tscc2", "txd", "ultimotion", "utvideo", "v210",
    "v210x", "vb", "vbn", "vble", "vc1", "vc1image", "vc1_v4l2m2m", "vcr1", "vmdvideo", "vmix",
    "vmnc", "vp3", "vp4", "vp5", "vp6", "vp6a", "vp6f", "vp7", "vp8", "vp8_v4l2m2m", "vp9",
    "vp9_v4l2m2m", "vqavideo", "vqc", "vvc", "wbmp", "webp_anim", "webp", "wrapped_doradav", "wmv1",
    "wmv2", "wmv3", "wmv3image", "wnv1", "xan_wc3", "xan_wc4", "xbm", "xface", "xl", "xpm", "xwd",
    "y41p", "ylc", "yop", "yuv4", "012v", "aac", "aac_fixed", "aac_latm", "ac3", "ac3_fixed",
    "acelp.kelvin", "ahx", "alac", "als", "amrnb", "amrwb", "apac", "ape", "aptx", "aptx_hd",
    "atrac1", "atrac3", "atrac3al", "atrac3plus", "atrac3plusal", "atrac9", "binkaudio_dct",
    "binkaudio_rdft", "bmv_audio", "bonk", "cook", "dca", "dfpwm", "dolby_e", "dsd_lsbf",
    "dsd_msbf", "dsd_lsbf_planar", "dsd_msbf_planar", "dsicinaudio", "dss_sp", "dst", "eac3",
    "evrc", "fastaudio", "wavesynth", "flac", "ftr", "g723_1", "g728", "g729", "gsm", "gsm_ms",
    "hca", "hcom", "hdr", "iac", "ilbc", "imc", "interplayacm", "mace3", "mace6", "metasound",
    "misc4", "mlp", "mp1", "mp1float", "mp2", "mp2float", "mp3float", "mp3", "mp3adufloat",
    "mp3adu", "mp3on4float", "mp3on4", "mpc7", "mpc8", "msnsiren", "nellymoser", "on2avc", "opus",
    "osq", "paf_audio", "qcelp", "qdm2", "qdmc", "qoa", "real_144", "real_288", "ralf", "sbc",
    "shorten", "sipr", "siren", "smackaud", "tak", "truehd", "truespeech", "tta", "twinvq",
    "vmdaudio", "vorbis", "wavarc", "wavpack", "wmalossless", "wmapro", "wmav1", "wmav2",
    "wmavoice", "ws_snd1", "xma1", "xma2", "pcm_alaw", "pcm_bluray", "pcm_dvd", "pcm_f16le",
    "pcm_f24le", "pcm_f32be", "pcm_f32le", "pcm_f64be", "pcm_f64le", "pcm_lxf", "pcm_mulaw",
    "pcm_s8", "pcm_s8_planar", "pcm_s16be", "pcm_s16be_planar", "pcm_s16le", "pcm_s16le_planar",
    "pcm_s24be", "pcm_s24daud", "pcm_s24le", "pcm_s24le_planar", "pcm_s32be", "pcm_s32le",
    "pcm_s32le_planar", "pcm_s64be", "pcm_s64le", "pcm_sga", "pcm_u8", "pcm_u16be", "pcm_u16le",
    "pcm_u24be", "pcm_u24le", "pcm_u32be", "pcm_u32le", "pcm_vidc", "cbd2_dpcm", "derf_dpcm",
    "gremlin_dpcm", "interplay_dpcm", "roq_dpcm", "sdx2_dpcm", "sol_dpcm", "xan_dpcm", "wady_dpcm",
    "adpcm_4xm", "adpcm_adx", "adpcm_afc", "adpcm_agm", "adpcm_aica", "adpcm_argo", "adpcm_circus",
    "adpcm_ct", "adpcm_dtk", "adpcm_ea", "adpcm_ea_maxis_xa", "adpcm_ea_r1", "adpcm_ea_r2",
    "adpcm_ea_r3", "adpcm_ea_xas", "g722", "g726", "g726le", "adpcm_ima_acorn", "adpcm_ima_amv",
    "adpcm_ima_alp", "adpcm_ima_apc", "adpcm_ima_apm", "adpcm_ima_cunning", "adpcm_ima_dat4",
    "adpcm_ima_dk3", "adpcm_ima_dk4", "adpcm_ima_ea_eacs", "adpcm_ima_ea_sead", "adpcm_ima_escape",
    "adpcm_ima_hvqm2", "adpcm_ima_hvqm4", "adpcm_ima_iss", "adpcm_ima_magix", "adpcm_ima_moflex",
    "adpcm_ima_mtf", "adpcm_ima_oki", "adpcm_ima_pda", "adpcm_ima_qt", "adpcm_ima_rad",
    "adpcm_ima_ssi", "adpcm_ima_smjpeg", "adpcm_ima_wav", "adpcm_ima_ws", "adpcm_ima_xbox",
    "adpcm_ms", "adpcm_mtaf", "adpcm_n64", "adpcm_psx", "adpcm_psxc", "adpcm_sanyo",
    "adpcm_sbpro_2", "adpcm_sbpro_3", "adpcm_sbpro_4", "adpcm_swf", "adpcm_thp", "adpcm_thp_le",
    "adpcm_vima", "adpcm_xa", "adpcm_xmd", "adpcm_yamaha", "adpcm_zork", "ssa", "ass", "cc_dec",
    "dvbsub", "dvdsub", "jacosub", "microdvd", "mov_text", "mpl2", "pgssub", "pjs", "realtext",
    "sami", "srt", "stl", "subrip", "subviewer", "subviewer1", "text", "vplayer", "webvtt", "xsub",
    "bintext", "xbin", "idf", "av1", "vnull", "anull", nullptr,
};
// clang-format on

} // namespace zm::detail
