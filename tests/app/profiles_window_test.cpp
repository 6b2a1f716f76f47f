// Profiles in the window: two boards behind by-id style links, each opened
// with its own baud rate, line end, answers and colour rules; the Profiles
// page's actions, and a save refused because another copy changed the profile.
#include "core/settings/profiles.h"
#include "gui/display/scrolllist.h"
#include "gui/filter/filterwindow.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/settings/profilespage.h"
#include "gui/settings/settingswindow.h"
#include "gui/widgets/gradientbutton.h"
#include "tests/util/ptypair.h"
#include "tests/util/windowparts.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds the two sections of one profile: the match by device link name, and its settings with one
// answer rule and one colour rule. The answer rule's own line_end is 1 for both boards, yet the
// replies expected below end differently, so that value leaves the ending to the profile's
// line_end: 2 gives "\n", 3 gives "\r\n". The colour rule marks lines that contain the answer.
QByteArray profileText(const char* name, const char* byId, int baud, int lineEnd,
                       const char* answer, const char* colour) {
    const QByteArray n(name);
    return "\n[profile." + n + "]\nby_id=" + byId + "\n[profile." + n +
           ".f_settings]\nbaudrate=" + QByteArray::number(baud) +
           "\nline_end=" + QByteArray::number(lineEnd) +
           "\nanswer_rules_on=1\nanswer_rules=1\nanswer_rule0_when=ping\nanswer_rule0_send=" +
           answer + "\nanswer_rule0_line_end=1\ncolor_rules=1\ncolor_rule0=" + colour + " *" +
           answer + "*\n";
}

} // namespace

