/*
 * Gives the option parser a table of callbacks into the filtergraph, input, output and decoder
 * modules, so parsing reaches them through pointers while it works along the words. The parser's
 * result is returned unchanged.
 */
#include "tools/cli/command_line.h"

#include "tools/filter/complex_graphs.h"
#include "tools/input/input_file.h"
#include "tools/decode/loopback_decoder.h"
#include "tools/output/output_file.h"
#include "tools/options/zembra_opt.h"

int parse_command_line(int argc, char **argv, Scheduler *sch)
{
    TranscoderHooks hooks = {};
    hooks.create_filtergraph = fg_create_complex_hook;
    hooks.bind_filtergraphs = fg_bind_complex_hook;
    hooks.open_input = ifile_open_hook;
    hooks.open_output = of_open_hook;
    hooks.create_decoder = loopback_decoder_hook;
    hooks.nb_inputs = ifile_count_hook;
    hooks.input = ifile_view_hook;
    return zembra_parse_options(argc, argv, sch, &hooks);
}
