// The graph description language: chains of filters separated by ";", filters within a chain
// by ",", with bracketed link labels and "=" arguments. Parsing gives a segment; separate steps
// create, configure, initialise and link its filters, returning the pads left open.
#pragma once
#include "filter/filter.h"

struct ParsedFilter {
    FilterContext *filter; // null until created
    char *filter_name;     // owned until creation; null = disabled
    char *instance_name;   // the text after "@", or null
    Dictionary *opts;
    char **inputs;
    unsigned nb_inputs;
    char **outputs;
    unsigned nb_outputs;
};

struct ParsedChain {
    ParsedFilter **filters;
    unsigned nb_filters;
};

struct GraphSegment {
    FilterGraphContext *graph;
    ParsedChain **chains;
    unsigned nb_chains;
    char *scale_sws_opts;
};

// One open pad: {label, filter, pad index} in a singly linked list.
struct OpenPad {
    char *name;
    FilterContext *filter_ctx;
    int pad_idx;
    OpenPad *next;
};

OpenPad *openpad_alloc();
void openpad_free(OpenPad **list);

int graph_segment_parse(FilterGraphContext *graph, const char *text, int flags, GraphSegment **seg);
int graph_segment_create_filters(GraphSegment *seg, int flags);
int graph_segment_apply_opts(GraphSegment *seg, int flags);
int graph_segment_init(GraphSegment *seg, int flags);
int graph_segment_link(GraphSegment *seg, int flags, OpenPad **inputs, OpenPad **outputs);
int graph_segment_apply(GraphSegment *seg, int flags, OpenPad **inputs, OpenPad **outputs);
void graph_segment_free(GraphSegment **seg);

int graph_parse_all(FilterGraphContext *graph, const char *text, OpenPad **inputs, OpenPad **outputs);
int graph_parse_with_lists(FilterGraphContext *graph, const char *text, OpenPad **inputs,
                           OpenPad **outputs, void *log_ctx);
int graph_parse_simple(FilterGraphContext *graph, const char *text, OpenPad *inputs,
                       OpenPad *outputs, void *log_ctx);
