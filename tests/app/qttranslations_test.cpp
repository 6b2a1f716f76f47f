// Qt's own texts follow the user's language once its translations are
// loaded; a language Qt has none for leaves them as they are.
#include "gui/platform/qttranslations.h"

#include <QtTest>

class QtTranslationsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void qtTextsFollowTheLanguage_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("cancel"); // a message box's Cancel button
        QTest::newRow("German") << "de_DE" << true << "Abbrechen";
        QTest::newRow("French, Canada") << "fr_CA" << true << "Annuler";
        QTest::newRow("no translation") << "tlh" << false << "Cancel";
    }
    void qtTextsFollowTheLanguage() {
        QFETCH(QString, locale);
        QFETCH(bool, found);
        QFETCH(QString, cancel);
        QCOMPARE(LoadQtTranslations(*QCoreApplication::instance(), QLocale(locale)), found);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
        for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }
};

QTEST_MAIN(QtTranslationsTest)
#include "qttranslations_test.moc"
