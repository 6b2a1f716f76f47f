// The real program, with its window and without, monitoring a device reached
// through a symbolic link that is unplugged and plugged back in: a new
// pseudo-terminal appears behind the same link and monitoring goes on.
#include "tests/e2e/quillonprocess.h"
#include "tests/util/ptypair.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <poll.h>

namespace {

struct Mode {
    const char* name;
    QStringList args; // %1 is the device
};

class ReconnectProgram : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        link = dir.filePath(QStringLiteral("ttyQUILLON"));
        plugIn();
    }
    void TearDown() override {
        if (q.running()) q.stop();
    }
    void plugIn() {
        devices.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(devices.back()->ok());
        const QString fresh = link + QStringLiteral(".new");
        ASSERT_TRUE(QFile::link(devices.back()->slavePath(), fresh));
        ASSERT_EQ(std::rename(QFile::encodeName(fresh).constData(),
                              QFile::encodeName(link).constData()),
                  0);
    }
    PtyPair& dev() { return *devices.back(); }

    QTemporaryDir dir;
    QString link;
    std::vector<std::unique_ptr<PtyPair>> devices;
    QuillonProcess q; // ends before the devices go
};

TEST_P(ReconnectProgram, GoesOnBehindTheSameLinkWithEveryLineAfterTheReturn) {
    QStringList args;
    for (const QString& a : GetParam().args)
        args << (a == QLatin1String("%1") ? link : a);
    ASSERT_TRUE(q.start(args));
    ASSERT_TRUE(q.waitForLog("Monitoring started")) << q.output().constData();
    ASSERT_TRUE(dev().write("before\n"));
    ASSERT_TRUE(q.waitForLog("> before"));

    dev().closeSlaveKeeper();
    dev().closeMaster();
    ASSERT_TRUE(q.waitForLog("Waiting for it to come back")) << q.textLog().constData();
    ASSERT_TRUE(q.running());
    // Waiting costs no CPU: no polling loop, no retries while nothing changes.
    const double cpu0 = ProcessCpuSeconds(q.pid());
    pollfd none{};
    ::poll(&none, 0, 2000); // the measuring window, not a wait for a state
    const double waitCpu = ProcessCpuSeconds(q.pid()) - cpu0;
    EXPECT_LT(waitCpu, 0.1) << "CPU seconds spent in 2 s of waiting";
    std::printf("%s: %.3f s CPU in 2 s of waiting\n", GetParam().name, waitCpu);

    plugIn();
    ASSERT_TRUE(q.waitForLog("monitoring resumed")) << q.textLog().constData();
    QByteArray sent;
    for (int i = 0; i < 200; ++i)
        sent += "after " + QByteArray::number(i) + "\n";
    ASSERT_TRUE(dev().write(sent));
    ASSERT_TRUE(q.waitForLog("> after 199"));
    ASSERT_TRUE(q.stop());

    const QList<QByteArray> got = q.payloads();
    ASSERT_EQ(got.size(), 204) << q.textLog().constData();
    EXPECT_EQ(got[1], QByteArray("before"));
    EXPECT_TRUE(got[2].startsWith("ERROR: ") && got[2].contains(link.toLocal8Bit()))
        << got[2].constData();
    EXPECT_TRUE(got[3].startsWith("Device back: monitoring resumed (" + link.toLocal8Bit()))
        << got[3].constData();
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(got[4 + i], "after " + QByteArray::number(i));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReconnectProgram,
    ::testing::Values(Mode{"window", {QStringLiteral("%1"), QStringLiteral("--start")}},
                      Mode{"headless", {QStringLiteral("--headless"), QStringLiteral("%1")}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
