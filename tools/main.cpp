/*
 * Hands the command line to zembra_main and returns its result.
 */
#include "tools/zembra.h"

int main(int argc, char **argv) { return zembra_main(argc, argv); }
