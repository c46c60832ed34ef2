// The freedesktop desktop: the file manager's FileManager1 interface on the
// session bus, and xdg-open for the program that opens an item.
#include "platform/desktop/Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QUrl>

namespace platform {

namespace {

class TFreedesktop final : public TDesktop {
public:
    bool ShowFolder(const std::string &path, std::string &why) override {
        return CallFileManager("ShowFolders", path, why);
    }
    bool ShowProperties(const std::string &path, std::string &why) override {
        if (CallFileManager("ShowItemProperties", path, why)) return true;
        why = "No file manager shows the properties of " + path + ": " + why;
        return false;
    }
    bool Open(const std::string &path, std::string &why) override;

private:
    static bool CallFileManager(const QString &method, const std::string &path, std::string &why);
};

bool TFreedesktop::CallFileManager(const QString &method, const std::string &path, std::string &why) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        why = "There is no session bus to reach a file manager on";
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", method);
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
    call << QStringList{uri} << QString();
    // A file manager that is not running yet is started by the bus first.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    why = (reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()).toStdString();
    return false;
}

bool TFreedesktop::Open(const std::string &path, std::string &why) {
    // Arguments go as a list: no shell sees the name. "--" is not used, as
    // xdg-open takes none; a leading dash cannot reach it as an option
    // because the path is absolute.
    QProcess process;
    process.setProgram("xdg-open");
    process.setArguments({QString::fromStdString(path)});
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached()) return true;
    why = "xdg-open cannot be started: " + process.errorString().toStdString();
    return false;
}

} // namespace

std::unique_ptr<TDesktop> SystemDesktop() { return std::make_unique<TFreedesktop>(); }

} // namespace platform
