// The container library's test demuxer, built into the tools tests as well.
#include "../format/ts_demuxer.cpp"
