#include "tools/options/settings.h"

#include "format/io/url.h"
#include "util/mem.h"

int stdin_interaction = 1;
int64_t stats_period = 500000;
int do_benchmark = 0;
int do_benchmark_all = 0;
int print_graphs = 0;
char *print_graphs_file = nullptr;
char *print_graphs_format = nullptr;
char *vstats_filename = nullptr;
int file_overwrite = 0;
int no_file_overwrite = 0;

int ignore_unknown_streams = 0;
int copy_unknown_streams = 0;
int recast_media = 0;
int hwaccel_no_cvt = 0;
int do_pkt_dump = 0;
int do_hex_dump = 0;
int copy_ts = 0;
int start_at_zero = 0;
int copy_tb = -1;
float frame_drop_threshold = 0;
float dts_delta_threshold = 10;
float dts_error_threshold = 3600 * 30;
int exit_on_error = 0;
int abort_on_flags = 0;
char *filter_nbthreads = nullptr;
int filter_buffered_frames = 0;
int filter_complex_nbthreads = 0;
int auto_conversion_filters = 1;
int print_stats = -1;
int debug_ts = 0;
float max_error_rate = 2.0 / 3;
int vstats_version = 2;
IOContext *progress_avio = nullptr;
char *sdp_filename = nullptr;
int forced_cpu_flags = -1;
int forced_cpu_count = -1;

void settings_uninit()
{
    mem_freep(&print_graphs_file);
    mem_freep(&print_graphs_format);
    mem_freep(&vstats_filename);
    mem_freep(&filter_nbthreads);
    mem_freep(&sdp_filename);
    io_close_and_null(&progress_avio);
}
