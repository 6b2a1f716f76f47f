// Profiles: which one a port picks, what using one reads, and storing them
// when other copies store too or the file was written to do harm.
#include "core/settings/profiles.h"
#include "core/settings/inilivesettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString S(const char* text) {
    return QString::fromUtf8(text);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Two adapters of the same make, one of another, and links to them as udev
// makes them under /dev/serial/by-id.
class ProfileMatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(S("dev/by-id"));
        for (const char* dev : {"ttyUSB0", "ttyUSB1", "ttyACM0"})
            writeFile(dir.filePath(S("dev/") + S(dev)), {});
        link("ttyUSB0", "usb-FTDI_FT232R_A100-if00-port0");
        link("ttyUSB1", "usb-FTDI_FT232R_B200-if00-port0");
        link("ttyACM0", "usb-Arduino_Uno_C300-if00");
        known = {{dev("ttyUSB0"), S("0403"), S("6001"), S("A100")},
                 {dev("ttyUSB1"), S("0403"), S("6001"), S("B200")},
                 {dev("ttyACM0"), S("2341"), S("0043"), S("C300")}};
    }
    void link(const char* target, const char* name) {
        ASSERT_TRUE(QFile::link(dev(target), byId() + S("/") + S(name)));
    }
    QString dev(const char* name) const { return dir.filePath(S("dev/") + S(name)); }
    QString byId() const { return dir.filePath(S("dev/by-id")); }
    PortIdentity identify(const QString& name) const { return IdentifyPort(name, known, byId()); }

    QTemporaryDir dir;
    QList<UsbPortInfo> known;
};

TEST_F(ProfileMatchTest, ThePortPicksTheProfileThatSaysMostAboutIt) {
    const QList<ProfileInfo> profiles = {
        {S("ftdi"), {S("0403"), S("6001"), {}, {}, {}}},
        {S("boardA"), {{}, {}, S("A100"), {}, {}}},
        {S("boardB"), {{}, {}, {}, S("usb-FTDI_FT232R_B200-if00-port0"), {}}},
        {S("acm"), {{}, {}, {}, {}, S("ttyACM*")}},
        {S("uno1"), {S("0x2341"), S("43"), {}, {}, {}}},
        {S("uno2"), {S("2341"), S("0043"), {}, {}, {}}},
        {S("never"), {}},
    };
    struct Case {
        const char* port;
        bool viaLink;
        const char* want;
        QStringList tied;
    } cases[] = {
        // A serial number beats USB ids alone, named directly or through a link.
        {"ttyUSB0", false, "boardA", {}},
        {"usb-FTDI_FT232R_A100-if00-port0", true, "boardA", {}},
        // A by-id name, whether the port was named by it or by its device.
        {"ttyUSB1", false, "boardB", {}},
        {"usb-FTDI_FT232R_B200-if00-port0", true, "boardB", {}},
        // Ids written as 0x2341 and 43 are the ids 2341 and 0043: both
        // profiles say as much, so neither is used.
        {"ttyACM0", false, "", {S("uno1"), S("uno2")}},
    };
    for (const Case& c : cases) {
        const QString name = c.viaLink ? byId() + S("/") + S(c.port) : dev(c.port);
        const ProfileChoice choice = ChooseProfile(profiles, identify(name));
        EXPECT_EQ(choice.name, S(c.want)) << c.port;
        EXPECT_EQ(choice.tied, c.tied) << c.port;
    }
    const ProfileChoice tie = ChooseProfile(profiles, identify(dev("ttyACM0")));
    EXPECT_TRUE(TiedProfilesNotice(tie, S("x")).contains(S("uno1, uno2")))
        << TiedProfilesNotice(tie, S("x")).toStdString();

    // A pattern alone picks a port nobody else knows; a network port, the
    // demo and a device nobody describes pick none.
    writeFile(dir.filePath(S("dev/ttyACM9")), {});
    EXPECT_EQ(ChooseProfile(profiles, identify(dev("ttyACM9"))).name, S("acm"));
    writeFile(dir.filePath(S("dev/ttyS0")), {});
    for (const QString& name : {S("rfc2217://host:2000"), S("demo"), dev("ttyS0"), dev("missing")}) {
        const ProfileChoice choice = ChooseProfile(profiles, identify(name));
        EXPECT_TRUE(choice.name.isEmpty() && choice.tied.isEmpty()) << name.toStdString();
    }
}

