/*
 * Translates between SubRip markup and ASS override tags. Towards ASS, the input is consumed from
 * the front: a line break, a known tag or a single character at a time. The way back builds on
 * walk_ass_text, which splits ASS text into characters and tags and hands them to callbacks, so
 * other encoders can use the same walk. Both directions share one tag table, which keeps them
 * symmetrical for italic, bold, underline and strikeout.
 */
#include "codec/text/subrip_markup.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>

namespace zm::subrip {

namespace {

struct TagPair {
    const char *srt_open, *srt_close, *ass_on, *ass_off;
};

constexpr TagPair kTags[] = {
    {"<i>", "</i>", "\\i1", "\\i0"},
    {"<b>", "</b>", "\\b1", "\\b0"},
    {"<u>", "</u>", "\\u1", "\\u0"},
    {"<s>", "</s>", "\\s1", "\\s0"},
};

constexpr int kAssEventFields = 8; // before the text

// Compares without regard to case, so "<I>" matches "<i>".
bool starts_with_nocase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (std::tolower(static_cast<unsigned char>(s[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// <font color="#RRGGBB"> (quotes optional): the ASS colour tag, BGR order.
bool font_color(std::string_view tag, std::string *out)
{
    const size_t hash = tag.find('#');
    // Needs the '#' and six digits after it, hence 7 characters from `hash` on.
    if (hash == std::string_view::npos || tag.size() < hash + 7)
        return false;
    const std::string_view rgb = tag.substr(hash + 1, 6);
    for (char c : rgb)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    *out += "{\\c&H";
    // Swaps the byte pairs: #FF8000 becomes {\c&H0080FF&}.
    out->append(rgb.substr(4, 2));
    out->append(rgb.substr(2, 2));
    out->append(rgb.substr(0, 2));
    *out += "&}";
    return true;
}

} // namespace

std::string markup_to_ass(std::string_view s)
{
    std::string out;
    while (!s.empty()) {
        // A '\r' without a '\n' behind it is not a line break here and is copied like other
        // characters.
        if (s.starts_with("\r\n") || s[0] == '\n') {
            out += "\\N";
            s.remove_prefix(s[0] == '\r' ? 2 : 1);
            continue;
        }
        bool done = false;
        for (const TagPair &t : kTags) {
            if (starts_with_nocase(s, t.srt_open) || starts_with_nocase(s, t.srt_close)) {
                const bool open = starts_with_nocase(s, t.srt_open);
                out += '{';
                out += open ? t.ass_on : t.ass_off;
                out += '}';
                s.remove_prefix(std::strlen(open ? t.srt_open : t.srt_close));
                done = true;
                break;
            }
        }
        if (!done && starts_with_nocase(s, "<font")) {
            const size_t end = s.find('>');
            if (end != std::string_view::npos) {
                // The result is ignored on purpose: a font tag without a usable colour is removed
                // and leaves nothing behind. One without a closing '>' stays as text.
                font_color(s.substr(0, end), &out); // faces and sizes have no tag here
                s.remove_prefix(end + 1);
                done = true;
            }
        } else if (!done && starts_with_nocase(s, "</font>")) {
            out += "{\\c}";
            s.remove_prefix(7);
            done = true;
        }
        if (!done) {
            out += s[0];
            s.remove_prefix(1);
        }
    }
    // Drops line breaks at the very end: "a\n\n" gives "a". A break followed by a closing tag
    // stays, since the output then ends with "}".
    while (out.ends_with("\\N"))
        out.resize(out.size() - 2);
    return out;
}

void walk_ass_text(std::string_view s, const std::function<void(char)> &text,
                   const std::function<void(std::string_view)> &tag)
{
    while (!s.empty()) {
        if (s.starts_with("\\N") || s.starts_with("\\n")) {
            text('\n');
            s.remove_prefix(2);
        } else if (s.starts_with("\\h")) {
            text(' ');
            s.remove_prefix(2);
        } else if (s[0] == '{') {
            const size_t end = s.find('}');
            // An opening brace that is never closed starts no block, so the rest goes out as
            // literal text, backslashes included.
            if (end == std::string_view::npos) {
                for (char c : s)
                    text(c);
                break;
            }
            std::string_view block = s.substr(1, end - 1);
            s.remove_prefix(end + 1);
            // Each override tag starts with a backslash.
            while (!block.empty()) {
                // The search starts at 1 to skip the tag's own backslash: "\b1\i0" is split into
                // "\b1" and "\i0". Text before the first backslash is also handed over as a piece,
                // so callbacks must check what they get.
                const size_t next = block.find('\\', 1);
                tag(block.substr(0, next));
                block.remove_prefix(next == std::string_view::npos ? block.size() : next);
            }
        } else {
            text(s[0]);
            s.remove_prefix(1);
        }
    }
}

// Tags must match the table exactly, so \b700 or a colour tag leaves no trace in the output.
std::string ass_to_markup(std::string_view s)
{
    std::string out;
    walk_ass_text(
        s, [&out](char c) { out += c; },
        [&out](std::string_view tag) {
            for (const TagPair &t : kTags) {
                if (tag == t.ass_on)
                    out += t.srt_open;
                else if (tag == t.ass_off)
                    out += t.srt_close;
            }
        });
    return out;
}

std::string_view ass_event_text(std::string_view event)
{
    // Only the first eight commas separate fields, so commas in the text survive. An event with
    // fewer gives an empty view. The result points into the caller's string and must not outlive
    // it.
    for (int i = 0; i < kAssEventFields; i++) {
        const size_t comma = event.find(',');
        if (comma == std::string_view::npos)
            return {};
        event.remove_prefix(comma + 1);
    }
    return event;
}

} // namespace zm::subrip
