#pragma once
// How stored bytes become text on the screen, and typed text becomes bytes.
// The lines and logs always keep the bytes; only drawing, copying and typing
// go through the chosen encoding. With UTF-8 a well-formed sequence becomes
// its character and every other byte shows as "{#hh}", as control bytes do,
// so a byte never disappears from the screen and a copied line can be sent
// back as the bytes that came in.
#include <QByteArray>
#include <QString>

enum class TextEncoding { Windows1252 = 0, Utf8 = 1 };

QString displayText(const QByteArray& bytes, TextEncoding encoding);

// The bytes a typed text goes out as; with Windows-1252 a character without
// a byte there becomes '?'.
QByteArray TypedBytes(const QString& text, TextEncoding encoding);
