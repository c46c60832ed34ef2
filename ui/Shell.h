// Handing an entry of a scanned drive to the desktop (platform/desktop/Desktop.h).
// The drive's volume must be mounted somewhere.
#pragma once

#include <string>

class QWidget;

// Runs "explore", "open" or "properties" on a drive path ("C:\dir\file").
// Reports a failure itself, in a box captioned "Error on ShellExecuteEx".
void ShellExecuteVerb(const std::string &path, const std::string &verb, QWidget *owner);
