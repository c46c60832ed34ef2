/*
 * Talks to udisks2 over the system bus to list volumes, open devices read-only and report changes.
 * Install hooks the listing and the opening into discovery and the byte sources, which then reach
 * Volumes and OpenDevice through two small forwarding functions. Each of these makes blocking
 * calls on a short-lived private connection, while Watcher stays subscribed on the shared system
 * bus connection. The only state shared between calls is the flag that permits a terminal password
 * agent.
 */
#include "platform/drives/Udisks.h"

#include "platform/sources/ByteSource.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QMap>
#include <QVariantMap>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using Interfaces = QMap<QString, QVariantMap>;
using Objects = QMap<QDBusObjectPath, Interfaces>;
// Qt needs these declarations at global scope and ahead of the first cast to the types;
// RegisterTypes then makes them known to Qt's D-Bus layer at run time.
Q_DECLARE_METATYPE(Interfaces)
Q_DECLARE_METATYPE(Objects)

extern char **environ;

namespace platform::udisks {

namespace {

const char kService[] = "org.freedesktop.UDisks2";
const char kBlock[] = "org.freedesktop.UDisks2.Block";
const char kDrive[] = "org.freedesktop.UDisks2.Drive";
constexpr int kListTimeoutMs = 5000;
// The user may take a while to answer the authentication prompt.
constexpr int kOpenTimeoutMs = 300000;

// Set by Install and read by StartTerminalAgent; false means no agent is ever started.
bool g_terminalAgent = false;

// The service sends device paths as bytes with a closing NUL, which would otherwise become part of
// the string and spoil comparisons and opens.
std::string DevicePath(const QVariant &value) {
    QByteArray bytes = value.toByteArray();
    if (bytes.endsWith('\0')) bytes.chop(1);
    return bytes.toStdString();
}

// Matches error names rather than messages, since the message text is free-form; it is passed on
// only for errors not known here.
std::string Reason(const QDBusMessage &reply) {
    const QString name = reply.errorName();
    if (name.endsWith(".NotAuthorized") || name.endsWith(".NotAuthorizedCanObtain") ||
        name.endsWith(".NotAuthorizedDismissed"))
        return "the disk service (udisks2) was not allowed to open it";
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NoServer" ||
        name == "org.freedesktop.DBus.Error.FileNotFound" || name == "org.freedesktop.DBus.Error.Disconnected")
        return "the disk service (udisks2) does not answer";
    return "the disk service (udisks2): " + reply.errorMessage().toStdString();
}

// pkttyagent for this process while a request may need a password; its
// pid, 0 when none was started (no terminal, no pkttyagent).
pid_t StartTerminalAgent() {
    if (!g_terminalAgent || !::isatty(STDIN_FILENO)) return 0;
    int ready[2];
    // Both ends close on exec, so the agent inherits just the copy made as descriptor 3. Once this
    // process has closed its own write end, the read below ends when the agent closes that copy or
    // exits, so an agent that fails to register does not block it.
    if (::pipe2(ready, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    const std::string pid = std::to_string(::getpid());
    char *argv[] = {const_cast<char *>("pkttyagent"), const_cast<char *>("--notify-fd"), const_cast<char *>("3"),
                    const_cast<char *>("--process"),  const_cast<char *>(pid.c_str()),   nullptr};
    pid_t agent = 0;
    if (posix_spawnp(&agent, "pkttyagent", &actions, nullptr, argv, environ) != 0) agent = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    char c;
    // The agent closes the descriptor once it is registered.
    if (agent)
        while (::read(ready[0], &c, 1) > 0) {}
    ::close(ready[0]);
    return agent;
}

void StopTerminalAgent(pid_t agent) {
    // Needed before the kill: pid 0 would signal this process's whole group. The wait afterwards
    // reaps the agent so that no zombie remains.
    if (!agent) return;
    ::kill(agent, SIGTERM);
    ::waitpid(agent, nullptr, 0);
}

// A connection of its own for each request, closed after it: nothing of it
// is left to read the bus's messages while the program ends.
class Bus {
public:
    // Connections are known by name, and a second Bus alive at the same time would share this one
    // and lose it when the first is destroyed. Keep one at a time.
    Bus() : connection_(QDBusConnection::connectToBus(QDBusConnection::SystemBus, kConnection)) {}
    ~Bus() { QDBusConnection::disconnectFromBus(kConnection); }
    // Blocks the calling thread until the reply or the timeout. Failures arrive as an error
    // message, so callers check the reply's type.
    QDBusMessage Call(const QDBusMessage &message, int timeoutMs) {
        return connection_.call(message, QDBus::Block, timeoutMs);
    }

private:
    static constexpr const char *kConnection = "volarix-udisks-request";
    QDBusConnection connection_;
};

// The types of the service's answers, known before any arrives.
void RegisterTypes() {
    qDBusRegisterMetaType<Interfaces>();
    qDBusRegisterMetaType<Objects>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
}

int OpenWithService(const std::string &device, std::string *why) { return OpenDevice(device, why); }

bool ServiceVolumes(std::vector<discovery::Volume> &volumes) { return Volumes(volumes); }

} // namespace

// Fetches all objects in one call and joins them locally: each block device is paired with its
// drive object from the same reply. On false the caller's list is left as it was.
bool Volumes(std::vector<discovery::Volume> &volumes) {
    RegisterTypes();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, "/org/freedesktop/UDisks2",
                                                       "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    const QDBusMessage reply = Bus().Call(call, kListTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    const Objects objects = qdbus_cast<Objects>(reply.arguments().at(0));
    volumes.clear();
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        if (!it.value().contains(kBlock)) continue;
        const QVariantMap &block = it.value()[kBlock];
        if (block.value("HintIgnore").toBool()) continue;
        discovery::Volume v;
        v.Device = DevicePath(block.value("Device"));
        v.Label = block.value("IdLabel").toString().toStdString();
        v.Size = block.value("Size").toULongLong();
        v.FileSystem = block.value("IdType").toString().toStdString();
        v.FoundBy = "udisks2";
        v.Object = it.key().path().toStdString();
        const QDBusObjectPath drivePath = block.value("Drive").value<QDBusObjectPath>();
        // A block device without a drive object, such as a loop device, finds nothing here and
        // keeps the default Removable and Model.
        const auto drive = objects.find(drivePath);
        if (drive != objects.end() && drive.value().contains(kDrive)) {
            const QVariantMap &d = drive.value()[kDrive];
            v.Removable = d.value("Removable").toBool();
            v.Model = d.value("Model").toString().trimmed().toStdString();
        }
        // Size 0 is what a reader without a medium reports; there is nothing to read on it.
        if (v.Size > 0 && !v.Device.empty()) volumes.push_back(v);
    }
    return true;
}

// Works in two steps, because the service opens objects, not paths: ResolveDevice turns the device
// path into an object path, then OpenDevice is called on that object. The descriptor returned
// belongs to the caller, who must close it.
int OpenDevice(const std::string &device, std::string *why) {
    RegisterTypes();
    QDBusMessage resolve = QDBusMessage::createMethodCall(kService, "/org/freedesktop/UDisks2/Manager",
                                                          "org.freedesktop.UDisks2.Manager", "ResolveDevice");
    QVariantMap byPath{{"path", QString::fromStdString(device)}};
    resolve << byPath << QVariantMap();
    Bus bus;
    QDBusMessage reply = bus.Call(resolve, kListTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (why) *why = Reason(reply);
        return -1;
    }
    // An answer without arguments yields an empty list here and is treated like an unknown device.
    const auto paths = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
    if (paths.isEmpty()) {
        if (why) *why = "the disk service (udisks2) does not know it";
        return -1;
    }
    QDBusMessage open = QDBusMessage::createMethodCall(kService, paths.front().path(), kBlock, "OpenDevice");
    open << QString("r") << QVariantMap();
    // Without this flag polkit refuses at once instead of asking the user.
    open.setInteractiveAuthorizationAllowed(true);
    // The agent must be registered before the call that may need a password, and is stopped as
    // soon as the call returns, whatever its outcome.
    const pid_t agent = StartTerminalAgent();
    reply = bus.Call(open, kOpenTimeoutMs);
    StopTerminalAgent(agent);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (why) *why = Reason(reply);
        return -1;
    }
    const QDBusUnixFileDescriptor fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
    // The message owns its descriptor: keep a copy of our own.
    return fd.isValid() ? ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
}

