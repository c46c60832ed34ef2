// The comparison of two scans from the command line.
#pragma once

#include "Command.h"

// `volarix --diff OLD --export FILE [--format listing|csv] [--files] NEW`.
int RunDiff(const TCommand &cmd);
