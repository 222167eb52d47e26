// The stream-level side data lines of a container summary. Every payload is read from its
// little-endian byte layout after checking its size; a short payload prints "invalid data".
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "codec/packet/packet_side_data.h"
#include "format/summary/summary.h"
#include "util/log.h"

namespace {

// Prints each side data entry as one log line pieced together from several calls. The entry point
// is dump_side_data: it writes the heading, then for each entry the indent and name, picks a
// renderer by type and closes the line with a newline. Renderers receive the raw bytes and a
// shared SideDataLine carrying log level, picture size and frame rate, and decode fixed offsets
// through the rd helpers. They keep no state between entries, and one that rejects its payload
// does not stop the loop.
uint32_t rd32(const uint8_t *p)
{
    // The top byte is widened to unsigned before the shift, because as an int a value of 0x80 or
    // more would run into the sign bit. Bytes 78 56 34 12 give 0x12345678.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
int32_t rd32s(const uint8_t *p)
{
    return static_cast<int32_t>(rd32(p));
}
uint64_t rd64(const uint8_t *p)
{
    // The high word has to be 64 bits wide before it is shifted by 32.
    return rd32(p) | (static_cast<uint64_t>(rd32(p + 4)) << 32);
}
// Numerator first, then denominator, both signed. The division is done in double, so a zero
// denominator gives infinity or NaN rather than an integer trap; stereo3d tests the words
// beforehand to leave such values out.
double rd_rational(const uint8_t *p)
{
    const int32_t den = rd32s(p + 4);
    return static_cast<double>(rd32s(p)) / den;
}

// Sizes of the fixed payload layouts.
constexpr size_t PARAM_FLAGS_SIZE = 4;
constexpr size_t REPLAYGAIN_SIZE = 16;
constexpr size_t DISPLAYMATRIX_SIZE = 36;
constexpr size_t STEREO3D_SIZE = 36;
constexpr size_t AUDIO_SERVICE_SIZE = 4;
constexpr size_t QUALITY_STATS_SIZE = 5;
constexpr size_t CPB_SIZE = 40;
constexpr size_t MASTERING_SIZE = 88;
constexpr size_t SPHERICAL_SIZE = 36;
constexpr size_t CONTENT_LIGHT_SIZE = 8;
constexpr size_t DOVI_SIZE = 9;
// A count word and room for three timecode words. This size must match exactly, while the other
// layouts accept longer payloads and ignore the excess.
constexpr size_t S12M_SIZE = 16;
constexpr size_t AMBIENT_SIZE = 24;
constexpr size_t CROPPING_SIZE = 16;
constexpr size_t REFERENCE_DISPLAYS_SIZE = 4;

// Bits of the leading flag word. Values follow it in this order and only for the bits set: one
// word for the rate, two for the dimensions.
constexpr uint32_t PARAM_SAMPLE_RATE = 4;
constexpr uint32_t PARAM_DIMENSIONS = 8;
constexpr int SPHERICAL_CUBEMAP = 1;
constexpr int SPHERICAL_EQUIRECT_TILE = 2;

// This table and the ones below are indexed by the stored number, so the order of their entries
// must follow the payload encoding.
constexpr const char *STEREO3D_TYPES[] = {"2D",
                                          "side by side",
                                          "top and bottom",
                                          "frame alternate",
                                          "checkerboard",
                                          "side by side (quincunx subsampling)",
                                          "interleaved lines",
                                          "interleaved columns",
                                          "unspecified"};
constexpr const char *STEREO3D_VIEWS[] = {"packed", "left", "right", "unspecified"};
constexpr const char *STEREO3D_EYES[] = {"none", "left", "right"};
constexpr const char *PROJECTIONS[] = {
    "equirectangular", "cubemap", "tiled equirectangular", "half equirectangular",
    "rectilinear",     "fisheye", "parametric immersive"};
constexpr const char *SERVICE_TYPES[] = {
    "main",       "effects",   "visually impaired", "hearing impaired", "dialogue",
    "commentary", "emergency", "voice over",        "karaoke"};
constexpr char PICTURE_TYPES[] = {'?', 'I', 'P', 'B', 'S', 'i', 'p', 'b'};

// The index is unsigned, so a negative stored value turns into a huge one and falls out of range
// like any other unlisted number.
template <size_t N> const char *table_name(const char *const (&table)[N], uint32_t v)
{
    return v < N ? table[v] : "unknown";
}

// What a renderer needs besides the payload. The picture size is used only by spherical and the
// frame rate only by s12m_timecode.
struct SideDataLine {
    int level;
    int width, height;
    Rational frame_rate;

    void invalid() const { log_message(nullptr, LOG_ERROR, "invalid data\n"); }
};

void param_change(const SideDataLine &l, const uint8_t *p, size_t size)
{
    if (size < PARAM_FLAGS_SIZE)
        return l.invalid();
    const uint32_t flags = rd32(p);
    // Offset of the next unread value. With both bits set the rate is at 4, width at 8 and height
    // at 12; without the rate bit the dimensions move up to 4.
    size_t off = PARAM_FLAGS_SIZE;
    if (flags & PARAM_SAMPLE_RATE) {
        if (size - off < 4)
            return log_message(nullptr, LOG_ERROR, "unknown param\n");
        log_message(nullptr, l.level, "sample_rate %u, ", rd32(p + off));
        off += 4;
    }
    if (flags & PARAM_DIMENSIONS) {
        // The remaining size is checked per value, so a 12-byte payload with both flags still
        // prints its rate before this check stops it: 12 - 8 leaves 4 of the 8 bytes needed.
        if (size - off < 8)
            return log_message(nullptr, LOG_ERROR, "unknown param\n");
        log_message(nullptr, l.level, "width %u height %u", rd32(p + off), rd32(p + off + 4));
    }
}

// Four words, gains at even positions and peaks at odd ones, each kind with its own scale and its
// own marker for an unknown value.
void replay_gain(const SideDataLine &l, const uint8_t *p, size_t size)
{
    if (size < REPLAYGAIN_SIZE)
        return l.invalid();
    static constexpr const char *labels[] = {"track gain", "track peak", "album gain",
                                             "album peak"};
    for (int i = 0; i < 4; i++) {
        log_message(nullptr, l.level, "%s - ", labels[i]);
        const uint8_t *v = p + 4 * i;
        if (i % 2 == 0) {
            // Gains are signed and stored times 100000, so -650000 prints as -6.500000. INT32_MIN
            // is the unknown marker and must be caught before scaling.
            const int32_t gain = rd32s(v);
            if (gain == INT32_MIN)
                log_message(nullptr, l.level, "unknown");
            else
                log_message(nullptr, l.level, "%f", gain / 100000.0);
        } else {
            // Peaks are unsigned 0.32 fixed point: 0x80000000 prints as 0.500000. Zero means
            // unknown, not silence.
            const uint32_t peak = rd32(v);
            if (!peak)
                log_message(nullptr, l.level, "unknown");
            else
                log_message(nullptr, l.level, "%f", std::ldexp(static_cast<double>(peak), -32));
        }
        log_message(nullptr, l.level, ", ");
    }
}

// Derives the angle from the upper left 2x2 part of the 3x3 matrix, whose entries are 16.16 fixed
// point. The third column and last row are not read.
void display_matrix(const SideDataLine &l, const uint8_t *p, size_t size)
{
    if (size < DISPLAYMATRIX_SIZE)
        return l.invalid();
    const double m0 = rd32s(p) / 65536.0, m1 = rd32s(p + 4) / 65536.0;
    const double m3 = rd32s(p + 12) / 65536.0, m4 = rd32s(p + 16) / 65536.0;
    // Column lengths, divided out below so that scaling does not distort the angle. With m0 = 0,
    // m1 = 1, m3 = -1 and m4 = 0 both are 1, atan2(1, 0) is 90 degrees and the line shows -90.00.
    const double s0 = std::hypot(m0, m3), s1 = std::hypot(m1, m4);
    // Stays NaN when a column is all zero, as such a matrix has no rotation to report and the
    // division would fail.
    double angle = NAN;
    if (s0 != 0 && s1 != 0)
        angle = -std::atan2(m1 / s1, m0 / s0) * 180 / M_PI;
    log_message(nullptr, l.level, "rotation of %.2f degrees", angle);
}

void stereo3d(const SideDataLine &l, const uint8_t *p, size_t size)
{
    if (size < STEREO3D_SIZE)
        return l.invalid();
    log_message(nullptr, l.level, "%s, view: %s, primary eye: %s",
                table_name(STEREO3D_TYPES, rd32(p)), table_name(STEREO3D_VIEWS, rd32(p + 8)),
                table_name(STEREO3D_EYES, rd32(p + 12)));
    // From here on, fields are printed only when set, so a zero baseline adds nothing to the line.
    if (const uint32_t baseline = rd32(p + 16))
        log_message(nullptr, l.level, ", baseline: %u", baseline);
    // Both halves of the fraction must be non-zero: this hides unset values and keeps rd_rational
    // from dividing by zero.
    if (rd32s(p + 20) && rd32s(p + 24))
        log_message(nullptr, l.level, ", horizontal_disparity_adjustment: %0.4f",
                    rd_rational(p + 20));
    if (rd32s(p + 28) && rd32s(p + 32))
        log_message(nullptr, l.level, ", horizontal_field_of_view: %0.3f", rd_rational(p + 28));
    if (rd32(p + 4) & 1)
        log_message(nullptr, l.level, " (inverted)");
}

// An unlisted type is reported at warning level instead of the level of the rest of the line, so
// it can show where the line itself is filtered out.
void audio_service(const SideDataLine &l, const uint8_t *p, size_t size)
{
    if (size < AUDIO_SERVICE_SIZE)
        return l.invalid();
    const uint32_t type = rd32(p);
    if (type < std::size(SERVICE_TYPES))
        log_message(nullptr, l.level, "%s", SERVICE_TYPES[type]);
    else
        log_message(nullptr, LOG_WARNING, "unknown");
}

void quality_stats(const SideDataLine &l, const uint8_t *p, size_t size)
{
    if (size < QUALITY_STATS_SIZE)
        return l.invalid();
    // The picture type is a single byte after the 32-bit quality value. Numbers past the table
    // print '?', the same as type 0.
    const uint8_t type = p[4];
    log_message(nullptr, l.level, "%d, pict_type: %c", rd32s(p),
                type < sizeof PICTURE_TYPES ? PICTURE_TYPES[type] : '?');
}

void cpb_properties(const SideDataLine &l, const uint8_t *p, size_t size)
{
    if (size < CPB_SIZE)
        return l.invalid();
    log_message(nullptr, l.level,
                "bitrate max/min/avg: %" PRId64 "/%" PRId64 "/%" PRId64 " buffer size: %" PRId64
                " ",
                static_cast<int64_t>(rd64(p)), static_cast<int64_t>(rd64(p + 8)),
                static_cast<int64_t>(rd64(p + 16)), static_cast<int64_t>(rd64(p + 24)));
    // All bits set marks an unknown delay, so it is compared before being printed as a number.
    const uint64_t delay = rd64(p + 32);
    if (delay == UINT64_MAX)
        log_message(nullptr, l.level, "vbv_delay: N/A");
    else
        log_message(nullptr, l.level, "vbv_delay: %" PRIu64, delay);
}

void mastering_display(const SideDataLine &l, const uint8_t *p, size_t size)
{
    if (size < MASTERING_SIZE)
        return l.invalid();
    // Ten consecutive fractions of 8 bytes each: x and y for three primaries and the white point,
    // then minimum and maximum luminance. The two presence flags follow at offset 80; they are
    // printed but do not suppress the values.
    double v[10];
    for (int i = 0; i < 10; i++)
        v[i] = rd_rational(p + 8 * i);
    log_message(nullptr, l.level,
                "has_primaries:%d has_luminance:%d r(%5.4f,%5.4f) g(%5.4f,%5.4f) b(%5.4f %5.4f) "
                "wp(%5.4f, %5.4f) min_luminance=%f, max_luminance=%f",
                rd32s(p + 80), rd32s(p + 84), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                v[9]);
}

// Bounds are 0.32 fixed-point fractions of the picture size.
size_t bound_pixels(uint32_t bound, int extent)
{
    // The product of two 32-bit values fits in 64 bits, and the shift drops the fraction. A bound
    // of 0x40000000 on a width of 1920 gives 480; a negative extent counts as 0.
    return static_cast<size_t>(
        (static_cast<uint64_t>(bound) * static_cast<uint32_t>(std::max(extent, 0))) >> 32);
}

void spherical(const SideDataLine &l, const uint8_t *p, size_t size)
{
    if (size < SPHERICAL_SIZE)
        return l.invalid();
    const uint32_t projection = rd32(p);
    log_message(nullptr, l.level, "%s ", table_name(PROJECTIONS, projection));
    // Angles are signed 16.16 fixed point, so 5898240 prints as 90.000000. They are left out when
    // all three are zero.
    const int32_t yaw = rd32s(p + 4), pitch = rd32s(p + 8), roll = rd32s(p + 12);
    if (yaw || pitch || roll)
        log_message(nullptr, l.level, "(%f/%f/%f) ", yaw / 65536.0, pitch / 65536.0,
                    roll / 65536.0);
    // Only these two projections have extra fields to show. Horizontal bounds scale with the width
    // and vertical ones with the height, so swapping the extents would give wrong pixels.
    if (projection == SPHERICAL_EQUIRECT_TILE) {
        const size_t left = bound_pixels(rd32(p + 16), l.width);
        const size_t top = bound_pixels(rd32(p + 20), l.height);
        const size_t right = bound_pixels(rd32(p + 24), l.width);
        const size_t bottom = bound_pixels(rd32(p + 28), l.height);
        log_message(nullptr, l.level, "[%zu, %zu, %zu, %zu] ", left, top, right, bottom);
    } else if (projection == SPHERICAL_CUBEMAP) {
        log_message(nullptr, l.level, "[pad %u] ", rd32(p + 32));
    }
}

void content_light(const SideDataLine &l, const uint8_t *p, size_t size)
{
    if (size < CONTENT_LIGHT_SIZE)
        return l.invalid();
    log_message(nullptr, l.level, "MaxCLL=%d, MaxFALL=%d", rd32s(p), rd32s(p + 4));
}

void dovi_conf(const SideDataLine &l, const uint8_t *p, size_t size)
{
    if (size < DOVI_SIZE)
        return l.invalid();
    log_message(nullptr, l.level,
                "version: %d.%d, profile: %d, level: %d, rpu flag: %d, el flag: %d, bl flag: %d, "
                "compatibility id: %d, compression: %d",
                p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
}

// Joins two decimal digits. The tens mask is narrower than a nibble because flag bits share the
// upper bits of that nibble and must not count as digits.
unsigned bcd(uint32_t v, int tens_shift, unsigned tens_mask, int units_shift)
{
    return ((v >> tens_shift) & tens_mask) * 10 + ((v >> units_shift) & 0xF);
}

// The SMPTE 12-1 time address of a packed timecode word at `rate` frames per second.
void timecode_text(char *buf, size_t size, uint32_t tc, Rational rate)
{
    // Bit 30 is the drop-frame flag and selects ';' before the frames. The word 0x12345607 reads
    // as 07:56:34:12, and 0x52345607 differs only in that flag, giving 07:56:34;12.
    const bool drop = tc & (1u << 30);
    const unsigned hh = bcd(tc, 4, 0x3, 0);
    const unsigned mm = bcd(tc, 12, 0x7, 8);
    const unsigned ss = bcd(tc, 20, 0x7, 16);
    unsigned ff = bcd(tc, 28, 0x3, 24);
    // Two frame digits stop at 39, so above 30 fps the field counts frame pairs and a separate bit
    // picks the frame within the pair. Frame 12 at 60 fps becomes 24, or 25 with bit 23 set. The
    // 64-bit products avoid overflow, and 30000/1001 stays below the limit.
    if (rate.den > 0 && rate.num > 30 * static_cast<int64_t>(rate.den)) {
        // The pair bit sits at a different position for exactly 50 fps: bit 7 instead of 23.
        const bool fifty = rate.num == 50 * static_cast<int64_t>(rate.den);
        ff = ff * 2 + ((tc >> (fifty ? 7 : 23)) & 1);
    }
    std::snprintf(buf, size, "%02u:%02u:%02u%c%02u", hh, mm, ss, drop ? ';' : ':', ff);
}

void s12m_timecode(const SideDataLine &l, const uint8_t *p, size_t size)
{
    // A wrong size is turned into an impossible count, so one comparison rejects both cases. The
    // limit of 3 keeps the last word read at offset 12, inside the 16 bytes.
    const uint32_t count = size == S12M_SIZE ? rd32(p) : UINT32_MAX;
    if (count > 3)
        return l.invalid();
    for (uint32_t i = 0; i < count; i++) {
        char text[32];
        timecode_text(text, sizeof text, rd32(p + 4 + 4 * i), l.frame_rate);
        log_message(nullptr, l.level, "timecode - %s%s", text, i + 1 < count ? ", " : "");
    }
}

void ambient(const SideDataLine &l, const uint8_t *p, size_t size)
{
    if (size < AMBIENT_SIZE)
        return l.invalid();
    log_message(nullptr, l.level, "ambient_illuminance=%f, ambient_light_x=%f, ambient_light_y=%f",
                rd_rational(p), rd_rational(p + 8), rd_rational(p + 16));
}

void frame_cropping(const SideDataLine &l, const uint8_t *p, size_t size)
{
    if (size < CROPPING_SIZE)
        return log_message(nullptr, l.level, "invalid data\n");
    // The second pair of words is printed ahead of the first, so the output order differs from the
    // storage order.
    log_message(nullptr, l.level, "%u/%u/%u/%u", rd32(p + 8), rd32(p + 12), rd32(p), rd32(p + 4));
}

void reference_displays(const SideDataLine &l, const uint8_t *p, size_t size)
{
    if (size < REFERENCE_DISPLAYS_SIZE)
        return l.invalid();
    // The count is the single byte at offset 3, the last one covered by the size check.
    log_message(nullptr, l.level, "number of reference displays: %u", p[3]);
}

using Renderer = void (*)(const SideDataLine &, const uint8_t *, size_t);

// Null means the type has no renderer here, and the caller then prints only the payload size. A
// new renderer takes effect once it has a case in this switch.
Renderer renderer_for(int type)
{
    switch (type) {
    case PKT_DATA_PARAM_CHANGE: return param_change;
    case PKT_DATA_REPLAYGAIN: return replay_gain;
    case PKT_DATA_DISPLAYMATRIX: return display_matrix;
    case PKT_DATA_STEREO3D: return stereo3d;
    case PKT_DATA_AUDIO_SERVICE_TYPE: return audio_service;
    case PKT_DATA_QUALITY_STATS: return quality_stats;
    case PKT_DATA_CPB_PROPERTIES: return cpb_properties;
    case PKT_DATA_MASTERING_DISPLAY_METADATA: return mastering_display;
    case PKT_DATA_SPHERICAL: return spherical;
    case PKT_DATA_CONTENT_LIGHT_LEVEL: return content_light;
    case PKT_DATA_DOVI_CONF: return dovi_conf;
    case PKT_DATA_S12M_TIMECODE: return s12m_timecode;
    case PKT_DATA_AMBIENT_VIEWING_ENVIRONMENT: return ambient;
    case PKT_DATA_FRAME_CROPPING: return frame_cropping;
    case PKT_DATA_3D_REFERENCE_DISPLAYS: return reference_displays;
    default: return nullptr;
    }
}

} // namespace

namespace zm::detail {

void dump_side_data(const PacketSideData *sd, int nb, const char *indent, int level, int width,
                    int height, Rational frame_rate)
{
    if (!sd || nb <= 0)
        return;
    log_message(nullptr, level, "%sSide data:\n", indent);
    const SideDataLine line{level, width, height, frame_rate};
    for (int i = 0; i < nb; i++) {
        const PacketSideData &e = sd[i];
        log_message(nullptr, level, "%s  ", indent);
        const char *name = packet_side_data_name(e.type);
        if (!name) {
            log_message(nullptr, level, "unknown side data type %d (%zu bytes)", e.type, e.size);
        } else {
            log_message(nullptr, level, "%s: ", name);
            // Null data is passed on with size 0, which fails every renderer's size check before a
            // byte is read.
            if (Renderer r = renderer_for(e.type))
                r(line, e.data, e.data ? e.size : 0);
            else
                log_message(nullptr, level, "(%zu bytes)", e.size);
        }
        log_message(nullptr, level, "\n");
    }
}

} // namespace zm::detail
