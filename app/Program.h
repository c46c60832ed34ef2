// The program's start: the export without a window, or
// the window (where there is no display, the first listing printed instead).
#pragma once

// Returns the process exit status.
int RunProgram(int argc, char **argv);
