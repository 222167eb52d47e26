/*
 * Turns subtitle text into timed cues and writes one cue back as text. The small readers take a
 * view by reference and cut what they consume from its front, so the caller continues where the
 * reader stopped. parse_document goes line by line and lets parse_timing decide whether a line
 * opens a cue; after a broken one it resumes past the next blank line. Times are in milliseconds
 * throughout.
 */
#include "format/subrip/srt_text.h"

#include <cinttypes>
#include <cstdio>

namespace zm::srt {

namespace {

constexpr std::string_view kArrow = "-->";
constexpr int64_t kMaxHours = 1000000; // keeps every sum far inside 64 bits

// Reads an unsigned decimal of at most `max_digits` digits.
bool read_number(std::string_view &s, int max_digits, int64_t *v)
{
    int64_t n = 0;
    int digits = 0;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9' && digits < max_digits) {
        n = n * 10 + (s[0] - '0');
        s.remove_prefix(1);
        digits++;
    }
    *v = n;
    // Digits beyond max_digits stay in the view, so "123" read with a limit of 2 leaves "3" for
    // the caller's next check to reject.
    return digits > 0;
}

void skip_spaces(std::string_view &s)
{
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t'))
        s.remove_prefix(1);
}

// "[HH:]MM:SS,mmm" with ',' or '.' before the milliseconds.
bool read_time(std::string_view &s, int64_t *ms)
{
    // Which unit a and b hold is known only after a possible second colon; c stays -1 when there
    // is none.
    int64_t a, b, c = -1, frac = 0;
    if (!read_number(s, 7, &a) || s.empty() || s[0] != ':')
        return false;
    s.remove_prefix(1);
    if (!read_number(s, 2, &b))
        return false;
    if (!s.empty() && s[0] == ':') {
        s.remove_prefix(1);
        if (!read_number(s, 2, &c))
            return false;
    }
    if (!s.empty() && (s[0] == ',' || s[0] == '.')) {
        s.remove_prefix(1);
        int digits = 0;
        int64_t f = 0;
        // Digits after the third are consumed but dropped, and short fractions are padded: ",5"
        // gives 500 and ",1234" gives 123.
        while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
            if (digits < 3) {
                f = f * 10 + (s[0] - '0');
                digits++;
            }
            s.remove_prefix(1);
        }
        for (; digits < 3; digits++)
            f *= 10;
        frac = f;
    }
    // "01:02:03,5" becomes 3723500 ms, while "02:03" is read as 2 minutes 3 seconds.
    const int64_t hours = c >= 0 ? a : 0, minutes = c >= 0 ? b : a, seconds = c >= 0 ? c : b;
    if (hours > kMaxHours || minutes > 59 || seconds > 59)
        return false;
    *ms = ((hours * 60 + minutes) * 60 + seconds) * 1000 + frac;
    return true;
}

std::string_view next_line(std::string_view &doc)
{
    const size_t nl = doc.find('\n');
    std::string_view line = doc.substr(0, nl);
    // Without a line break the rest of the document is the last line, and doc becomes empty, which
    // ends the callers' loops.
    doc.remove_prefix(nl == std::string_view::npos ? doc.size() : nl + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

bool blank(std::string_view line)
{
    for (char c : line)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

bool is_counter(std::string_view line)
{
    skip_spaces(line);
    int64_t v;
    // Eighteen digits fit in int64_t; a longer number leaves digits behind and fails the final
    // empty test.
    if (!read_number(line, 18, &v))
        return false;
    skip_spaces(line);
    return line.empty();
}

} // namespace

bool parse_timing(std::string_view line, int64_t *start_ms, int64_t *end_ms)
{
    skip_spaces(line);
    if (!read_time(line, start_ms))
        return false;
    skip_spaces(line);
    if (!line.starts_with(kArrow))
        return false;
    line.remove_prefix(kArrow.size());
    skip_spaces(line);
    // Text after the end time is ignored. *start_ms may already be written when this returns
    // false.
    return read_time(line, end_ms);
}

std::vector<Cue> parse_document(std::string_view doc, int *skipped)
{
    *skipped = 0;
    // Taken before the byte order mark is removed, so that cue positions count its three bytes.
    const size_t total = doc.size();
    if (doc.starts_with("\xEF\xBB\xBF"))
        doc.remove_prefix(3);
    std::vector<Cue> cues;
    while (!doc.empty()) {
        const int64_t pos = static_cast<int64_t>(total - doc.size());
        std::string_view line = next_line(doc);
        if (blank(line))
            continue;
        // The counter is optional: some writers leave it out.
        if (is_counter(line) && !doc.empty())
            line = next_line(doc);
        Cue cue{0, 0, pos, {}};
        if (!parse_timing(line, &cue.start_ms, &cue.end_ms)) {
            ++*skipped;
            // Tests the line already read first, so a blank line in place of the timing ends the
            // skip at once.
            while (!doc.empty() && !blank(line))
                line = next_line(doc);
            continue;
        }
        while (!doc.empty()) {
            // A counter followed by a timing line starts the next cue even without a blank line.
            std::string_view peek = doc;
            // Reads ahead on a copy; doc moves on only once the line is accepted as text, so the
            // outer loop sees the next cue's counter again.
            const std::string_view text = next_line(peek);
            if (blank(text))
                break;
            std::string_view after = peek;
            int64_t a, b;
            if (is_counter(text) && parse_timing(next_line(after), &a, &b))
                break;
            if (!cue.text.empty())
                cue.text += '\n';
            cue.text.append(text);
            doc = peek;
        }
        cues.push_back(std::move(cue));
    }
    return cues;
}

std::string format_cue(int counter, int64_t start_ms, int64_t end_ms, std::string_view text)
{
    auto stamp = [](int64_t ms, char *buf, size_t size) {
        ms = ms < 0 ? 0 : ms;
        std::snprintf(buf, size, "%02" PRId64 ":%02d:%02d,%03d", ms / 3600000,
                      static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                      static_cast<int>(ms % 1000));
    };
    char a[40], b[40];
    stamp(start_ms, a, sizeof a);
    stamp(end_ms, b, sizeof b);
    std::string out = std::to_string(counter) + "\n" + a + " --> " + b + "\n";
    out.append(text);
    // With empty text this also removes the timing line's own break, so exactly one blank line
    // still follows.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    out += "\n\n";
    return out;
}

} // namespace zm::srt
