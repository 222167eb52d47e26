// The SDP step of a run: one session description for every RTP output, written to the file
// "-sdp_file" names or printed on standard output. The scheduler calls it once all headers are
// written and before any muxer thread starts.
#pragma once

// Largest description written.
inline constexpr int SDP_MAX_SIZE = 16384;

// The scheduler's SDP callback; `opaque` is the run's RunOutputs. 0 or an error.
int print_sdp(void *opaque, const char *filename);

namespace zm::detail {
// Writes `text` to `filename`, or prints it with its "SDP:" heading when there is none.
int sdp_write_text(const char *text, const char *filename);
} // namespace zm::detail
