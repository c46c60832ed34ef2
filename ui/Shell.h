// Handing an entry of a scanned drive to the desktop: its file manager over
// D-Bus, or xdg-open. The drive's volume must be mounted somewhere.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

class QWidget;

// What the shell actions need from the desktop; tests put a stand-in here.
class TDesktop {
public:
    virtual ~TDesktop() = default;
    // A method of org.freedesktop.FileManager1 with these file:// URIs;
    // false with a reason when no file manager took the call.
    virtual bool CallFileManager(const QString &method, const QStringList &uris, QString *why);
    // Starts program with these arguments, no shell in between.
    virtual bool StartDetached(const QString &program, const QStringList &arguments, QString *why);

    // Where the mount lookup reads the mounts and the block devices; empty:
    // the system's own. Tests point them at tables of their own.
    std::string MountInfo;
    std::string SysBlock;
};

// The desktop the program talks to; tests may replace it (nullptr: the real one).
TDesktop &Desktop();
void SetDesktop(TDesktop *desktop);

// Runs "explore", "open" or "properties" on a drive path ("C:\dir\file").
// Reports a failure itself, in a box captioned "Error on ShellExecuteEx".
void ShellExecuteVerb(const std::string &path, const std::string &verb, QWidget *owner);
