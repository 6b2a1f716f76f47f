#pragma once
// Data stay bytes from port to log. They become text only to be drawn, read
// as Windows-1252 so that every byte has a visible character.
#include <QByteArray>
#include <QString>
#include <optional>

QString FromAnsi(const QByteArray& bytes);
// Characters outside Windows-1252 become '?'.
QByteArray ToAnsi(const QString& text);
// The Windows-1252 bytes of text, or nothing when a character has no byte there.
std::optional<QByteArray> ToAnsiExact(const QString& text);
// The first character of text that has no Windows-1252 byte, or a null QChar.
QChar FirstWithoutAnsiByte(const QString& text);
