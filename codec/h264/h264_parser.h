// The "h264" parser record (registered in codec/parser/parser.cpp).
#pragma once

#include "codec/parser/parser.h"

extern const ParserDescriptor h264_parser;
