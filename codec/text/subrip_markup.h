// SubRip's HTML-like markup and the ASS override tags decoded subtitles carry, both ways.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zm::subrip {

// "<i>a</i>\nb" -> "{\i1}a{\i0}\Nb"; font colours become \c tags, unknown tags stay text.
std::string markup_to_ass(std::string_view srt);
// The reverse for the tags SubRip has; other override tags are dropped.
std::string ass_to_markup(std::string_view ass);
// Walks ASS text: `text` gets each character ('\n' for \N and \n, ' ' for \h), `tag` each
// override tag of the {} blocks, backslash included.
void walk_ass_text(std::string_view ass, const std::function<void(char)> &text,
                   const std::function<void(std::string_view)> &tag);
// The text of an ASS event line "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text".
std::string_view ass_event_text(std::string_view event);

} // namespace zm::subrip
