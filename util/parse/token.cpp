/*
 * Reads tokens out of quoted and escaped text, writes text back in escaped form, and matches names
 * against comma-separated lists. get_token copies characters into a fresh buffer while resolving
 * backslashes and single quotes, and escape_text dispatches to one writer per mode, each appending
 * to a TextBuffer. The backslash and quote writers mirror get_token's rules, so a change to what
 * it treats as special has to be made in them too.
 */
#include "util/parse/token.h"

#include <cstring>

#include "util/mem.h"

namespace {

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

bool in_set(char c, const char *set)
{
    // strchr also finds the terminating zero of the set, so a zero character has to be ruled out
    // first.
    return c && set && strchr(set, c);
}

bool needs_backslash(const char *text, const char *p, const char *special, int flags)
{
    if (in_set(*p, special))
        return true;
    if (flags & ESCAPE_FLAG_STRICT)
        return false;
    // get_token gives these two characters a meaning, so they need protection even when the
    // caller's set omits them.
    if (*p == '\'' || *p == '\\')
        return true;
    if (!is_syntax_space(*p))
        return false;
    // Escaping only the first and last character is enough. "a" followed by two spaces gets a
    // backslash before the last one, and get_token then protects everything up to it, including
    // the space before.
    return (flags & ESCAPE_FLAG_WHITESPACE) || p == text || !p[1];
}

void escape_backslash(TextBuffer *buf, const char *text, const char *special, int flags)
{
    for (const char *p = text; *p; p++) {
        if (needs_backslash(text, p, special, flags))
            text_buffer_append_chars(buf, '\\', 1);
        text_buffer_append_chars(buf, *p, 1);
    }
}

void escape_quote(TextBuffer *buf, const char *text)
{
    text_buffer_append_chars(buf, '\'', 1);
    for (const char *p = text; *p; p++) {
        // Nothing can be escaped inside single quotes, so the run is closed, an escaped quote
        // added and a new run opened: it's becomes 'it'\''s'.
        if (*p == '\'')
            text_buffer_append(buf, "'\\''", 4);
        else
            text_buffer_append_chars(buf, *p, 1);
    }
    text_buffer_append_chars(buf, '\'', 1);
}

void escape_xml(TextBuffer *buf, const char *text, int flags)
{
    for (const char *p = text; *p; p++) {
        const char *entity = nullptr;
        switch (*p) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '\'':
            if (flags & ESCAPE_FLAG_XML_SINGLE_QUOTES)
                entity = "&apos;";
            break;
        case '"':
            if (flags & ESCAPE_FLAG_XML_DOUBLE_QUOTES)
                entity = "&quot;";
            break;
        default: break;
        }
        if (entity)
            text_buffer_append(buf, entity, strlen(entity));
        else
            text_buffer_append_chars(buf, *p, 1);
    }
}

} // namespace

char *get_token(const char **cursor, const char *terminators)
{
    const char *p = *cursor;
    // Resolving escapes and quotes only removes characters, so the input length plus a terminator
    // is enough. On failure *cursor has not moved.
    char *out = static_cast<char *>(mem_alloc(strlen(p) + 1));
    if (!out)
        return nullptr;
    while (is_syntax_space(*p))
        p++;
    size_t len = 0;
    size_t protected_len = 0; // whitespace up to here came from an escape or a quoted run
    while (*p && !in_set(*p, terminators)) {
        char c = *p++;
        // A backslash at the very end has nothing to protect and is kept as an ordinary character.
        if (c == '\\' && *p) {
            out[len++] = *p++;
            protected_len = len;
        } else if (c == '\'') {
            while (*p && *p != '\'')
                out[len++] = *p++;
            // An unclosed quote runs to the end of the text, where there is no closing quote to
            // skip.
            if (*p)
                p++;
            protected_len = len;
        } else {
            out[len++] = c;
        }
    }
    while (len > protected_len && is_syntax_space(out[len - 1]))
        len--;
    out[len] = '\0';
    *cursor = p;
    return out;
}

void escape_text(TextBuffer *buf, const char *text, const char *special, EscapeMode mode, int flags)
{
    if (!text)
        return;
    switch (mode) {
    case ESCAPE_MODE_QUOTE: escape_quote(buf, text); break;
    case ESCAPE_MODE_XML: escape_xml(buf, text, flags); break;
    case ESCAPE_MODE_BACKSLASH:
    default: escape_backslash(buf, text, special, flags); break;
    }
}

int match_name(const char *name, const char *list)
{
    if (!name || !list)
        return 0;
    size_t name_len = strlen(name);
    const char *p = list;
    while (*p) {
        bool negative = *p == '-';
        if (negative)
            p++;
        size_t len = strcspn(p, ",");
        bool all = len == 3 && !strncmp(p, "ALL", 3);
        // The first hit decides, so order matters: "-foo,ALL" rejects foo and selects the rest,
        // while "ALL,-foo" selects foo as well. "ALL" itself must be in upper case.
        if (all || (len == name_len && equal_ignoring_case(p, name, len)))
            return negative ? 0 : 1;
        p += len;
        if (*p == ',')
            p++;
    }
    return 0;
}
