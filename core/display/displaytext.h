#pragma once
// How stored bytes become text on the screen, and typed text becomes bytes.
// The lines and logs always keep the bytes; only drawing, copying and typing
// go through the chosen encoding. With UTF-8 a well-formed sequence becomes
// its character and every other byte shows as "{#hh}", as control bytes do,
// so a byte never disappears from the screen and a copied line can be sent
// back as the bytes that came in.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

enum class TextEncoding { Windows1252 = 0, Utf8 = 1 };

// A line's stored form writes a control byte as its "{#hh}" code (uppercase
// hex), and a '{' that would read as such a code as "{#7B}". Any other text
// in that shape ("{#41}", "{#0d}"), or a checksum name of the send syntax,
// is what the device printed: shown and copied with its '{' as "{#7B}", it
// is sent back as that text, not as a byte.
QString displayText(const QByteArray& bytes, TextEncoding encoding);

// The checksum names of the send syntax ("{crc32}"): a device's text that
// holds one is shown and copied with its '{' as "{#7B}" too.
const QList<QByteArrayView>& SendTextNames();

// Whether the text at p (a '{') is one of the stored form's own codes.
bool IsStoredFormCode(const char* p, const char* end);

// The bytes a typed text goes out as; with Windows-1252 a character without
// a byte there becomes '?'.
QByteArray TypedBytes(const QString& text, TextEncoding encoding);
