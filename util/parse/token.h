// The token and escape rules every textual syntax shares (option strings, dictionaries, filter
// graph descriptions, stream specifiers), and name-list matching.
#pragma once

#include "util/parse/text_buffer.h"

// Reads one token from *cursor up to (not including) the first of `terminators` found outside
// quotes and escapes, and advances *cursor to that terminator. Leading whitespace and trailing
// unprotected whitespace are dropped; a backslash protects the next character, single quotes
// protect a run. Returns an owned text (mem_free), or null when memory runs out.
char *get_token(const char **cursor, const char *terminators);

enum EscapeMode {
    ESCAPE_MODE_BACKSLASH = 1,
    ESCAPE_MODE_QUOTE = 2,
    ESCAPE_MODE_XML = 3,
};

// Backslash mode: escape whitespace anywhere, not only at the ends.
inline constexpr int ESCAPE_FLAG_WHITESPACE = 1;
// Backslash mode: escape only the given special characters.
inline constexpr int ESCAPE_FLAG_STRICT = 2;
// XML mode: also escape ' and ".
inline constexpr int ESCAPE_FLAG_XML_SINGLE_QUOTES = 4;
inline constexpr int ESCAPE_FLAG_XML_DOUBLE_QUOTES = 8;

// Appends `text` to `buf` escaped so that get_token (or an XML reader) gives it back; `special`
// lists further characters to protect (may be null).
void escape_text(TextBuffer *buf, const char *text, const char *special, EscapeMode mode,
                 int flags);

// Whether `name` is selected by the comma-separated `list`: the first item equal to the name
// (ignoring ASCII case), or "ALL", decides; an item starting with '-' deselects. 1 or 0.
int match_name(const char *name, const char *list);

// Space, line feed, tab and carriage return: the whitespace of every textual syntax.
inline bool is_syntax_space(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
