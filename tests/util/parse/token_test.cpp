/*
 * Checks get_token, escape_text and match_name against exact outputs. Two helpers turn the C
 * results into std::string and release the memory, so tests can compare values directly. The
 * round-trip test joins the first two functions: what escape_text writes with backslashes,
 * get_token must read back unchanged for the same special characters.
 */
#include "util/parse/token.h"

#include <gtest/gtest.h>

#include <string>

#include "util/mem.h"

namespace {

// The token is allocated for the caller, so it is copied and then freed. Null becomes a visible
// marker, as std::string cannot be built from a null pointer.
std::string token(const char **cursor, const char *term)
{
    char *t = get_token(cursor, term);
    std::string out = t ? t : "(null)";
    mem_free(t);
    return out;
}

std::string escaped(const char *text, const char *special, EscapeMode mode, int flags)
{
    TextBuffer buf;
    text_buffer_init(&buf, 0, TEXT_BUFFER_UNLIMITED);
    escape_text(&buf, text, special, mode, flags);
    // The copy must come before finalizing, which ends the use of buf.str.
    std::string out = buf.str;
    text_buffer_finalize(&buf, nullptr);
    return out;
}

TEST(GetToken, ProtectedWhitespaceStays)
{
    const char *text = "  'a b' \\ c  ,rest";
    const char *p = text;
    // The quoted and the escaped space survive, while bare spaces at both ends are dropped.
    EXPECT_EQ(token(&p, ","), "a b  c");
    EXPECT_EQ(*p, ',');
}

TEST(GetToken, Table)
{
    struct Case {
        const char *in, *term, *out, *rest;
    } cases[] = {
        {"abc", ",", "abc", ""},
        {"a,b", ",", "a", ",b"},
        {"a\\,b,c", ",", "a,b", ",c"},
        {"'a,b',c", ",", "a,b", ",c"},
        {"'unterminated,x", ",", "unterminated,x", ""},
        {"trail\\", ",", "trail\\", ""},
        {"  ", ",", "", ""},
        {"x 'y ' ", ":", "x y ", ""},
        {"\t\r\nv \t:", ":", "v", ":"},
        {"a=b", "=:", "a", "=b"},
    };
    // The cursor stops on the terminator without consuming it. An open quote runs to the end, and
    // a final lone backslash is kept.
    for (const Case &c : cases) {
        const char *p = c.in;
        EXPECT_EQ(token(&p, c.term), c.out) << c.in;
        EXPECT_STREQ(p, c.rest) << c.in;
    }
}

TEST(EscapeText, BackslashRoundTripsThroughGetToken)
{
    const char *texts[] = {"plain",  " lead", "trail ", "a:b=c", "it's", "back\\slash",
                           "in ner", "'",     "\\",     ":=:",   ""};
    for (const char *t : texts) {
        for (int flags : {0, ESCAPE_FLAG_WHITESPACE}) {
            std::string e = escaped(t, ":=", ESCAPE_MODE_BACKSLASH, flags);
            const char *p = e.c_str();
            EXPECT_EQ(token(&p, ":="), t) << e;
            EXPECT_EQ(*p, '\0') << e;
        }
    }
}

TEST(EscapeText, Modes)
{
    // Spaces at the ends are escaped even without flags, inner ones only with the whitespace flag.
    EXPECT_EQ(escaped(" a b ", "", ESCAPE_MODE_BACKSLASH, 0), "\\ a b\\ ");
    EXPECT_EQ(escaped(" a b ", "", ESCAPE_MODE_BACKSLASH, ESCAPE_FLAG_WHITESPACE), "\\ a\\ b\\ ");
    EXPECT_EQ(escaped("a'b:c\\", ":", ESCAPE_MODE_BACKSLASH, ESCAPE_FLAG_STRICT), "a'b\\:c\\");
    // A quote is written by closing the quoted part, adding an escaped quote and reopening.
    EXPECT_EQ(escaped("it's", nullptr, ESCAPE_MODE_QUOTE, 0), "'it'\\''s'");
    EXPECT_EQ(escaped("<a&'\">", nullptr, ESCAPE_MODE_XML, 0), "&lt;a&amp;'\"&gt;");
    EXPECT_EQ(escaped("'\"", nullptr, ESCAPE_MODE_XML,
                      ESCAPE_FLAG_XML_SINGLE_QUOTES | ESCAPE_FLAG_XML_DOUBLE_QUOTES),
              "&apos;&quot;");
}

TEST(MatchName, FirstMatchingItemDecides)
{
    struct Case {
        const char *name, *list;
        int want;
    } cases[] = {
        {"file", "file,pipe", 1}, {"FILE", "file", 1},
        {"fil", "file", 0},       {"file", "fil", 0},
        {"file", "-file,ALL", 0}, {"pipe", "-file,ALL", 1},
        {"x", "ALL", 1},          {"x", "", 0},
        {"x", ",,x", 1},          {"x", "-", 0},
        {nullptr, "ALL", 0},      {"x", nullptr, 0},
    };
    // List order matters: -file ahead of ALL rejects file but lets pipe through.
    for (const Case &c : cases)
        EXPECT_EQ(match_name(c.name, c.list), c.want)
            << (c.name ? c.name : "null") << " in " << (c.list ? c.list : "null");
}

} // namespace
