/*
 * Runs a FilterWindow through its widgets, actions and methods with Qt Test, covering line
 * filtering, line collecting, clipboard copies, colour rules and saved settings. Every test builds
 * its own parent widget, a list for recorded messages and a window that writes its messages into
 * that list. The window must go first when a test ends, so owner and list are declared before it.
 * Tests of saved settings work on a file in a temporary directory and check it through a store
 * snapshot, the raw bytes or a second window that loads the same number.
 */
#include "gui/filter/filterwindow.h"

#include "gui/display/scrolllist.h"
#include "core/settings/settingsstore.h"

#include <QCheckBox>
#include <QFile>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test runs the private slots as test functions, in declaration order, and leaves the helpers
// in the plain private section alone. A failing QVERIFY or QCOMPARE returns from its slot at once,
// so later checks in that slot are skipped while the other slots still run.
class FilterWindowTest : public QObject {
    Q_OBJECT

private:
    // One recorded message. The icon is kept next to the text because it tells a confirmation
    // (Information) from a refusal (Warning).
    struct Shown {
        QMessageBox::Icon icon;
        QString text;
    };

    // A filter window whose messages are recorded instead of shown.
    std::unique_ptr<FilterWindow> window(QWidget* owner, QList<Shown>& shown) {
        // The window has two owners, the unique_ptr and its QWidget parent. Destroyed first, it
        // takes itself off the parent's child list; if the parent went first, it would delete the
        // window and the unique_ptr would delete it again.
        auto f = std::make_unique<FilterWindow>(owner);
        // The list is captured by reference, so it has to outlive the window.
        f->showMessage = [&shown](QMessageBox::Icon i, const QString& t) { shown << Shown{i, t}; };
        return f;
    }

private Q_SLOTS:
    void designedState() {
        QWidget owner;
        QList<Shown> shown;
        auto f = window(&owner, shown);
        QVERIFY(!f->isVisible());
        // The window has a parent and is still a top-level window, which Qt allows only when a
        // window flag is set.
        QVERIFY(f->isWindow());
        QCOMPARE(f->parentWidget(), &owner);
        QCOMPARE(f->windowTitle(), QStringLiteral("Filter & Find"));
        QVERIFY(f->isFilterActive());
        QVERIFY(!f->ignoreEmptyLines());
        QVERIFY(f->ignoreDublicates());
        QCOMPARE(f->ignoreFilteringBox->text(),
                 QStringLiteral("Ignore messages containing (; or space separated):"));
        QCOMPARE(f->collectBox->text(), QStringLiteral("Collect lines that contain (; or space separated):"));
        QCOMPARE(f->filterListEdit->text(), QStringLiteral("skip*;these;"));
        QCOMPARE(f->findListEdit->text(), QStringLiteral("*collect;these*;"));
        QCOMPARE(f->collectList->maxLineCount(), 5000);
        QCOMPARE(f->collectList->selectedColor(), clRed);
        QCOMPARE(f->collectList->selectedBackground(), clBtnFace);

        // Only the three drop options count.
        f->ignoreDuplicatesBox->setChecked(false);
        // Ignoring duplicates was the one drop option switched on by design, so clearing it leaves
        // no filter at all. Collecting does not change that, because it drops nothing.
        QVERIFY(!f->isFilterActive());
        f->collectBox->setChecked(true);
        QVERIFY(!f->isFilterActive());
        f->ignoreEmptyBox->setChecked(true);
        QVERIFY(f->isFilterActive());
        f->ignoreEmptyBox->setChecked(false);
        f->ignoreFilteringBox->setChecked(true);
        QVERIFY(f->isFilterActive());
    }

    void ignoreFollowsOptionAndEdit() {
        QWidget owner;
        QList<Shown> shown;
        auto f = window(&owner, shown);
        QVERIFY(!f->isIgnored("skip me"));
        QVERIFY(!f->isIgnored(""));
        f->ignoreFilteringBox->setChecked(true);
        // Ignoring pays no heed to case: "Skip me" matches skip* and "THESE" matches these.
        // Collecting does, as the "These lines" case in collectAddsWholeLinesOnce shows.
        QVERIFY(f->isIgnored("Skip me"));
        QVERIFY(f->isIgnored("THESE"));
        QVERIFY(f->isIgnored(""));
        QVERIFY(!f->isIgnored("keep me"));
        // The list is read again for every line.
        f->filterListEdit->setText(QStringLiteral("\" keep me \""));
        // The spaces inside the quotes do not count for ignoring, so " keep me " matches the bare
        // text. For collecting, the same kind of quoted item needs its spaces in the line.
        QVERIFY(f->isIgnored("keep me"));
        QVERIFY(!f->isIgnored("skip me"));
        // Bytes of the field are matched in the Windows Western code page.
        f->filterListEdit->setText(QStringLiteral("*\u00F6*"));
        // In that code page the pattern's letter is byte F6 and the line holds its capital, D6. A
        // match therefore needs case folding beyond ASCII as well as the right code page.
        QVERIFY(f->isIgnored("GR\xD6SSE"));
    }

