# Writes the zembra(1) manual page from the program's own help text, so that the page and the
# options never disagree. Run as: cmake -DZEMBRA=<binary> [-DEMULATOR=<command>]
# -DVERSION=<x.y.z> -DOUT=<file> -P man_page.cmake (the emulator, a list, runs a cross-built one).
execute_process(COMMAND ${EMULATOR} "${ZEMBRA}" -hide_banner -h full
                OUTPUT_VARIABLE help RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "could not read the help text of ${ZEMBRA} (status ${status})")
endif()

# roff: backslashes and hyphens escaped (so that option names stay plain ASCII), and a line that
# starts with a control character made literal.
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
if(NOT help MATCHES "\n$")
  string(APPEND help "\n")
endif()

file(WRITE "${OUT}" ".TH ZEMBRA 1 \"\" \"zembra ${VERSION}\" \"User Commands\"
.SH NAME
zembra \\- universal media converter
.SH SYNOPSIS
.B zembra
[\\fIoptions\\fR] [[\\fIinfile options\\fR] \\fB\\-i\\fR \\fIinfile\\fR]... {[\\fIoutfile options\\fR] \\fIoutfile\\fR}...
.SH DESCRIPTION
zembra reads one or more inputs (files, pipes, devices), splits them into streams, copies the
packets or decodes, filters and re-encodes them, and writes one or more outputs. Global options
come first, then each input's options followed by \\fB\\-i\\fR and its URL, then each output's
options followed by its URL.
.PP
The options below are the program's own help text, as printed by \\fBzembra \\-h full\\fR.
.SH OPTIONS
.nf
${help}.fi
.SH EXIT STATUS
0 on success or a clean stop, 1 when no output file was given or an overwrite was refused, 69
when the decoding error rate was exceeded, 123 after more than three signals, 255 when interrupted by a signal, otherwise the low
eight bits of the negative error code.
")
