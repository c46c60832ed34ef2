#include "Shell.h"

#include "platform/System.h"
#include "platform/winapi.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

bool TDesktop::CallFileManager(const QString &method, const QStringList &uris, QString *why) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *why = "There is no session bus to reach a file manager on";
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", method);
    call << uris << QString();
    // A file manager that is not running yet is started by the bus first.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    *why = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return false;
}

bool TDesktop::StartDetached(const QString &program, const QStringList &arguments, QString *why) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached()) return true;
    *why = QString("%1 cannot be started: %2").arg(program, process.errorString());
    return false;
}

namespace {

TDesktop *g_desktop = nullptr;

void Report(const std::string &text, QWidget *owner) {
    win::MessageBoxA(owner, text.c_str(), "Error on ShellExecuteEx", win::MB_OK | win::MB_ICONERROR);
}

} // namespace

TDesktop &Desktop() {
    static TDesktop real;
    return g_desktop ? *g_desktop : real;
}

void SetDesktop(TDesktop *desktop) { g_desktop = desktop; }

void ShellExecuteVerb(const std::string &path, const std::string &verb, QWidget *owner) {
    TDesktop &desktop = Desktop();
    std::string mounted, why;
    if (!platform::MountedPath(path, mounted, why, desktop.MountInfo, desktop.SysBlock)) {
        Report(why, owner);
        return;
    }
    platform::FileStatus status;
    if (!platform::GetFileStatus(mounted, status, why)) {
        Report(mounted + ": " + why, owner);
        return;
    }
    const QString local = QString::fromStdString(mounted);
    const QStringList uris{QUrl::fromLocalFile(local).toString(QUrl::FullyEncoded)};
    QString reason;
    if (verb == "properties") {
        if (desktop.CallFileManager("ShowItemProperties", uris, &reason)) return;
        Report("No file manager shows the properties of " + mounted + ": " + reason.toStdString(), owner);
        return;
    }
    if (verb == "explore" && status.Directory && desktop.CallFileManager("ShowFolders", uris, &reason)) return;
    if (verb != "explore" && verb != "open") {
        Report("Unknown action " + verb, owner);
        return;
    }
    // Arguments go as a list: no shell sees the name. "--" is not used, as
    // xdg-open takes none; a leading dash cannot reach it as an option
    // because the path is absolute.
    if (desktop.StartDetached("xdg-open", {local}, &reason)) return;
    Report(reason.toStdString(), owner);
}
