#pragma once
// Qt's own texts (the buttons of message boxes, the file and font dialogs)
// in the user's language, from the translations Qt installs.
#include <QLocale>

class QCoreApplication;

// Installs qtbase_<lang>.qm for `locale` (the system's by default) from Qt's
// translations folder into `app`; false when there is none for it.
bool LoadQtTranslations(QCoreApplication& app, const QLocale& locale = QLocale::system());
