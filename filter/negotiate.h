// Format negotiation: asks every filter for its lists, merges them along the links, inserts
// conversion filters where two sides have nothing in common, and picks one value per link.
#pragma once
#include "filter/filter.h"

// -11 when some filters still wait for their neighbours' choices (the caller repeats).
int graph_query_formats(FilterGraphContext *graph, void *log_ctx);