// Qt Test calls init before and cleanup after each test slot, so every test starts with new
// terminals, links and settings file.
class ProfilesWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        data = std::make_unique<QTemporaryDir>();
        links = std::make_unique<QTemporaryDir>();
        a = std::make_unique<PtyPair>();
        b = std::make_unique<PtyPair>();
        QVERIFY(a->ok() && b->ok());
        QVERIFY(QDir(links->path()).mkpath(QStringLiteral("by-id")));
        // The link's file name has to equal the by_id value written below, as that is what ties a
        // port to its profile.
        linkA = links->filePath(QStringLiteral("by-id/usb-Board_A_123-if00"));
        linkB = links->filePath(QStringLiteral("by-id/usb-Board_B_456-if00"));
        QVERIFY(QFile::link(a->slavePath(), linkA));
        QVERIFY(QFile::link(b->slavePath(), linkB));
        QFile f(data->filePath(QStringLiteral("settings.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The base settings have 115200 baud, which neither profile uses, so seeing 9600 or 57600
        // proves that a profile was applied. The file is closed, and so flushed, when f goes out
        // of scope at the end of init.
        f.write("[f_settings_0]\nbaudrate=115200\n" +
                profileText("boardA", "usb-Board_A_123-if00", 9600, 2, "pongA", "#FF0000") +
                profileText("boardB", "usb-Board_B_456-if00", 57600, 3, "pongB", "#00FF00"));
    }
    void cleanup() {
        // The window goes first, while the terminals its ports may have open still exist. The
        // temporary folders stay until the next init replaces them.
        w.reset();
        a.reset();
        b.reset();
    }

    void eachBoardOpensWithItsOwnProfile() {
        w = std::make_unique<MainWindow>(0, data->path());
        w->createAuxiliaryWindows();
        w->resize(760, 520);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        SettingsWindow* s = w->settingsWindow;
        // The port has to be set before startProfile: no profile name is passed, so boardA can
        // only be found through the link. An empty return value means there was no error.
        s->setPortTextForRun(linkA);
        QCOMPARE(s->startProfile({}, true), QString());

        struct Board {
            PtyPair* dev;
            QString profile;
            QString baud;
            int lineEnd;
            QByteArray answer;
            // The rule's text is "#RRGGBB" while the mark has red in the lowest byte, so "#FF0000"
            // is expected as 0x0000FF.
            quint32 mark; // 0x00BBGGRR
        } boards[] = {{a.get(), QStringLiteral("boardA"), QStringLiteral("9600"), 2, "pongA\n", 0x0000FF},
                      {b.get(), QStringLiteral("boardB"), QStringLiteral("57600"), 3, "pongB\r\n", 0x00FF00}};
        for (const Board& board : boards) {
            // Board A is already selected from the start. For B, changing the port text alone must
            // bring in the other profile, and monitoring has been switched off at the end of the
            // previous round.
            if (board.dev == b.get()) s->portBox->setEditText(linkB); // a port that matches
            QCOMPARE(s->profileName(), board.profile);
            QCOMPARE(s->baudrateText(), board.baud);
            QCOMPARE(s->lineEndIndex(), board.lineEnd);
            const QList<ColorRule> rules = w->filterWindow->colorRules();
            QCOMPARE(rules.size(), 1);
            QCOMPARE(rules.first().color, board.mark);

            w->toggleMonitoring();
            QVERIFY(w->session->port1.isOpen());
            QTRY_VERIFY(part<QLabel>(w.get(), "statusHeader")
                            ->text()
                            .contains(QStringLiteral("(profile %1)").arg(board.profile)));
            // Written at the device's end of the terminal, so "ping" reaches the window as
            // received data and the answer rule sends the reply back.
            QVERIFY(board.dev->write("ping\n"));
            QCOMPARE(board.dev->read(board.answer.size()), board.answer);
            // The answer without its line end, inside a longer line: "pongA from the device" fits
            // the rule "*pongA*".
            QVERIFY(board.dev->write(board.answer.trimmed() + " from the device\n"));
            // Lines the profile's colour rule names get its mark.
            auto* list = part<ScrollList>(w.get(), "lineView");
            const auto marked = [&] {
                list->grab(); // marks are found as the list paints
                return std::any_of(list->marks().cbegin(), list->marks().cend(),
                                   [&](const QPair<int, quint32>& m) { return m.second == board.mark; });
            };
            QTRY_VERIFY_WITH_TIMEOUT(marked(), 5000);
            w->toggleMonitoring();
            QVERIFY(!w->session->port1.isOpen());
        }
        // The copy remembers which profile it holds.
        const QString path = data->filePath(QStringLiteral("settings.ini"));
        // Read from the file and not from the window, so this shows that the choice was really
        // saved.
        QCOMPARE(SettingsStore(path).load().readString(QStringLiteral("f_settings_0"),
                                                       QStringLiteral("profile"), {}),
                 QStringLiteral("boardB"));

        // Apply stores the settings into the profile in use ...
        QStringList told;
        // Collects the messages, so the test can check both that none came and, later, what the
        // refusal said.
        s->showWriteError = [&told](const QString& text) { told << text; };
        s->baudBox->setEditText(QStringLiteral("38400"));
        QTest::mouseClick(s->applyButton, Qt::LeftButton);
        QVERIFY2(told.isEmpty(), qPrintable(told.join(QLatin1Char('\n'))));
        // Loads the file anew on each call, so it also sees what another store wrote. An empty
        // string means the profile has no baud rate stored.
        const auto storedBaud = [&path] {
            const ProfileContent c = ContentOfProfile(SettingsStore(path).load(), QStringLiteral("boardB"));
            for (const auto& [key, value] : c.settings)
                if (key == QLatin1String("baudrate")) return value;
            return QString();
        };
        QCOMPARE(storedBaud(), QStringLiteral("38400"));
        // ... unless another copy changed it since: then it says so and
        // leaves the other copy's version alone.
        SettingsStore other(path);
        ProfileContent theirs = ContentOfProfile(other.load(), QStringLiteral("boardB"));
        theirs.settings = {{QStringLiteral("baudrate"), QStringLiteral("1200")}};
        // The fingerprint is taken from the file just before, so this save is accepted. It changes
        // the profile's content, and the window's knowledge of it is out of date from here on.
        QVERIFY(SaveProfile(other, QStringLiteral("boardB"), MatchOfProfile(other.load(), QStringLiteral("boardB")),
                            theirs, ProfileFingerprint(other.load(), QStringLiteral("boardB"))));
        s->baudBox->setEditText(QStringLiteral("19200"));
        QTest::mouseClick(s->applyButton, Qt::LeftButton);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("another copy")), qPrintable(told.first()));
        // The refused 19200 must not have reached the file, not even in part: the other copy's
        // 1200 is still there.
        QCOMPARE(storedBaud(), QStringLiteral("1200"));
    }

    void profilesPageActionsAndAConflictingSave() {
        const QString path = data->filePath(QStringLiteral("settings.ini"));
        SettingsStore store(path);
        ProfilesPage page(store, 0);
        QStringList names{QStringLiteral("mine"), QStringLiteral("mine2"), QStringLiteral("ours")};
        // Hands out one name for each action that asks: add, copy, rename. The list is then empty,
        // so an import that asked for a name would fail here.
        page.askName = [&names](const QString&, const QString&) { return names.takeFirst(); };
        const QString file = data->filePath(QStringLiteral("exported.ini"));
        // Export and import share one file, so the import reads back exactly what the page wrote.
        page.askExportFile = [&file](const QString&) { return file; };
        page.askImportFile = [&file] { return file; };
        const auto listed = [&page] {
            QStringList out;
            for (int i = 0; i < page.list->count(); ++i) out << page.list->item(i)->text();
            return out;
        };
        QCOMPARE(listed(), (QStringList{QStringLiteral("boardA"), QStringLiteral("boardB")}));

        page.patternEdit->setText(QStringLiteral("ttyACM*"));
        page.addButton->click(); // "mine", from this copy's settings
        QCOMPARE(page.selectedName(), QStringLiteral("mine"));
        QCOMPARE(MatchOfProfile(store.load(), QStringLiteral("mine")).pattern, QStringLiteral("ttyACM*"));
        // value(0) gives an empty pair when there are no settings, so a profile saved without
        // content fails the comparison instead of reading past the list.
        QCOMPARE(ContentOfProfile(store.load(), QStringLiteral("mine")).settings.value(0).second,
                 QStringLiteral("115200"));
        page.copyButton->click(); // "mine2"
        // Works on "mine2" because copying leaves the new profile selected.
        page.renameButton->click(); // "mine2" -> "ours"
        QCOMPARE(listed(), (QStringList{QStringLiteral("boardA"), QStringLiteral("boardB"),
                                        QStringLiteral("mine"), QStringLiteral("ours")}));
        // The export has to come before the delete, as the file is then the only place "ours" can
        // be restored from, its pattern included.
        page.exportButton->click();
        page.deleteButton->click();
        QCOMPARE(listed().size(), 3);
        page.importButton->click();
        QCOMPARE(page.selectedName(), QStringLiteral("ours"));
        QCOMPARE(MatchOfProfile(store.load(), QStringLiteral("ours")).pattern, QStringLiteral("ttyACM*"));

        // Another copy saves boardA after this page read it: this save is refused.
        SettingsStore other(path);
        // Saves an empty match and empty content, with a current fingerprint so that it is
        // accepted. The page still holds the fingerprint it read earlier.
        QVERIFY(SaveProfile(other, QStringLiteral("boardA"), {}, {},
                            ProfileFingerprint(other.load(), QStringLiteral("boardA"))));
        // Selecting the profile does not renew that fingerprint, so the save below must be
        // refused.
        page.select(QStringLiteral("boardA"));
        page.saveButton->click();
        QVERIFY2(page.status().contains(QStringLiteral("another copy")), qPrintable(page.status()));
        // Once read again, it is this copy's to save.
        page.remember(QStringLiteral("boardA"));
        page.saveButton->click();
        QVERIFY2(page.status().contains(QStringLiteral("Saved")), qPrintable(page.status()));
    }

private:
    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<QTemporaryDir> links;
    std::unique_ptr<PtyPair> a, b;
    QString linkA, linkB;
    // Declared last so that it is destroyed first, before the terminals and folders it uses, even
    // when cleanup has not run.
    std::unique_ptr<MainWindow> w;
};

// Supplies main with the application object that widgets need. The .moc file is included because a
// Q_OBJECT class defined in a .cpp file needs its generated code in the same unit.
QTEST_MAIN(ProfilesWindowTest)
#include "profiles_window_test.moc"
