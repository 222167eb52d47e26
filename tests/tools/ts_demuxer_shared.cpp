// The container library's test demuxer, built into the tools tests as well.
#include "tests/format/ts_demuxer.cpp"
