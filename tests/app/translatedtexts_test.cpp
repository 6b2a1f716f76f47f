// Quillon's own texts go through the translator when the windows are built:
// a translator installed first turns them into its language, while what is
// stored (settings, series items, the parity letter) keeps its English form.
#include "gui/mainwindow/mainwindow.h"
#include "tests/util/windowparts.h"
#include "gui/graph/colorbox.h"
#include "gui/graph/graphwindow.h"
#include "gui/settings/settingswindow.h"
#include "gui/widgets/gradientbutton.h"

#include <QAction>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {
// A translation table kept in the test instead of a .qm file.
class TableTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        return m_table.value(QLatin1String(context) + QLatin1Char('|') + QLatin1String(source));
    }
    bool isEmpty() const override { return false; }
    void add(const char* context, const char* source, const QString& text) {
        m_table.insert(QLatin1String(context) + QLatin1Char('|') + QLatin1String(source), text);
    }

private:
    QHash<QString, QString> m_table;
};
} // namespace

class TranslatedTextsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windowTextsComeFromTheTranslator() {
        TableTranslator german;
        german.add("MainWindow", "Start", QStringLiteral("Starten"));
        german.add("MainWindow", "Prepared &Messages", QStringLiteral("Vorbereitete &Nachrichten"));
        german.add("MainWindow", "Received lines", QStringLiteral("Empfangene Zeilen"));
        german.add("SettingsWindow", "Settings", QStringLiteral("Einstellungen"));
        german.add("SettingsWindow", "Log Folder", QStringLiteral("Protokollordner"));
        german.add("SettingsWindow", "Odd", QStringLiteral("Ungerade"));
        german.add("GraphWindow", "Decimal", QStringLiteral("Dezimal"));
        german.add("ColorBox", "Red", QStringLiteral("Rot"));
        german.add("MonitorControl", "Not Connected", QStringLiteral("Nicht verbunden"));
        QVERIFY(QCoreApplication::installTranslator(&german));

        QTemporaryDir data;
        {
            MainWindow w(0, data.path());
            w.createAuxiliaryWindows();
            QCOMPARE(part<GradientButton>(&w, "startButton")->caption(), QStringLiteral("Starten"));
            QCOMPARE(part<QAction>(&w, "messagesAction")->text(),
                     QStringLiteral("Vorbereitete &Nachrichten"));
            QCOMPARE(part<QWidget>(&w, "lineView")->accessibleName(), QStringLiteral("Empfangene Zeilen"));
            // Texts without an entry stay as they are.
            QCOMPARE(part<GradientButton>(&w, "stopButton")->caption(), QStringLiteral("Stop"));
            // A status text made in the core.
            QTRY_COMPARE(part<QLabel>(&w, "activityLabel")->text(), QStringLiteral("Nicht verbunden"));

            SettingsWindow& settings = *w.settingsWindow;
            QCOMPARE(settings.windowTitle(), QStringLiteral("Einstellungen"));
            QCOMPARE(settings.logFolderLabel->text(), QStringLiteral("Protokollordner"));
            // Parity names are what the port takes by their first letter.
            QCOMPARE(settings.parityBox->itemText(1), QStringLiteral("Odd"));

            // The graph shows its words translated; the series item it
            // stores keeps the English type name it is parsed back by.
            GraphWindow& graph = *w.graphWindow;
            QCOMPARE(graph.typeBox->currentText(), QStringLiteral("Dezimal"));
            QCOMPARE(graph.colorBox->currentText(), QStringLiteral("Rot"));
            graph.addSeries();
            graph.typeBox->setCurrentIndex(2);
            graph.addSeries();
            QCOMPARE(graph.seriesList->item(0)->text(), QStringLiteral("Col0, Decimal, 0000FF"));
            QCOMPARE(graph.seriesList->item(1)->text(), QStringLiteral("Col0, Float, 0000FF"));
            // Picking a stored item finds its type's translated entry.
            graph.seriesList->setCurrentRow(0);
            QCOMPARE(graph.typeBox->currentText(), QStringLiteral("Dezimal"));
        }
        QCoreApplication::removeTranslator(&german);
    }
};

QTEST_MAIN(TranslatedTextsTest)
#include "translatedtexts_test.moc"
