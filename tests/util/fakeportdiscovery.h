#pragma once
#include "core/settings/portdiscovery.h"

// Ports given by the test itself; names listed in busy do not open.
class FakePortDiscovery : public PortDiscovery {
public:
    QList<SerialPortDescription> ports;
    QStringList busy;
    QStringList folders; // watched while a list is shown

    QList<SerialPortDescription> knownPorts() const override { return ports; }
    bool portOpens(const QString& name) const override {
        for (const auto& port : ports)
            if (port.name == name) return !busy.contains(name);
        return false;
    }
    QStringList watchFolders() const override { return folders; }
};
