// The filter rules the headless logger reads from settings.ini are the ones
// the filter window loads from the same file.
#include "core/filter/filterini.h"
#include "gui/filter/filterwindow.h"
#include "core/settings/settingsstore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Only equality is asserted, so the rows carry no expected values: a key that one reader maps
// differently, or a default that drifts apart, fails its row.
class FilterIniTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sameAsTheFilterWindow_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("instance");
        // Empty bytes mean that no file is created at all, so this row compares the built-in
        // defaults of both readers.
        QTest::newRow("no file") << QByteArray() << 0;
        QTest::newRow("every key changed")
            << QByteArray("[f_filter_0]\nskipEmptyLines=1\nignoreDublicatedMessages=0\n"
                          "inputFilterEnabled=1\nfilter=noise*;*debug\n")
            << 0;
        // Instance 2 must take nothing from f_filter_0. Its own list is present but empty, which a
        // reader could confuse with a missing key and replace by a default.
        QTest::newRow("empty list, other section")
            << QByteArray("[f_filter_0]\nfilter=x\n[f_filter_2]\nfilter=\ninputFilterEnabled=1\n")
            << 2;
    }
    void sameAsTheFilterWindow() {
        QFETCH(QByteArray, ini);
        QFETCH(int, instance);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        if (!ini.isEmpty()) {
            // The QFile lives only in this block; its destructor flushes and closes it before the
            // store reads the path.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(ini);
        }
        const SettingsStore store(path);
        FilterWindow window(nullptr);
        window.load(store, instance);
        const FilterRules w = window.rules();
        const FilterRules r = LoadFilterRules(store.load(), instance);
        QCOMPARE(r.ignoreEmptyLines, w.ignoreEmptyLines);
        QCOMPARE(r.ignoreDuplicates, w.ignoreDuplicates);
        QCOMPARE(r.ignoreOn, w.ignoreOn);
        QCOMPARE(r.ignoreList, w.ignoreList);
        QCOMPARE(r.collectOn, w.collectOn);
        QCOMPARE(r.collectList, w.collectList);
    }
};

QTEST_MAIN(FilterIniTest)
#include "filterini_test.moc"
