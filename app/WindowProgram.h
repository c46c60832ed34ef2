// The program with its window.
#pragma once

// Opens the main window (sources on the command line become drives C upward)
// and runs the event loop; returns the exit status.
int RunWindow(int argc, char **argv);

// The hidden benchmark mode: scans image in a window nobody sees and prints
// how long the first listing and "All Files" take. Returns the exit status.
int RunBenchWindow(int argc, char **argv, const char *image);
