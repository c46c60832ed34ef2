// The disk service (udisks2 on the system bus): the volumes it knows, a
// read-only descriptor of a block device the user may not open (polkit asks
// the desktop's authentication agent), and its news of volumes attached and
// removed. A library of its own (Qt DBus, no widgets) that the program links.
#pragma once

#include "platform/drives/Discovery.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

namespace platform::udisks {

// The service's volumes (every block device with a file system); false when
// the service does not answer.
bool Volumes(std::vector<discovery::Volume> &volumes);
// A read-only descriptor of device through the service, or -1 with the
// service's reason (not authorised, no such service).
int OpenDevice(const std::string &device, std::string *why);
// Makes discovery ask the service first and byte sources open the devices
// the user may not read through it. With a terminal agent, a prompt on the
// terminal answers polkit when no desktop agent does.
void Install(bool terminalAgent);

// Calls changed when the service adds or removes a block device or file
// system; false from Watch when the service does not answer.
class Watcher : public QObject {
    Q_OBJECT
public:
    explicit Watcher(std::function<void()> changed, QObject *parent = nullptr);
    bool Watch();
private slots:
    void Changed();

private:
    std::function<void()> changed_;
};

} // namespace platform::udisks
