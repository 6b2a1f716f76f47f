#pragma once
// Which serial ports exist and which of them can be opened right now.
//
// A PortDiscovery answers three questions: every serial device the system
// knows (name and description, busy or not), which names to offer in the port
// lists, and whether a port is free. On Linux the answers come from
// QSerialPortInfo and from the device file itself; a Windows version would
// answer from the registry's SERIALCOMM list, the candidates COM0..COM63 and
// an open test, behind the same interface.
//
// Freeness is decided without opening the device: opening a serial port
// toggles its modem lines, which resets many boards. So a port is free when
// nobody holds its lock file (portlock.h: the real device behind links,
// ASCII or binary PIDs, live holders only).
#include "core/platform/portlock.h"

#include <QList>
#include <QString>
#include <QStringList>

struct SerialPortDescription {
    QString name;        // what the port operations open: /dev/ttyUSB0, COM3, demo
    QString description; // may be empty
};

class PortDiscovery {
public:
    virtual ~PortDiscovery() = default;
    // Every serial device the system knows, busy ones included, in the order
    // the port lists show them.
    virtual QList<SerialPortDescription> knownPorts() const = 0;
    // The names the port lists try, in list order; by default the known ones.
    virtual QStringList candidates() const {
        QStringList names;
        for (const auto& port : knownPorts())
            names << port.name;
        return names;
    }
    // True when the port exists and nobody holds it, so that opening it now
    // would succeed.
    virtual bool portOpens(const QString& name) const = 0;
    // Folders whose changes may change the answers (devices appearing or
    // going, locks taken or given up); watched while a port list is shown.
    virtual QStringList watchFolders() const { return {}; }
};

// Linux: QSerialPortInfo's ports in natural name order, then the virtual
// ports Quillon made in its default folder ($XDG_RUNTIME_DIR/quillon/,
// described as such), then the built-in demo instrument (Qt does not list
// pseudo-terminals; they can still be typed into the port field by hand).
class QtPortDiscovery : public PortDiscovery {
public:
    // Folders searched for lock files ("LCK..ttyUSB0"); by default the
    // ones serial tools use.
    QtPortDiscovery();
    explicit QtPortDiscovery(QStringList lockFolders);

    QList<SerialPortDescription> knownPorts() const override;
    bool portOpens(const QString& name) const override;
    QStringList watchFolders() const override;

private:
    QStringList m_lockFolders;
};

// The built-in demo device's port name.
inline const char* const kDemoPortName = "demo";

// DeviceList: "name=description" lines of every known port, sorted in text
// order with letter case ignored.
QStringList buildDeviceList(const PortDiscovery& discovery);
// The description of a port in a DeviceList, looked up ignoring letter case;
// empty when the port is not in the list.
QString DeviceListDescription(const QStringList& deviceList, const QString& portName);
// The entry a port list shows: the name, then the description in parentheses
// with a repeated " (name)" taken out of it; the bare name without one.
QString PortListEntry(const QString& portName, const QString& description);
// The entries of every candidate that opens now, in candidate order, less
// the ports named in leaveOut (those this program has open itself).
QStringList BuildPortList(const PortDiscovery& discovery, const QStringList& deviceList,
                          const QStringList& leaveOut = {});
// Two names of one port: the same text, or paths that lead to the same file
// (a link such as /dev/serial/by-id/... names the device it points at).
bool SamePort(const QString& a, const QString& b);
