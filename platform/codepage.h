#pragma once
// Data stay bytes from port to log. They become text only to be drawn, read
// as Windows-1252 so that every byte has a visible character.
#include <QByteArray>
#include <QString>

QString FromAnsi(const QByteArray& bytes);
// Characters outside Windows-1252 become '?'.
QByteArray ToAnsi(const QString& text);
