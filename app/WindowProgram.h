// The program with its window.
#pragma once

// Opens the main window (sources on the command line become drives C upward)
// and runs the event loop; returns the exit status.
int RunWindow(int argc, char **argv);