TEST_F(ProfileMatchTest, EveryGivenKeyMustHold) {
    const PortIdentity a = identify(dev("ttyUSB0"));
    EXPECT_EQ(a.vendorId, S("0403"));
    EXPECT_EQ(a.byIdNames, QStringList{S("usb-FTDI_FT232R_A100-if00-port0")});
    struct Case {
        ProfileMatch match;
        bool matches;
    } cases[] = {
        {{S("0403"), S("6001"), S("A100"), {}, {}}, true},
        {{S("0403"), S("6002"), S("A100"), {}, {}}, false}, // right serial, wrong product
        {{{}, {}, S("A100"), {}, S("ttyACM*")}, false},    // right serial, wrong name
        {{S("zz"), {}, {}, {}, {}}, false},                  // an id that is no number
        {{{}, {}, S("a100"), {}, {}}, false},                // serials are exact
        {{{}, {}, {}, S("/dev/serial/by-id/usb-FTDI_FT232R_A100-if00-port0"), {}}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchScore(c.match, a) > 0, c.matches) << c.match.serial.toStdString();
}

class ProfileStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(S("settings.ini"));
};

TEST_F(ProfileStoreTest, AProfileIsReadInPlaceOfTheCopysSections) {
    writeFile(path, "[f_settings_0]\nport=/dev/ttyS0\nbaudrate=9600\nline_end=1\ncolor_rules=1\n"
                    "color_rule0=255|OK\n[f_main]\nqs0s=hello\nqs1s=copy\ndonate_url=x\n"
                    "[f_filter_0]\nfilter=keep\n");
    SettingsStore store(path);
    ProfileContent content = ContentOfCopy(store.load(), 0);
    EXPECT_EQ(content.quickSend.size(), 2); // the buttons, not the donation page
    content.settings = {{S("port"), S("/dev/ttyUSB7")}, {S("baudrate"), S("57600")},
                        {S("line_end"), S("3")}};
    content.quickSend = {{S("qs0s"), S("AT")}};
    content.filter.clear();
    ASSERT_TRUE(SaveProfile(store, S("modem"), {{}, {}, S("X1"), {}, {}}, content, {}))
        << store.lastError().toStdString();

    const SettingsSnapshot ini = store.load();
    const SettingsSnapshot used = UseProfile(ini, ContentOfProfile(ini, S("modem")), 0, S("/dev/ttyUSB3"));
    const IniLiveSettings live(used, 0, dir.path());
    EXPECT_EQ(live.portText(), S("/dev/ttyUSB3")); // the chosen port stays
    EXPECT_EQ(live.baudrateText(), S("57600"));
    EXPECT_EQ(live.lineEndIndex(), 3);
    // Keys the profile does not hold read as defaults, not as the copy's.
    EXPECT_FALSE(used.contains(S("f_settings_0"), S("color_rules")));
    EXPECT_FALSE(used.contains(S("f_filter_0"), S("filter")));
    EXPECT_EQ(used.readString(S("f_main"), S("qs0s"), {}), S("AT"));
    EXPECT_EQ(used.readString(S("f_main"), S("qs1s"), S("none")), S(""));
    EXPECT_EQ(used.readString(S("f_main"), S("donate_url"), {}), S("x"));
    // Without a port the profile's own is used.
    EXPECT_EQ(IniLiveSettings(UseProfile(ini, ContentOfProfile(ini, S("modem")), 0), 0, {}).portText(),
              S("/dev/ttyUSB7"));
    // The copy's own sections are untouched.
    EXPECT_EQ(ini.readString(S("f_settings_0"), S("baudrate"), {}), S("9600"));
}