    void collectAddsWholeLinesOnce() {
        QWidget owner;
        QList<Shown> shown;
        auto f = window(&owner, shown);
        // The first argument is the payload that patterns are matched against, the second the
        // whole line with time stamp that goes into the list. With the collect option off, a
        // matching payload adds nothing.
        f->collectLine("these lines", "12:00:00> \x01these lines");
        QCOMPARE(f->collectList->count(), 0);
        f->collectBox->setChecked(true);
        struct Case {
            QByteArray payload;
            bool collected;
        };
        // The designed patterns are *collect and these*. "please collect" ends in the word and
        // passes, "collect it" does not end in it and fails, and "These lines" fails on its
        // capital. The empty payload is collected too.
        const QList<Case> cases = {
            {"these lines", true},       {"These lines", false}, {"please collect", true},
            {"collect", true},           {"collect it", false},  {"", true},
            {"these and collect", true}, // matches two items, added once
        };
        QList<QByteArray> expected;
        for (const auto& c : cases) {
            // The payload is joined on at run time. Written in one literal, the "c" of "collect"
            // would be read as another digit of the \x01 escape.
            const QByteArray line = "12:00:00> \x01" + c.payload;
            f->collectLine(c.payload, line);
            if (c.collected) expected << line;
        }
        // Comparing the full lists checks the order, and that the line matching both patterns went
        // in a single time.
        QCOMPARE(f->collectList->lines(), expected);
        f->findListEdit->setText(QStringLiteral("\" abc \""));
        f->collectLine(" abc ", "spaced");
        f->collectLine("abc", "bare");
        // The quoted item keeps its spaces, so " abc " is collected and "abc" is not. That makes
        // five lines from the table plus this one.
        QCOMPARE(f->collectList->lines().last(), QByteArray("spaced"));
        QCOMPARE(f->collectList->count(), expected.size() + 1);
    }

