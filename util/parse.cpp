/*
 * Answers every call with a fixed result and ignores the arguments: -EINVAL from five functions,
 * null from two and 0 from the other two. Outputs stay unwritten, so callers must check the result
 * first.
 */
#include "util/parse.h"

#include <cerrno>

int parse_ratio(Rational *, const char *, int, int, void *)
{
    return -EINVAL;
}
int parse_video_size(int *, int *, const char *)
{
    return -EINVAL;
}
int parse_video_rate(Rational *, const char *)
{
    return -EINVAL;
}
int parse_color(uint8_t *, const char *, int, void *)
{
    return -EINVAL;
}
const char *color_name_at(int, uint8_t *)
{
    return nullptr;
}
int parse_time(int64_t *, const char *, int)
{
    return -EINVAL;
}
const char *small_strptime(const char *, const char *, struct tm *)
{
    return nullptr;
}
int64_t timegm_utc(const struct tm *)
{
    return 0;
}
int find_info_tag(char *, int, const char *, const char *)
{
    return 0;
}
