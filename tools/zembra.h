// The program's outermost control: start-up, the run, cleanup and the exit status.
#pragma once

inline constexpr const char *PROGRAM_NAME = "zembra";

int zembra_main(int argc, char **argv);
