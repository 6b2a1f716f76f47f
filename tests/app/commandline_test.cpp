#include "app/commandline.h"

#include <gtest/gtest.h>

TEST(CommandLine, ReadsEveryOption) {
    const CommandLine cl = ParseCommandLine({"quillon", "/dev/ttyUSB0", "--baud", "9600", "--start",
                                             "--log-binary", "--data-dir", "/tmp/q", "--quit-after",
                                             "2.5", "--screenshot", "/tmp/s.png"});
    EXPECT_FALSE(cl.exitNow);
    EXPECT_EQ(cl.device, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(cl.baud, QStringLiteral("9600"));
    EXPECT_TRUE(cl.start);
    EXPECT_TRUE(cl.logBinary);
    EXPECT_FALSE(cl.demo);
    EXPECT_EQ(cl.dataDir, QStringLiteral("/tmp/q"));
    EXPECT_DOUBLE_EQ(cl.quitAfterSeconds, 2.5);
    EXPECT_EQ(cl.screenshot, QStringLiteral("/tmp/s.png"));
}

TEST(CommandLine, DefaultsAndErrors) {
    const CommandLine plain = ParseCommandLine({"quillon", "--demo"});
    EXPECT_TRUE(plain.demo);
    EXPECT_FALSE(plain.exitNow);
    EXPECT_LT(plain.quitAfterSeconds, 0);

    for (const QStringList& bad :
         {QStringList{"quillon", "--quit-after", "soon"},
          QStringList{"quillon", "--no-such-option"}, QStringList{"quillon", "a", "b"}}) {
        const CommandLine cl = ParseCommandLine(bad);
        EXPECT_TRUE(cl.exitNow) << bad.join(' ').toStdString();
        EXPECT_EQ(cl.exitCode, 2);
        EXPECT_FALSE(cl.output.isEmpty());
    }
}