void Install(bool terminalAgent) {
    RegisterTypes();
    g_terminalAgent = terminalAgent;
    discovery::SetServiceFinder(&ServiceVolumes);
    SetDeviceOpener(&OpenWithService);
}

Watcher::Watcher(std::function<void()> changed, QObject *parent) : QObject(parent), changed_(std::move(changed)) {}

bool Watcher::Watch() {
    // The shared connection is used because the subscriptions must outlast this call; a Bus would
    // drop them on return. The signals arrive through the Qt event loop.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return false;
    const bool added = bus.connect(kService, "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager",
                                   "InterfacesAdded", this, SLOT(Changed()));
    const bool removed = bus.connect(kService, "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager",
                                     "InterfacesRemoved", this, SLOT(Changed()));
    // A file system found on a device already known changes its properties.
    bus.connect(kService, QString(), "org.freedesktop.DBus.Properties", "PropertiesChanged", this, SLOT(Changed()));
    // Subscribing succeeds even when nobody owns the service's name, so a real listing proves that
    // it answers. Its volumes are discarded.
    std::vector<discovery::Volume> probe;
    return added && removed && Volumes(probe);
}

// Runs once per signal, and one attached disk can send several, so the callback must bear repeated
// calls.
void Watcher::Changed() {
    if (changed_) changed_();
}

} // namespace platform::udisks