    void copyToClipboard() {
        QWidget owner;
        QList<Shown> shown;
        auto f = window(&owner, shown);
        f->collectBox->setChecked(true);
        // A lone star matches every payload, so the loop below puts six lines, 0 to 5, into the
        // list.
        f->findListEdit->setText(QStringLiteral("*"));
        for (int i = 0; i < 6; ++i)
            f->collectLine("x", "line " + QByteArray::number(i) + (i == 3 ? "\xE4" : ""));

        // Selected upwards: copied in list order.
        f->collectList->setSelectionStart(4);
        f->collectList->setSelectionEnd(2);
        QGuiApplication::clipboard()->clear();
        f->copyAction->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("line 2\r\nline 3\u00E4\r\nline 4\r\n"));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].icon, QMessageBox::Information);
        QCOMPARE(shown[0].text, QStringLiteral("Selection copied to clipboard."));

        // After "Clear List" the old selection points past the end.
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
        // Clearing the list does not reset the selection, so the copy action has to check it
        // against the current line count. The marker text proves that a refused copy leaves the
        // clipboard alone.
        f->clearAction->trigger();
        QCOMPARE(f->collectList->count(), 0);
        f->copyAction->trigger();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1].icon, QMessageBox::Warning);
        QCOMPARE(shown[1].text, QStringLiteral("Nothing to copy."));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    }

    void copyFromEmptyListAndShortcut() {
        QWidget owner;
        QList<Shown> shown;
        auto f = window(&owner, shown);
        f->show();
        f->activateWindow();
        // Focus and shortcuts work only in the active window, and activation arrives
        // asynchronously, so the key press has to wait for it.
        QVERIFY(QTest::qWaitForWindowActive(f.get()));
        f->collectList->setFocus();
        QTest::keyClick(f->collectList, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("Nothing to copy."));

        // Ctrl+C in an edit stays with the edit.
        f->findListEdit->setFocus();
        QTest::keyClick(f->findListEdit, Qt::Key_C, Qt::ControlModifier);
        // The count is still one, so the list's shortcut did not fire while the edit had the
        // focus.
        QCOMPARE(shown.size(), 1);

        const QStringList captions = {f->clearAction->text(), f->copyAction->text(),
                                      f->cancelAction->text()};
        QCOMPARE(captions,
                 (QStringList{QStringLiteral("C&lear List"), QStringLiteral("&Copy to Clipboard"),
                              QStringLiteral("Ca&ncel")}));
    }

    void storesOptionsPerInstance() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SettingsStore store(dir.filePath(QStringLiteral("settings.ini")));
        QWidget owner;
        QList<Shown> shown;
        {
            auto f = window(&owner, shown);
            // The number picks the section, here f_filter_2, so several windows can share one
            // settings file.
            f->load(store, 2); // no file: designed values stay
            QCOMPARE(f->geometry(), QRect(351, 286, 335, 387));
            QVERIFY(f->ignoreDublicates());
            f->ignoreEmptyBox->setChecked(true);
            f->ignoreDuplicatesBox->setChecked(false);
            f->ignoreFilteringBox->setChecked(true);
            f->filterListEdit->setText(QStringLiteral("\"a b\";c"));
            f->collectBox->setChecked(true);
            f->findListEdit->setText(QStringLiteral("not stored"));
            f->setGeometry(40, 50, 300, 300);
            f->save(store, 2);
        }
        const SettingsSnapshot ini = store.load();
        const QString s = QStringLiteral("f_filter_2");
        QCOMPARE(ini.readString(s, QStringLiteral("skipEmptyLines"), {}), QStringLiteral("1"));
        QCOMPARE(ini.readString(s, QStringLiteral("ignoreDublicatedMessages"), {}),
                 QStringLiteral("0"));
        QCOMPARE(ini.readString(s, QStringLiteral("width"), {}), QStringLiteral("300"));
        // The fallback "none" comes back only if the key is absent; an empty fallback could not
        // tell a missing key from an empty value.
        QCOMPARE(ini.readString(s, QStringLiteral("collect"), QStringLiteral("none")),
                 QStringLiteral("none"));

        auto g = window(&owner, shown);
        g->load(store, 2);
        QVERIFY(g->ignoreEmptyLines());
        QVERIFY(!g->ignoreDublicates());
        QVERIFY(g->ignoreFilteringBox->isChecked());
        QCOMPARE(g->filterListEdit->text(), QStringLiteral("\"a b\";c"));
        // The collect option and its patterns start from the designed values again, even though
        // both were changed before the save.
        QVERIFY(!g->collectBox->isChecked());
        QCOMPARE(g->findListEdit->text(), QStringLiteral("*collect;these*;"));
        QCOMPARE(g->geometry(), QRect(40, 50, 300, 300));

        auto other = window(&owner, shown);
        other->load(store, 3);
        // Number 3 has no section yet, so it keeps duplicates ignored although number 2 saved that
        // option as off.
        QVERIFY(other->ignoreDublicates());

        // Maximised: options are written, the geometry is not.
        g->setGeometry(10, 20, 250, 240);
        // The new width of 250 is set just before maximising, so a stored width of 300 shows that
        // neither the normal nor the maximised size was written. The 0 for skipEmptyLines shows
        // that the save did take place.
        g->showMaximized();
        g->ignoreEmptyBox->setChecked(false);
        g->save(store, 2);
        const SettingsSnapshot again = store.load();
        QCOMPARE(again.readString(s, QStringLiteral("width"), {}), QStringLiteral("300"));
        QCOMPARE(again.readString(s, QStringLiteral("skipEmptyLines"), {}), QStringLiteral("0"));
    }

    // Colour rules edited as a user does: a pattern, a colour, Add; the same
    // pattern again changes its colour; Remove; at most 32; kept per copy in
    // A space splits patterns: the window says so for every field, and a
    // colour rule that splits is struck out with how it reads.
    void patternsThatSplitAtASpaceAreShownAsSuch() {
        QWidget owner;
        QList<Shown> shown;
        auto f = window(&owner, shown);
        auto* note = f->patternNoteLabel;
        QVERIFY(note->text().contains(QStringLiteral("space separates")));
        // All three fields share this one label, so the loop compares with this text to see that
        // the warning goes away once the pattern is quoted.
        const QString general = note->text();
        for (QLineEdit* edit : {f->filterListEdit, f->findListEdit, f->colorPatternEdit}) {
            edit->setText(QStringLiteral("ok;*sensor timeout*"));
            QVERIFY2(note->text().contains(QStringLiteral("\"*sensor\", \"timeout*\"")), qPrintable(note->text()));
            edit->setText(QStringLiteral("ok;\"*sensor timeout*\""));
            QCOMPARE(note->text(), general);
        }

        f->setColorRules({{QStringLiteral("*sensor timeout*"), 0xFF},
                          {QStringLiteral("\"*sensor timeout*\""), 0xFF},
                          {QStringLiteral("*ERROR*;*FAIL*"), 0xFF}});
        // Row 0 falls apart at its space, row 1 is held together by quotes, and row 2 is divided
        // by a semicolon on purpose, which is no reason to strike it out.
        const struct {
            int row;
            bool splits;
        } rows[] = {{0, true}, {1, false}, {2, false}};
        for (const auto& r : rows) {
            const QListWidgetItem* item = f->colorRuleList->item(r.row);
            QCOMPARE(item->font().strikeOut(), r.splits);
            QCOMPARE(item->toolTip().contains(QStringLiteral("\"*sensor\", \"timeout*\"")), r.splits);
        }
        QCOMPARE(f->colorRules().first().pattern, QStringLiteral("*sensor timeout*")); // kept as typed
    }

    // f_settings_<n>, and no keys for a copy that never had rules.
    void colourRulesAreEditedAndKept() {
        QTemporaryDir dir;
        SettingsStore store(dir.filePath(QStringLiteral("settings.ini")));
        QWidget owner;
        QList<Shown> shown;
        auto f = window(&owner, shown);
        f->load(store, 1);
        // The spy is created after the load, so it counts only changes made by the edits below.
        QSignalSpy changed(f.get(), &FilterWindow::colorRulesChanged);
        QColor next(0, 0x80, 0xFF);
        // Stands in for the colour dialog. It reads next by reference, so assigning a new colour
        // to next changes what later clicks on the colour button pick.
        f->askColor = [&](QColor& c) {
            c = next;
            return true;
        };
        f->colorPatternEdit->setText(QStringLiteral("*ERROR*"));
        QTest::mouseClick(f->colorButton, Qt::LeftButton);
        QTest::mouseClick(f->addColorRuleButton, Qt::LeftButton);
        f->colorPatternEdit->setText(QStringLiteral("OK"));
        QTest::keyClick(f->colorPatternEdit, Qt::Key_Return); // Enter adds too
        // Colours are held with blue in the high byte: red 0, green 80, blue FF becomes 0xFF8000,
        // and pure red becomes 0x0000FF. The second rule has the same colour because the picked
        // one stays in force until the button is used again.
        QCOMPARE(f->colorRules(), (QList<ColorRule>{{QStringLiteral("*ERROR*"), 0xFF8000},
                                                    {QStringLiteral("OK"), 0xFF8000}}));
        QCOMPARE(changed.count(), 2);
        next = QColor(Qt::red);
        f->colorRuleList->setCurrentRow(0); // back into the fields
        QCOMPARE(f->colorPatternEdit->text(), QStringLiteral("*ERROR*"));
        QTest::mouseClick(f->colorButton, Qt::LeftButton);
        QTest::mouseClick(f->addColorRuleButton, Qt::LeftButton);
        // The pattern was already in the list, so Add recoloured row 0 and appended nothing.
        QCOMPARE(f->colorRules().size(), 2);
        QCOMPARE(f->colorRules().first().color, quint32(0x0000FF));
        f->colorRuleList->setCurrentRow(1);
        QTest::mouseClick(f->removeColorRuleButton, Qt::LeftButton);
        QCOMPARE(f->colorRules(), (QList<ColorRule>{{QStringLiteral("*ERROR*"), 0x0000FF}}));

        // One rule is left, so 31 of these 32 additions fit and the last is refused. That refusal
        // is the single message recorded in the whole test.
        for (int i = 1; i < kMaxColorRules + 1; ++i) {
            f->colorPatternEdit->setText(QStringLiteral("*r%1*").arg(i));
            f->addColorRule();
        }
        QCOMPARE(f->colorRules().size(), kMaxColorRules);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().icon, QMessageBox::Warning);

        QVERIFY(f->save(store, 1));
        auto g = window(&owner, shown);
        g->load(store, 1);
        QCOMPARE(g->colorRules(), f->colorRules());
        auto other = window(&owner, shown);
        other->load(store, 4);
        QVERIFY(other->colorRules().isEmpty());
        QVERIFY(other->save(store, 4));
        // Colour rules live in f_settings_<n>, apart from the f_filter_<n> options. Saving a
        // window without rules must not create the key.
        QVERIFY(!store.load().contains(QStringLiteral("f_settings_4"), QStringLiteral("color_rules")));
    }

    // A hand-written file with more colour rules than the window holds: the
    // first 32 show, the load says the rest were left out, a run that changes
    // no rule leaves every rule key as it was, and a changed list leaves the
    // entries past its count in place.
    void colourRulesPastTheLimitStayInTheFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        // The comment line, the spaces around the equals sign and the CRLF endings are there to be
        // preserved; a save that rewrote the section would alter them.
        QByteArray ini = "; my rules\r\n[f_settings_1]\r\ncolor_rules = 33\r\n";
        for (int i = 0; i < 33; ++i)
            ini += "color_rule" + QByteArray::number(i) + " = #ff0000 *r" + QByteArray::number(i) +
                   "*\r\n";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();
        // Reads the raw bytes, since values looked up through a snapshot would not show changed
        // comments, spacing or line endings.
        const auto readAll = [&path] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };

        SettingsStore store(path);
        QWidget owner;
        QList<Shown> shown;
        auto f = window(&owner, shown);
        f->load(store, 1);
        const QList<ColorRule> rules = f->colorRules();
        QCOMPARE(rules.size(), kMaxColorRules);
        QCOMPARE(rules.first().pattern, QStringLiteral("*r0*"));
        QCOMPARE(rules.last().pattern, QStringLiteral("*r31*"));
        QVERIFY2(f->loadNotice().contains(QStringLiteral("left out")), qPrintable(f->loadNotice()));
        QVERIFY(f->save(store, 1));
        // The window's own section goes at the end; the rules are untouched.
        const QByteArray after = readAll();
        // The old text must still be the start of the file, byte for byte, with new content only
        // after it.
        QCOMPARE(after.left(ini.size()), ini);
        QVERIFY(!after.mid(ini.size()).contains("color_rule"));

        f->colorRuleList->setCurrentRow(0);
        // Removing row 0 moves the others up: 31 rules remain, and color_rule0 now holds *r1*. The
        // changed entry is written as #FF0000, while color_rule32 keeps its lower-case #ff0000,
        // which shows that it was not rewritten.
        f->removeColorRule();
        QVERIFY(f->save(store, 1));
        const SettingsSnapshot changed = store.load();
        const QString s = QStringLiteral("f_settings_1");
        QCOMPARE(changed.readString(s, QStringLiteral("color_rules"), {}), QStringLiteral("31"));
        QCOMPARE(changed.readString(s, QStringLiteral("color_rule0"), {}),
                 QStringLiteral("#FF0000 *r1*"));
        QCOMPARE(changed.readString(s, QStringLiteral("color_rule32"), {}),
                 QStringLiteral("#ff0000 *r32*"));
        auto g = window(&owner, shown);
        g->load(store, 1);
        QCOMPARE(g->colorRules(), rules.mid(1));
        // The stored count is now 31, within the limit, so there is nothing to report even though
        // entries beyond it are still in the file.
        QCOMPARE(g->loadNotice(), QString());
    }

    // Numbers no window was ever placed at leave the designed bounds.
    void farFetchedBoundsKeepTheDesignedOnes() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Left and top sit at the limits of a signed 32-bit integer, and the height does not fit
        // in one. The option in the same section is valid and must still be read when the bounds
        // are rejected.
        file.write("[f_filter_0]\nleft=2147483647\ntop=-2147483648\nwidth=2147483647\n"
                   "height=99999999999\nskipEmptyLines=1\n");
        // Closing flushes QFile's buffer, so the store finds the complete text on disk.
        file.close();
        SettingsStore store(path);
        QWidget owner;
        QList<Shown> shown;
        auto f = window(&owner, shown);
        f->load(store, 0);
        QCOMPARE(f->geometry(), QRect(351, 286, 335, 387));
        QVERIFY(f->ignoreEmptyLines());
    }
};

// Supplies main() with the application object that must exist before a QWidget is made. The moc
// include after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(FilterWindowTest)
#include "filterwindow_test.moc"
