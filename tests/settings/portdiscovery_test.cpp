// Port lists and the device list: entries, description cleanup, sort order,
// busy ports; and the Linux test of whether a real device is free.
#include "core/settings/portdiscovery.h"
#include "tests/util/fakeportdiscovery.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Checks how port names and descriptions become list entries, how the device list and the list of
// free ports are built, and how a real device is judged free or busy. The list tests feed a fake
// discovery with fixed ports to buildDeviceList, whose "name=description" lines go on to
// BuildPortList and DeviceListDescription. The device tests ask QtPortDiscovery about
// pseudo-terminals while a lock file in a temporary folder, or an open QSerialPort, decides the
// answer.
QString S(const char* text) {
    return QString::fromUtf8(text);
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct EntryCase {
    const char* name;
    const char* port;
    const char* description;
    const char* entry;
};

class PortListEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PortListEntryTest, NameThenDescriptionWithoutRepeatedName) {
    const EntryCase& c = GetParam();
    EXPECT_EQ(PortListEntry(S(c.port), S(c.description)), S(c.entry));
}

// Only the first bracketed repeat goes: "A (COM5) B (COM5)" becomes "A B (COM5)", which is then
// put in brackets whole. For /dev/ttyUSB0 the short form ttyUSB0 counts as a repeat too. A
// description that is empty, or empty after the cut, leaves the bare name without brackets.
INSTANTIATE_TEST_SUITE_P(
    Entries, PortListEntryTest,
    ::testing::Values(
        EntryCase{"WindowsNameRepeated", "COM5", "USB Serial Port (COM5)",
                  "COM5 (USB Serial Port)"},
        EntryCase{"NameNotRepeated", "COM1", "Communications Port", "COM1 (Communications Port)"},
        EntryCase{"OnlyFirstRepeatRemoved", "COM5", "A (COM5) B (COM5)", "COM5 (A B (COM5))"},
        EntryCase{"RepeatMatchedCaseSensitively", "COM5", "Port (com5)", "COM5 (Port (com5))"},
        EntryCase{"LongerNumberIsNoRepeat", "COM1", "Port (COM12)", "COM1 (Port (COM12))"},
        EntryCase{"DevicePathRepeated", "/dev/ttyUSB0", "FT232R (/dev/ttyUSB0)",
                  "/dev/ttyUSB0 (FT232R)"},
        EntryCase{"NameBelowDevRepeated", "/dev/ttyUSB0", "FT232R (ttyUSB0)",
                  "/dev/ttyUSB0 (FT232R)"},
        EntryCase{"NoDescription", "/dev/ttyS0", "", "/dev/ttyS0"},
        EntryCase{"DescriptionOnlyTheName", "COM3", " (COM3)", "COM3"}),
    [](const auto& info) { return std::string(info.param.name); });

FakePortDiscovery fakePorts() {
    FakePortDiscovery ports;
    ports.ports = {{S("COM3"), S("Communications Port (COM3)")},
                   {S("com10"), S("usb adapter")},
                   {S("COM1"), S("Communications Port")},
                   {S("/dev/ttyUSB0"), S("FT232R USB UART")},
                   {S("demo"), S("Quillon demo instrument")}};
    ports.busy = {S("COM1")};
    return ports;
}

TEST(DeviceList, SortedIgnoringCaseWithBusyPortsAndFoundIgnoringCase) {
    // COM1 is busy and still listed, and COM3 keeps its "(COM3)"; both are dealt with later, when
    // the port list is built.
    const QStringList list = buildDeviceList(fakePorts());
    // Whole lines compare, so "com10=" comes before "COM1=" ('0' < '=').
    EXPECT_EQ(list,
              (QStringList{S("/dev/ttyUSB0=FT232R USB UART"), S("com10=usb adapter"),
                           S("COM1=Communications Port"), S("COM3=Communications Port (COM3)"),
                           S("demo=Quillon demo instrument")}));
    EXPECT_EQ(DeviceListDescription(list, S("COM10")), S("usb adapter"));
    EXPECT_EQ(DeviceListDescription(list, S("COM4")), QString());
    // A name that only starts like a listed one is another port.
    EXPECT_EQ(DeviceListDescription(list, S("COM")), QString());
}

TEST(PortList, FreePortsInDiscoveryOrderWithTheirDescriptions) {
    FakePortDiscovery ports = fakePorts();
    EXPECT_EQ(
        BuildPortList(ports, buildDeviceList(ports)),
        (QStringList{S("COM3 (Communications Port)"), S("com10 (usb adapter)"),
                     S("/dev/ttyUSB0 (FT232R USB UART)"), S("demo (Quillon demo instrument)")}));

    // A port that opens but is missing from the device list keeps its bare name.
    ports.busy.clear();
    // Index 2 is COM1's place in discovery order. value() gives an empty string when the list is
    // too short, so a failure shows as a mismatch, not a crash.
    EXPECT_EQ(BuildPortList(ports, {}).value(2), S("COM1"));
}

// The ports this program holds are left out, also when it opened one
// through a link to the device.
TEST(PortList, LeavesOutOurOwnPortsByAnyName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString device = dir.filePath(S("ttyUSB0")), link = dir.filePath(S("by-id-adapter"));
    // The link needs an existing target to resolve to; the temporary QFile closes again at the end
    // of the statement.
    QFile(device).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(device, link));
    FakePortDiscovery ports;
    ports.ports = {{device, S("FT232R")}, {dir.filePath(S("ttyUSB1")), QString()}, {S("demo"), {}}};
    EXPECT_EQ(BuildPortList(ports, {}, {link, S("demo")}), QStringList{dir.filePath(S("ttyUSB1"))});
    EXPECT_EQ(BuildPortList(ports, {}, {S("/dev/elsewhere")}).size(), 3);
}

