// Hardware devices in the tool's filter graphs: the filter device is attached to the filters
// that take one, and software frames bound for an encoder that takes hardware frames only (the
// display's "wrapped_frame") are uploaded by a "hwupload" the tool inserts.
#pragma once

struct FilterContext;
struct FilterGraph;
struct FilterGraphContext;
struct GraphSegment;
struct OpenPad;
struct OutputFilter;

// Attaches the filter device to each filter of `seg` that takes one; between creating the
// filters and initialising them. 0 or -ENOMEM.
int fg_attach_filter_device(GraphSegment *seg);

// For an encoder whose formats are all hardware formats: makes sure a device for filters
// exists (a "drm" device of its own when none was given). Called while outputs are set up.
int fg_prepare_upload_device(const int *encoder_formats);

// Appends the upload to the chain ending at `*last`/`*pad` when the graph's inputs are software
// frames and the output wants hardware ones; 0 (nothing to do) or an error.
int fg_insert_upload(FilterGraph *fg, OutputFilter *ofp, FilterContext **last, unsigned *pad);