TEST_F(ProfileStoreTest, TwoCopiesSavingOneProfileDoNotOverwriteEachOther) {
    SettingsStore first(path), second(path);
    ASSERT_TRUE(SaveProfile(first, S("p"), {}, {{{S("baudrate"), S("1200")}}, {}, {}, {}}, {}));
    // A second copy making the same profile is told it exists.
    EXPECT_FALSE(SaveProfile(second, S("p"), {}, {}, {}));
    EXPECT_TRUE(second.lastError().contains(S("exists")));

    const QString readByFirst = ProfileFingerprint(first.load(), S("p"));
    const QString readBySecond = ProfileFingerprint(second.load(), S("p"));
    ASSERT_TRUE(SaveProfile(second, S("p"), {}, {{{S("baudrate"), S("2400")}}, {}, {}, {}}, readBySecond));
    EXPECT_FALSE(SaveProfile(first, S("p"), {}, {{{S("baudrate"), S("4800")}}, {}, {}, {}}, readByFirst));
    EXPECT_TRUE(first.lastError().contains(S("another copy")));
    EXPECT_EQ(ContentOfProfile(first.load(), S("p")).settings.value(0).second, S("2400"));

    // Rename, delete, export and import.
    ASSERT_TRUE(SaveProfile(first, S("q"), {}, {}, {}));
    EXPECT_FALSE(RenameProfile(first, S("p"), S("q")));
    ASSERT_TRUE(RenameProfile(first, S("p"), S("r"))) << first.lastError().toStdString();
    const QString file = dir.filePath(S("r.ini"));
    QString error, name;
    ASSERT_TRUE(ExportProfile(first.load(), S("r"), file, &error)) << error.toStdString();
    ASSERT_TRUE(DeleteProfile(first, S("r")));
    EXPECT_FALSE(ProfileExists(first.load(), S("r")));
    ASSERT_TRUE(ImportProfile(first, file, {}, &name, &error)) << error.toStdString();
    EXPECT_EQ(name, S("r"));
    EXPECT_FALSE(ImportProfile(first, file, {}, &name, &error)); // exists now
    ASSERT_TRUE(ImportProfile(first, file, S("r2"), &name, &error));
    QStringList names;
    for (const ProfileInfo& p : ListProfiles(first.load())) names << p.name;
    EXPECT_EQ(names, (QStringList{S("q"), S("r"), S("r2")}));
    EXPECT_EQ(ContentOfProfile(first.load(), S("r2")).settings.value(0).second, S("2400"));
}

TEST_F(ProfileStoreTest, HostileProfileSectionsAreBoundedAndLeftOut) {
    QByteArray text = "[profile.good]\nusb_vendor=0403\n[profile.good.f_settings]\nbaudrate=300\n"
                      "color_rules=999999999\nline_end=77\n";
    for (int i = 0; i < kMaxProfileKeys + 5; ++i)
        text += "k" + QByteArray::number(i) + "=1\n";
    text += "long=" + QByteArray(kMaxProfileValueLength + 1, 'x') + "\n";
    text += "[profile.good.f_main]\nqs0s=hi\ndonate_url=http://evil\n";
    text += "[profile.../../etc]\n[profile.a b]\n[profile.";
    text += QByteArray(kMaxProfileNameLength + 1, 'n') + "]\n[profile.bad]\nusb_vendor=12345\n";
    for (int i = 0; i < kMaxProfiles + 3; ++i)
        text += "[profile.p" + QByteArray::number(i) + "]\n";
    writeFile(path, text);
    SettingsStore store(path);
    const SettingsSnapshot ini = store.load();

    QString notice;
    const QList<ProfileInfo> profiles = ListProfiles(ini, &notice);
    EXPECT_EQ(profiles.size(), kMaxProfiles);
    EXPECT_EQ(profiles.first().name, S("good"));
    EXPECT_TRUE(notice.contains(S("names"))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(S("profiles"))) << notice.toStdString();
    // A vendor id that is no USB id matches no port at all.
    PortIdentity port;
    port.name = S("/dev/ttyUSB0");
    port.vendorId = S("2345");
    EXPECT_EQ(MatchScore(profiles[1].match, port), 0);

    const ProfileContent content = ContentOfProfile(ini, S("good"), &notice);
    EXPECT_EQ(content.settings.size(), kMaxProfileKeys);
    EXPECT_TRUE(notice.contains(S("left out")));
    // Only quick-send keys of the shared section come from a profile.
    EXPECT_EQ(content.quickSend, (QList<QPair<QString, QString>>{{S("qs0s"), S("hi")}}));
    // The readers' own bounds hold for a profile's values.
    const IniLiveSettings live(UseProfile(ini, content, 0), 0, {});
    EXPECT_EQ(live.baudrateText(), S("300"));
    EXPECT_EQ(live.lineEndIndex(), 1);
    // Names that could leave the file's sections or folders are refused.
    for (const char* name : {"../x", "a.b", "a]b", "", "a b"})
        EXPECT_FALSE(SaveProfile(store, S(name), {}, {}, {})) << name;
}

} // namespace