// A pseudo-terminal stands in for a serial device.
class Pty {
public:
    // If openpty fails, the path stays empty, which the tests check first. The slave's path exists
    // only while the master end is open, so the object must outlive every use of path().
    Pty() {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0)
            m_path = QString::fromLocal8Bit(name);
    }
    ~Pty() {
        ::close(m_master);
        ::close(m_slave);
    }
    QString path() const { return m_path; }

private:
    int m_master = -1, m_slave = -1;
    QString m_path;
};

// ASSERT_TRUE needs a void function and leaves only this helper, not the calling test. The file is
// closed on return, so a probe right after sees the whole content.
void writeLock(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// The pid of a child that has ended and been reaped. Without the waitpid it would remain as a
// zombie, which still counts as an existing process.
pid_t deadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

QByteArray binaryPid(pid_t pid) {
    const qint32 raw = pid;
    return QByteArray(reinterpret_cast<const char*>(&raw), 4);
}

TEST(QtPortDiscovery, DeviceIsFreeUnlessALiveProcessHoldsItsLock) {
    Pty pty;
    ASSERT_FALSE(pty.path().isEmpty());
    QTemporaryDir locks;
    QtPortDiscovery discovery({locks.path()});
    const QString lock = QDir(locks.path()).filePath(LockFileNameFor(pty.path()));
    const QByteArray host = QSysInfo::machineHostName().toUtf8();

    // This process holds the slave end open, yet the port counts as free: an open handle alone
    // does not make it busy.
    EXPECT_TRUE(discovery.portOpens(pty.path()));

    struct LockCase {
        const char* what;
        QByteArray content;
        bool free;
    };
    // A lock frees the port only when it names a process known to be dead on this machine. One
    // from another host, or one without a readable pid, keeps the port busy. The pid may be text,
    // padded to ten characters in the UUCP form (1234 gets six leading spaces), or four raw bytes
    // in the machine's byte order.
    const QList<LockCase> cases = {
        {"Qt lock of this process", QByteArray::number(::getpid()) + "\nquillon\n" + host + "\n",
         false},
        {"UUCP lock of this process", QByteArray::number(::getpid()).rightJustified(10) + "\n",
         false},
        {"lock of a dead process", QByteArray::number(deadPid()) + "\nquillon\n" + host + "\n",
         true},
        {"lock from another machine", QByteArray::number(::getpid()) + "\nquillon\nelsewhere\n",
         false},
        {"lock that names no process", "garbage\n", false},
        {"binary lock of this process", binaryPid(::getpid()), false},
        {"binary lock of a dead process", binaryPid(deadPid()), true},
    };
    // A link to the device shares its lock.
    const QString link = QDir(locks.path()).filePath(S("link-to-device"));
    ASSERT_TRUE(QFile::link(pty.path(), link));
    for (const auto& c : cases) {
        writeLock(lock, c.content);
        EXPECT_EQ(discovery.portOpens(pty.path()), c.free) << c.what;
        EXPECT_EQ(discovery.portOpens(link), c.free) << c.what << ", through a link";
    }
    QFile::remove(lock);

    const QString plainFile = QDir(locks.path()).filePath(S("not-a-device"));
    writeLock(plainFile, "x");
    EXPECT_FALSE(discovery.portOpens(plainFile));
    EXPECT_FALSE(discovery.portOpens(S("/dev/does-not-exist")));
    EXPECT_TRUE(discovery.portOpens(S("demo")));
}

TEST(QtPortDiscovery, PortOpenedByQtSerialPortIsBusy) {
    Pty pty;
    ASSERT_FALSE(pty.path().isEmpty());
    QtPortDiscovery discovery;
    ASSERT_TRUE(discovery.portOpens(pty.path()));
    {
        // The inner block ends the port's life: its destructor closes the device, so the last
        // check must find it free again.
        QSerialPort port(pty.path());
        ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
        EXPECT_FALSE(discovery.portOpens(pty.path()));
    }
    EXPECT_TRUE(discovery.portOpens(pty.path()));
}

// Opening a serial device toggles its modem lines; the probe must not.
TEST(QtPortDiscovery, AskingNeverOpensTheDevice) {
    Pty pty;
    ASSERT_FALSE(pty.path().isEmpty());
    const QByteArray path = QFile::encodeName(pty.path());
    // Non-blocking, so that reading an empty queue returns at once and ends the counting loop
    // instead of hanging the test.
    const int watch = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.constData(), IN_OPEN), 0);
    // Drains the queue, so each call counts only the opens since the last one. Events vary in
    // length: a fixed header plus len bytes of name, hence the step through the buffer.
    const auto opens = [&] {
        int count = 0;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(watch, buf, sizeof buf)) > 0)
            for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + ((inotify_event*)p)->len)
                ++count;
        return count;
    };

    EXPECT_TRUE(QtPortDiscovery().portOpens(pty.path()));
    EXPECT_EQ(opens(), 0);

    // The watch does see an open.
    ::close(::open(path.constData(), O_RDWR | O_NOCTTY));
    // Exactly one, as the earlier call emptied the queue. It proves that the zero above did not
    // come from a watch that sees nothing.
    EXPECT_EQ(opens(), 1);
    ::close(watch);
}

TEST(QtPortDiscovery, ListsTheDemoDeviceLast) {
    const QList<SerialPortDescription> ports = QtPortDiscovery().knownPorts();
    // last() must not be called on an empty list, so the test stops here if there is none.
    ASSERT_FALSE(ports.isEmpty());
    EXPECT_EQ(ports.last().name, S("demo"));
    EXPECT_EQ(PortListEntry(ports.last().name, ports.last().description),
              S("demo (Quillon demo instrument)"));
}

} // namespace
