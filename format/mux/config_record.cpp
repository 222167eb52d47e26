#include "format/mux/config_record.h"

#include <cerrno>

#include "codec/codec_id.h"
#include "format/format_context.h"
#include "util/log.h"

int check_config_record(FormatContext *s, const Stream *st)
{
    const CodecParameters *par = st->codecpar;
    const char *record = par->codec_id == CODEC_ID_H264   ? "avcC"
                         : par->codec_id == CODEC_ID_HEVC ? "hvcC"
                         : par->codec_id == CODEC_ID_AV1  ? "av1C"
                                                          : nullptr;
    if (!record)
        return 0;
    const uint8_t *x = par->extradata;
    const bool annexb = par->extradata_size >= 3 && !x[0] && !x[1] && (x[2] == 1 || !x[2]);
    if (par->extradata_size >= 4 && !annexb)
        return 0;
    log_message(s, LOG_ERROR,
                "Stream #%d needs its decoder configuration record (%s) as extradata; Annex B "
                "parameter sets are not converted here\n",
                st->index, record);
    return -EINVAL;
}
