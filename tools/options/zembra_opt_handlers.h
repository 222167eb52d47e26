// Handlers of the transcoder's option table and the state they fill besides FileOptions.
#pragma once

// The "filter_complex"/"zmfgr" descriptions in command-line order, owned here until the parse
// releases them.
struct FiltergraphDescs {
    char **descs;
    int nb_descs;
};
FiltergraphDescs *filtergraph_descs();
void filtergraph_descs_uninit();

// The title, one line per hardware device type of this build, and an empty line.
void print_hw_device_types(const char *title);

// Help, listings and process settings.
int opt_help(void *optctx, const char *opt, const char *arg);
int opt_listing(void *optctx, const char *opt, const char *arg);
int opt_cpuflags(void *optctx, const char *opt, const char *arg);
int opt_cpucount(void *optctx, const char *opt, const char *arg);
int opt_progress(void *optctx, const char *opt, const char *arg);
int opt_timelimit(void *optctx, const char *opt, const char *arg);
int opt_abort_on(void *optctx, const char *opt, const char *arg);
int opt_filter_complex(void *optctx, const char *opt, const char *arg);
int opt_stats_period(void *optctx, const char *opt, const char *arg);
int opt_vstats(void *optctx, const char *opt, const char *arg);
int opt_vstats_file(void *optctx, const char *opt, const char *arg);
int opt_sdp_file(void *optctx, const char *opt, const char *arg);
int opt_init_hw_device(void *optctx, const char *opt, const char *arg);
int opt_filter_hw_device(void *optctx, const char *opt, const char *arg);

// Per-file handlers; optctx is the FileOptions record.
int opt_map(void *optctx, const char *opt, const char *arg);
int opt_target(void *optctx, const char *opt, const char *arg);
int opt_attach(void *optctx, const char *opt, const char *arg);
int opt_streamid(void *optctx, const char *opt, const char *arg);
int opt_timestamp(void *optctx, const char *opt, const char *arg);
int opt_timecode(void *optctx, const char *opt, const char *arg);
int opt_preset(void *optctx, const char *opt, const char *arg);
// "vcodec", "vframes", "vf", "aq", "vtag" ...: the option under another name with a specifier.
int opt_alias(void *optctx, const char *opt, const char *arg);
int opt_qscale(void *optctx, const char *opt, const char *arg);
int opt_bitrate(void *optctx, const char *opt, const char *arg);
int opt_profile(void *optctx, const char *opt, const char *arg);
