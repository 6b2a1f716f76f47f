/*
 * Finds serial ports and builds the texts that offer them for choice. QtPortDiscovery lists the
 * known ports and judges whether one is free; buildDeviceList() turns that list into
 * name=description lines. BuildPortList() goes through the candidates, drops the ports named in
 * leaveOut and those that portOpens() turns down, and labels the rest with DeviceListDescription()
 * and PortListEntry().
 */
#include "core/settings/portdiscovery.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ttyS2 before ttyS10: runs of digits compare by value.
bool naturalLess(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            const QString na = a.mid(i, ei - i), nb = b.mid(j, ej - j);
            const qulonglong va = na.toULongLong(), vb = nb.toULongLong();
            // For ttyS2 and ttyS10 the runs 2 and 10 decide, where a comparison by character would
            // put ttyS10 first.
            if (va != vb) return va < vb;
            if (na.size() != nb.size()) // same value: fewer leading zeros first
                return na.size() < nb.size();
            i = ei;
            j = ej;
            continue;
        }
        if (a.at(i) != b.at(j)) return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    // At least one text has run out: tty comes before tty1. Equal texts compare 0 < 0 and give
    // false, which std::sort needs.
    return a.size() - i < b.size() - j;
}

} // namespace

QStringList buildDeviceList(const PortDiscovery& discovery) {
    QStringList lines;
    for (const auto& port : discovery.knownPorts())
        lines << port.name + QLatin1Char('=') + port.description;
    // Compares by character, so /dev/ttyS10 comes before /dev/ttyS2 here, unlike in knownPorts().
    // Lines that differ only in case keep the order they came in.
    std::stable_sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return lines;
}

QString DeviceListDescription(const QStringList& deviceList, const QString& portName) {
    // The = belongs to the prefix so that /dev/ttyS1 does not match the line of /dev/ttyS10.
    const QString prefix = portName + QLatin1Char('=');
    for (const auto& line : deviceList)
        if (line.startsWith(prefix, Qt::CaseInsensitive)) return line.mid(prefix.size());
    return {};
}

// /dev/ttyUSB0 with the description "USB Serial (ttyUSB0)" becomes "/dev/ttyUSB0 (USB Serial)".
// The full path is tried before the short name, and only one repeat is removed.
QString PortListEntry(const QString& portName, const QString& description) {
    QString text = description;
    // Windows descriptions end in " (COM5)"; Linux names are paths, and a
    // description may repeat either the path or the name below /dev.
    const QString shortName = portName.section(QLatin1Char('/'), -1);
    for (const QString& name : {portName, shortName}) {
        const QString repeat = QStringLiteral(" (") + name + QLatin1Char(')');
        const qsizetype at = text.indexOf(repeat);
        if (at >= 0) {
            text.remove(at, repeat.size());
            break;
        }
    }
    if (text.isEmpty()) return portName;
    return portName + QStringLiteral(" (") + text + QLatin1Char(')');
}

bool SamePort(const QString& a, const QString& b) {
    if (a == b) return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    // A path that does not exist has an empty canonical path; without the first test two missing
    // ports would count as the same. A link under /dev/serial/by-id matches the device it points
    // to.
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

QStringList BuildPortList(const PortDiscovery& discovery, const QStringList& deviceList,
                          const QStringList& leaveOut) {
    QStringList entries;
    for (const auto& name : discovery.candidates()) {
        const bool ours = std::any_of(leaveOut.begin(), leaveOut.end(),
                                      [&](const QString& own) { return SamePort(own, name); });
        // Ports to leave out are ruled out first, so portOpens() is not asked about them.
        if (!ours && discovery.portOpens(name))
            entries << PortListEntry(name, DeviceListDescription(deviceList, name));
    }
    return entries;
}

QtPortDiscovery::QtPortDiscovery() : QtPortDiscovery(DefaultLockFolders()) {}

QtPortDiscovery::QtPortDiscovery(QStringList lockFolders) : m_lockFolders(std::move(lockFolders)) {}

QList<SerialPortDescription> QtPortDiscovery::knownPorts() const {
    QList<SerialPortDescription> ports;
    for (const auto& info : QSerialPortInfo::availablePorts()) {
        QString description = info.description();
        if (description.isEmpty()) description = info.manufacturer();
        ports.append({info.systemLocation(), description});
    }
    std::sort(ports.begin(), ports.end(),
              [](const auto& a, const auto& b) { return naturalLess(a.name, b.name); });
    // Virtual ports a Quillon made in its default folder: links to a
    // pseudo-terminal, named for what they are.
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QDir own(QDir(runtime).filePath(QStringLiteral("quillon")));
    QList<SerialPortDescription> virtualPorts;
    // A link to a terminal device counts as a system entry, so QDir::Files alone would leave it
    // out. A folder that does not exist gives an empty list.
    for (const QFileInfo& link : own.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        if (!link.isSymLink() || !link.symLinkTarget().startsWith(QLatin1String("/dev/pts/"))) continue;
        virtualPorts.append({link.filePath(), QStringLiteral("Quillon virtual port")});
    }
    // Added after the sort, so the virtual ports and the demo follow the hardware ports.
    ports += virtualPorts;
    ports.append({QString::fromLatin1(kDemoPortName), QStringLiteral("Quillon demo instrument")});
    return ports;
}

bool QtPortDiscovery::portOpens(const QString& name) const {
    if (name == QLatin1String(kDemoPortName)) return true;
    const QString real = RealDevicePath(name);
    if (real.isEmpty()) return false;
    const QByteArray path = QFile::encodeName(real);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    if (::access(path.constData(), R_OK | W_OK) != 0) return false;
    // Named from the resolved path, so a port chosen through a link is checked against the same
    // lock file as the device itself.
    const QString lockName = LockFileNameFor(real);
    // QDir takes an empty path as the current folder, so an empty entry is skipped.
    for (const auto& folder : m_lockFolders)
        if (!folder.isEmpty() && LockFileHeld(QDir(folder).filePath(lockName))) return false;
    return DeviceFlockHolder(real) == 0;
}

// Takes in the same folder list that portOpens() searches for locks.
QStringList QtPortDiscovery::watchFolders() const {
    // Device nodes appear in /dev (links by id under /dev/serial); busy ports
    // show by their lock files.
    return QStringList{QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id")} +
           m_lockFolders;
}
