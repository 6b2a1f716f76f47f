// The graph window in-process, on the offscreen platform.
#include "gui/graph/graphwindow.h"
#include "core/settings/inilivesettings.h"

#include "gui/graph/linechart.h"
#include "gui/graph/colorbox.h"
#include "core/settings/settingsstore.h"
#include "gui/widgets/stateedit.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QListWidget>
#include <QScrollBar>
#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class GraphWindowTest : public QObject {
    Q_OBJECT

private:
    struct Shown {
        QMessageBox::Icon icon;
        QString text;
    };

    QTemporaryDir m_dir;

    QString iniPath() const { return m_dir.filePath(QStringLiteral("settings.ini")); }

    static void addSeries(GraphWindow& g, const QString& column, const QString& type, Color color) {
        g.columnEdit->setText(column);
        g.typeBox->setCurrentIndex(g.typeBox->findText(type));
        g.colorBox->setSelected(color);
        g.addSeries();
    }

    static QStringList items(const GraphWindow& g) {
        QStringList out;
        for (int i = 0; i < g.seriesList->count(); ++i)
            out << g.seriesList->item(i)->text();
        return out;
    }

private Q_SLOTS:
    void init() { QFile::remove(iniPath()); }

    void plotsTheSeriesColumns() {
        QWidget owner;
        SettingsStore store(iniPath());
        GraphWindow g(&owner, store, 0);
        LineChart& chart = *g.chart;
        QCOMPARE(chart.historyCount(), 500);
        QCOMPARE(chart.lines(), 0); // Clear at creation: one line per series, none yet
        addSeries(g, QStringLiteral("0"), QStringLiteral("Decimal"), clRed);
        addSeries(g, QStringLiteral("1"), QStringLiteral("Hex"), clLime);

        // Hidden, the window takes nothing.
        g.feedLine("10;20");
        QCOMPARE(chart.lines(), 0);

        g.show();
        for (const QByteArray& line :
             {QByteArray("10;20"), QByteArray("junk"), QByteArray("11;2F;x"), QByteArray("12;;zz")})
            g.feedLine(line);
        QCOMPARE(chart.lines(), 2);
        // Column 1 got 0x20 and 0x2F (";zz" is no number). Column 0 got 10,
        // 11 and 12, but growing the chart for column 1 cleared the 10.
        QCOMPARE(chart.data().newest(0), 12.0);
        QCOMPARE(chart.data().value(0, 498), 11.0);
        QCOMPARE(chart.data().value(0, 497), 0.0);
        QCOMPARE(chart.data().newest(1), 47.0);
        QCOMPARE(chart.data().value(1, 498), 32.0);
        QCOMPARE(chart.lineColor(0), clRed);
        QCOMPARE(chart.lineColor(1), clLime);
        QTRY_COMPARE(g.windowTitle(), QStringLiteral("Graph: 12;;zz"));

        // Pause only greys the background; values keep coming.
        g.pauseAction->trigger();
        g.feedLine("13;30");
        QCOMPARE(chart.color(), clBtnFace);
        QCOMPARE(chart.data().newest(0), 13.0);
        g.pauseAction->trigger();
        g.feedLine("14;31");
        QCOMPARE(chart.color(), clWindow);

        // A series further out grows the chart (which clears it); Clear
        // shrinks it back to one line per series.
        addSeries(g, QStringLiteral("5"), QStringLiteral("Float"), clBlue);
        g.feedLine("1 2 3 4 5 6.5");
        QCOMPARE(chart.lines(), 6);
        QCOMPARE(chart.data().newest(5), 6.5);
        QCOMPARE(chart.data().value(0, 498), 0.0);
        g.clearGraph();
        QCOMPARE(chart.lines(), 3);
        QCOMPARE(chart.data().newest(0), 0.0);

        // Items that do not parse are skipped; a float field that is not
        // finite never reaches the chart.
        g.seriesList->addItem(QStringLiteral("rubbish"));
        g.feedLine("7 8 9 9 9 1e999"); // grows the chart again
        g.feedLine("7 8 9 9 9 1e999");
        QCOMPARE(chart.data().newest(0), 7.0);
        QCOMPARE(chart.data().newest(5), 0.0);
    }

    // Firmware that prints name=value or name:value: a series named by its
    // key plots next to numbered ones, and the named item reads back.
    void plotsSeriesNamedByTheirKey() {
        QWidget owner;
        SettingsStore store(iniPath());
        QList<Shown> shown;
        {
            GraphWindow g(&owner, store, 0);
            g.showMessage = [&](QMessageBox::Icon i, const QString& t) { shown << Shown{i, t}; };
            addSeries(g, QStringLiteral("T"), QStringLiteral("Float"), clRed);
            addSeries(g, QStringLiteral("H"), QStringLiteral("Float"), clLime);
            addSeries(g, QStringLiteral("1"), QStringLiteral("Decimal"), clBlue);
            addSeries(g, QStringLiteral("a b"), QStringLiteral("Float"), clBlue); // refused
            QCOMPARE(shown.size(), 1);
            QCOMPARE(items(g), (QStringList{QStringLiteral("Col1, Decimal, FF0000"),
                                            QStringLiteral("Key H, Float, 00FF00"),
                                            QStringLiteral("Key T, Float, 0000FF")}));
            g.show();
            g.feedLine("T=23.5;H=41.2;P=1013.1");
            g.feedLine("T:24.0,H:40.5");
            LineChart& chart = *g.chart;
            // Column 1 has line 1; the names follow it, in the list's order.
            QCOMPARE(chart.lines(), 4);
            QCOMPARE(chart.data().newest(3), 24.0);
            QCOMPARE(chart.data().value(3, 498), 23.5);
            QCOMPARE(chart.data().newest(2), 40.5);
            QCOMPARE(chart.lineColor(3), clRed);

            g.seriesList->setCurrentRow(2);
            QCOMPARE(g.columnEdit->text(), QStringLiteral("T"));
            QVERIFY(g.saveState());
        }
        GraphWindow again(&owner, store, 0);
        QCOMPARE(items(again), (QStringList{QStringLiteral("Col1, Decimal, FF0000"),
                                            QStringLiteral("Key H, Float, 00FF00"),
                                            QStringLiteral("Key T, Float, 0000FF")}));
    }

    // Save data as CSV, read back by Python's csv module (an RFC 4180 reader
    // that is not ours): the plotted points with their times, one column per
    // series named as in the list, the newest history's worth.
    void savesThePlottedDataAsCsv() {
        QWidget owner;
        SettingsStore store(iniPath());
        GraphWindow g(&owner, store, 0);
        addSeries(g, QStringLiteral("1"), QStringLiteral("Decimal"), clRed);
        addSeries(g, QStringLiteral("2"), QStringLiteral("Float"), clBlue);
        g.chart->setHistoryCount(3);
        g.clearChart();
        g.show();
        const qint64 t0 = QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59, 750)).toMSecsSinceEpoch();
        qint64 now = t0;
        g.msClock = [&] { return now; };
        const QByteArray lines[] = {"a 1 0.5", "b 10 -1.25", "no numbers", "c 20", "d x 0.125",
                                    "e -5 123456.789"};
        for (const QByteArray& line : lines) {
            g.feedLine(line);
            now += 250;
        }
        const QString file = m_dir.filePath(QStringLiteral("data.csv"));
        QString shownText;
        g.askSaveFileName = [&](const QString&, const QString&, const QString& filter) {
            [&] { QVERIFY(filter.contains(QStringLiteral("*.csv"))); }();
            return file;
        };
        g.showMessage = [&](QMessageBox::Icon, const QString& text) { shownText = text; };
        g.saveCsvAction->trigger();
        QCOMPARE(shownText, QStringLiteral("3 points saved."));

        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(bytes.startsWith("Time,")); // no byte order mark
        QCOMPARE(bytes.count("\r\n"), 4);
        QCOMPARE(bytes.count('\n'), 4);

        QProcess py;
        py.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv,sys\n"
                                 "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                 "    for row in csv.reader(f, strict=True): print('|'.join(row))\n"),
                  file});
        QVERIFY(py.waitForFinished(20000));
        QCOMPARE(py.exitCode(), 0);
        const QStringList rows = QString::fromUtf8(py.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Only the last three points fit the history; a line without a number makes no row.
        QCOMPARE(rows, (QStringList{QStringLiteral("Time|") + items(g).join(QLatin1Char('|')),
                                    QStringLiteral("2024-02-01T00:00:00.500|20|"),
                                    QStringLiteral("2024-02-01T00:00:00.750||0.125"),
                                    QStringLiteral("2024-02-01T00:00:01.000|-5|123456.789")}));
        // What is plotted: the chart's newest points are these values.
        QCOMPARE(g.chart->data().newest(1), -5.0);
        QCOMPARE(g.chart->data().newest(2), 123456.789);

        // A file that cannot be written is said so.
        g.askSaveFileName = [&](const QString&, const QString&, const QString&) {
            return m_dir.filePath(QStringLiteral("no/such/folder/data.csv"));
        };
        g.saveCsvAction->trigger();
        QVERIFY(shownText.startsWith(QStringLiteral("Failed to save the data")));
    }

    void addSortsSelectsAndRemoves() {
        QWidget owner;
        SettingsStore store(iniPath());
        GraphWindow g(&owner, store, 0);
        addSeries(g, QStringLiteral("2"), QStringLiteral("Float"), clRed);
        addSeries(g, QStringLiteral("10"), QStringLiteral("Hex"), clBlue);
        addSeries(g, QStringLiteral("1"), QStringLiteral("Decimal"), clGreen);
        QCOMPARE(items(g), (QStringList{QStringLiteral("Col1, Decimal, 008000"),
                                        QStringLiteral("Col10, Hex, FF0000"),
                                        QStringLiteral("Col2, Float, 0000FF")}));
        QCOMPARE(g.seriesList->currentRow(), 0);

        // The same item again, in another letter case, is only selected.
        g.seriesList->addItem(QStringLiteral("col5, float, 00ff00"));
        addSeries(g, QStringLiteral("5"), QStringLiteral("Float"), clLime);
        QCOMPARE(g.seriesList->count(), 4);
        QCOMPARE(g.seriesList->currentRow(), 3);
        QVERIFY(g.seriesList->item(3)->isSelected());

        // Choosing an item puts its values back into the controls; a system
        // colour comes back from its first six digits.
        g.seriesList->addItem(QStringLiteral("Col7, Hex, 80000005"));
        g.seriesList->setCurrentRow(4);
        QCOMPARE(g.columnEdit->text(), QStringLiteral("7"));
        QCOMPARE(g.typeBox->currentText(), QStringLiteral("Hex"));
        QCOMPARE(g.colorBox->selected(), Color(0x800000));
        g.seriesList->setCurrentRow(2);
        QCOMPARE(g.columnEdit->text(), QStringLiteral("2"));
        QCOMPARE(g.typeBox->currentText(), QStringLiteral("Float"));
        QCOMPARE(g.colorBox->selected(), clRed);

        g.removeSeries();
        QCOMPARE(g.seriesList->count(), 4);
        QVERIFY(!items(g).contains(QStringLiteral("Col2, Float, 0000FF")));
    }

    // Every entry shows whole: as entries are added to the open window, the
    // list becomes as wide as the longest and never scrolls sideways.
    void seriesListShowsEveryEntryWhole() {
        QWidget owner;
        SettingsStore store(iniPath());
        GraphWindow g(&owner, store, 0);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        QListWidget* list = g.seriesList;
        const struct {
            const char* column;
            const char* type;
            Color color;
        } added[] = {
            {"0", "Decimal", clRed}, {"123", "Float", clLime}, {"2000000", "Decimal", clBlue}};
        for (const auto& a : added) {
            addSeries(g, QString::fromLatin1(a.column), QString::fromLatin1(a.type), a.color);
            const QString entry = list->currentItem()->text();
            const int textWidth = QFontMetrics(list->font()).horizontalAdvance(entry);
            // The scroll range is taken afresh for the viewport as it is now.
            const auto whole = [&] {
                list->doItemsLayout();
                return list->viewport()->width() >= textWidth &&
                       list->horizontalScrollBar()->maximum() == 0;
            };
            QTRY_VERIFY2(whole(),
                         qPrintable(entry + QStringLiteral(": viewport %1, text %2, scroll %3")
                                                .arg(list->viewport()->width())
                                                .arg(textWidth)
                                                .arg(list->horizontalScrollBar()->maximum())));
            QVERIFY(!list->horizontalScrollBar()->isVisible());
        }
    }

    void saveAsWritesABitmap() {
        QWidget owner;
        SettingsStore store(iniPath());
        GraphWindow g(&owner, store, 0);
        QList<Shown> shown;
        g.showMessage = [&](QMessageBox::Icon i, const QString& t) { shown << Shown{i, t}; };
        QString answer;
        QStringList asked;
        g.askSaveFileName = [&](const QString& dir, const QString& last, const QString& filter) {
            asked << dir << last << filter;
            return answer;
        };
        addSeries(g, QStringLiteral("0"), QStringLiteral("Decimal"), clRed);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        for (int i = 0; i < 50; ++i)
            g.feedLine(QByteArray::number(i % 7));
        QTRY_VERIFY(g.chart->paintCount() > 0);

        // Screenshot puts the last painted picture on the clipboard.
        QGuiApplication::clipboard()->clear();
        g.screenshotAction->trigger();
        QCOMPARE(QGuiApplication::clipboard()->image().size(), g.chart->size());

        // Cancelled: nothing happens. The dialog starts in the settings folder.
        g.saveAsAction->trigger();
        QCOMPARE(asked, (QStringList{QFileInfo(iniPath()).absolutePath(), QString(),
                                     QStringLiteral("Bitmap files (*.bmp)")}));
        QVERIFY(shown.isEmpty());

        // No extension is added to the chosen name.
        answer = m_dir.filePath(QStringLiteral("chart.picture"));
        g.saveAsAction->trigger();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].icon, QMessageBox::Information);
        QCOMPARE(shown[0].text, QStringLiteral("Image saved succesfully."));
        QImage saved(answer);
        QVERIFY(!saved.isNull());
        QCOMPARE(saved.size(), g.chart->size());
        QFile f(answer);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.read(2), QByteArray("BM"));

        answer = m_dir.filePath(QStringLiteral("no/such/folder/chart.bmp"));
        g.saveAsAction->trigger();
        QCOMPARE(asked.at(7), m_dir.filePath(QStringLiteral("chart.picture")));
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1].icon, QMessageBox::Critical);
        QCOMPARE(shown[1].text, QStringLiteral("Failed to save image."));
    }

    void seriesAndBoundsSurviveARestart() {
        QWidget owner;
        SettingsStore store(iniPath());
        QStringList kept;
        {
            GraphWindow g(&owner, store, 3);
            QCOMPARE(g.geometry(), QRect(457, 247, 571, 334));
            addSeries(g, QStringLiteral("0"), QStringLiteral("Decimal"), clRed);
            addSeries(g, QStringLiteral("1"), QStringLiteral("Hex"), clTeal);
            addSeries(g, QStringLiteral("2"), QStringLiteral("Float"), clBlue);
            g.setGeometry(120, 130, 500, 310);
            g.saveState();
            kept = items(g);
        }
        const SettingsSnapshot ini = store.load();
        QCOMPARE(ini.readInteger(QStringLiteral("f_settings_3"), QStringLiteral("count"), -1), 3);
        QCOMPARE(ini.readString(QStringLiteral("f_settings_3"), QStringLiteral("li1"), {}),
                 QStringLiteral("Col1, Hex, 808000"));
        {
            GraphWindow g(&owner, store, 3);
            QCOMPARE(items(g), kept);
            QCOMPARE(g.geometry(), QRect(120, 130, 500, 310));
            QCOMPARE(g.chart->lines(), 3);
            // Maximised, the bounds are not written; items beyond the count stay.
            delete g.seriesList->takeItem(0);
            g.setWindowState(Qt::WindowMaximized);
            g.saveState();
        }
        GraphWindow g(&owner, store, 3);
        QCOMPARE(g.geometry(), QRect(120, 130, 500, 310));
        QCOMPARE(g.seriesList->count(), 2);
        QCOMPARE(store.load().readString(QStringLiteral("f_settings_3"), QStringLiteral("li2"), {}),
                 QStringLiteral("Col2, Float, FF0000"));
        // Another instance's section is its own.
        GraphWindow other(&owner, store, 0);
        QCOMPARE(other.seriesList->count(), 0);
    }

    // A stored count beyond the stored entries: the list ends at the last
    // entry there is (gaps before it stay empty items), and nothing beyond it
    // is written back.
    void countBeyondTheStoredSeriesCreatesNoKeys() {
        QWidget owner;
        const QString path = m_dir.filePath(QStringLiteral("counted.ini"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[f_settings_0]\ncount=50\nli0=Col0, Decimal, FF\nli2=Col2, Hex, FF00\n"
                    "[f_settings_1]\ncount=50\n");
        }
        SettingsStore store(path);
        for (int instance : {0, 1}) {
            GraphWindow g(&owner, store, instance);
            QCOMPARE(g.seriesList->count(), instance == 0 ? 3 : 0);
            QVERIFY(g.saveState());
        }
        const SettingsSnapshot ini = store.load();
        QCOMPARE(ini.readInteger(QStringLiteral("f_settings_0"), QStringLiteral("count"), -1), 3);
        QCOMPARE(ini.readString(QStringLiteral("f_settings_0"), QStringLiteral("li1"), QStringLiteral("?")),
                 QString());
        QCOMPARE(ini.readInteger(QStringLiteral("f_settings_1"), QStringLiteral("count"), -1), 0);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().count("li"), 3); // li0, the gap li1, li2
    }

    // More stored series than the window takes: the first ones load, the
    // window says the rest were left out, and a run that changes no series
    // leaves every series key as it was; a changed list is written as any.
    void seriesPastTheBoundStayInTheFile() {
        QWidget owner;
        const QString path = m_dir.filePath(QStringLiteral("many.ini"));
        const int stored = kMaxGraphSeries + 36;
        QByteArray ini = "[f_settings_0]\ncount=" + QByteArray::number(stored) + "\n";
        for (int i = 0; i < stored; ++i)
            ini += "li" + QByteArray::number(i) + "=Col" + QByteArray::number(i) + ", Hex, FF\n";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(ini);
        }
        const auto seriesLines = [&path] {
            QFile f(path);
            QByteArrayList lines;
            if (!f.open(QIODevice::ReadOnly)) return lines;
            for (const QByteArray& line : f.readAll().split('\n'))
                if (line.startsWith("count=") || line.startsWith("li")) lines << line;
            return lines;
        };
        const QByteArrayList before = seriesLines();
        SettingsStore store(path);
        {
            GraphWindow g(&owner, store, 0);
            QCOMPARE(g.seriesList->count(), kMaxGraphSeries);
            QCOMPARE(g.seriesItems().last(), QStringLiteral("Col%1, Hex, FF").arg(kMaxGraphSeries - 1));
            QVERIFY2(g.loadNotice().contains(QStringLiteral("left out")), qPrintable(g.loadNotice()));
            QVERIFY(g.saveState());
            QCOMPARE(seriesLines(), before);

            g.seriesList->setCurrentRow(0);
            g.removeSeries();
            QVERIFY(g.saveState());
        }
        const SettingsSnapshot after = store.load();
        const QString s = QStringLiteral("f_settings_0");
        QCOMPARE(after.readInteger(s, QStringLiteral("count"), -1), kMaxGraphSeries - 1);
        QCOMPARE(after.readString(s, QStringLiteral("li0"), {}), QStringLiteral("Col1, Hex, FF"));
        GraphWindow again(&owner, store, 0);
        QCOMPARE(again.seriesList->count(), kMaxGraphSeries - 1);
        QCOMPARE(again.loadNotice(), QString());
    }
};

QTEST_MAIN(GraphWindowTest)
#include "graphwindow_test.moc"
