// Hardware decoding for the decoder worker: the device a decoder uses, the choice between the
// hardware and software formats a codec offers, and the download of hardware frames for
// software consumers.
#pragma once

struct CodecContext;
struct Decoder;
struct Frame;

// Gives the decoder's codec context its device; `device_name` may be null. In auto mode a
// decoder without usable device continues in software. 0 or an error with a message.
int dec_hw_setup(Decoder *dp, const char *device_name);
// The format negotiation hook installed on every decoder's codec context; it also chooses the
// views of a multi-view stream.
int dec_get_format(CodecContext *ctx, const int *fmts);
// Replaces a frame in the negotiated hardware format by a software copy. 0 or an error.
int dec_hw_download(Decoder *dp, Frame *frame);
