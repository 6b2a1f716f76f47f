#pragma once
// Free text routines of the string-grid unit. They work on single-byte text
// (Windows Western code page), keep no state and may be called from anywhere.
// Positions are 1-based, 0 meaning "not found", as the callers expect.
#include <QByteArray>
#include <QtGlobal>

// Leading and trailing bytes of code 32 or less removed (QByteArray::trimmed
// only knows six whitespace bytes).
QByteArray TrimCtrl(const QByteArray& text);

// 1-based position of the first occurrence of sub at or after position from;
// from below 2 searches the whole text. An empty sub is never found.
int PosFrom(const QByteArray& sub, const QByteArray& text, bool ignoreCase, int from);

QByteArray DigitsOnly(const QByteArray& text);

// Smallest 1-based position of any byte of separators in text; 0 when none.
int FirstSeparatorPos(const QByteArray& text, const QByteArray& separators);

// Cuts the next field off rest. Returns true when a separator ended the field.
// skipLeading drops separators before the field; mergeRuns lets a run of equal
// separators count as one. A last field with no separator after it is returned
// as the trimmed rest, leading separators included.
bool NextField(QByteArray& rest, QByteArray& field, const QByteArray& separators, bool skipLeading,
               bool mergeRuns);

// Replaces every occurrence, left to right, without rescanning the inserted text.
void ReplaceText(QByteArray& text, const QByteArray& oldText, const QByteArray& newText,
                 bool ignoreCase);

// Case folding of A..Z plus the single bytes of the four letters Å Ä Ö Ü.
QByteArray LowerCaseExt(const QByteArray& text);
QByteArray UpperCaseExt(const QByteArray& text);
// UpperCaseExt into out, whose room is reused: for a fold per line.
void UpperCaseExtInto(QByteArrayView text, QByteArray& out);
// The byte map UpperCaseExt folds with (256 entries).
const unsigned char* UpperCaseTable();

// Decimal text with at least digits digits (the minus sign not counted).
QByteArray IntToStrPadded(int digits, qint64 value);

// File-pattern wildcards on bytes, compared exactly: "*" stands for any run of
// bytes (none included), "?" for exactly one byte. The whole text must match.
bool WildcardMatch(const QByteArray& pattern, const QByteArray& text);

// WildcardMatch, both sides folded with UpperCaseExt when ignoreCase.
bool MaskMatch(const QByteArray& pattern, const QByteArray& text, bool ignoreCase);
