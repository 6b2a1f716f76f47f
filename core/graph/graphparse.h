#pragma once
// Reading numbers out of received lines for the graph window.
//
// A series item reads "Col<column>, <type name>, <colour hex>", for example
// "Col2, Float, 0000FF". A line is cut into fields at any of eighteen fixed
// separators plus one that depends on the locale (the full stop when the
// decimal separator is the comma, otherwise the comma); runs of separators
// count as one, except that a last field keeps the separators in front of it
// (so in "12;;34" column 1 is ";34" and converts to nothing). Fields convert
// as a 32-bit integer (decimal, or any of the $ x 0x % & bases), as up to
// eight hex digits, or as a float with the locale's separators. A field that
// does not convert gives no value; neither does a float that is not finite.
//
// A series may instead be named by its key: "Key <name>, <type>, <colour>",
// for example "Key T, Float, 0000FF", takes the value after "T=" or "T:"
// (spaces allowed around the sign) in lines such as "T=23.5;H=41.2" or
// "T:23.5,H:41.2". The name stands alone (not the end of a longer name) and
// the value runs to a space, ';', '|', '&' or, unless it is the decimal
// separator, ','.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>
#include <vector>

enum GraphValueType { gvDecimal = 0, gvHex = 1, gvFloat = 2 };

// The locale's number separators as single bytes; 0 for "none".
struct GraphNumberFormat {
    char decimalSeparator = '.';
    char thousandsSeparator = ',';

    // The default locale's, falling back to '.' and none for characters
    // that have no single byte.
    static GraphNumberFormat fromLocale();
    // The separator that joins the eighteen fixed ones.
    char extraSeparator() const { return decimalSeparator == ',' ? '.' : ','; }
};

struct GraphSeries {
    int column = 0; // -1 for a series named by its key
    int type = gvDecimal;
    quint32 color = 0;
    QByteArray key;
};

// The item text of a series built from the window's controls.
QByteArray MakeSeriesItem(qint64 column, const QByteArray& typeName, quint32 color);
QByteArray MakeNamedSeriesItem(const QByteArray& key, const QByteArray& typeName, quint32 color);
// Whether text can name a series: up to 32 bytes, none of them a space, a
// control character or one of = : , ;
bool IsSeriesKey(QByteArrayView key);

// False when the item does not parse.
bool parseListItem(const QByteArray& item, GraphSeries& series);

// The number in the given column of the line, counted from 0.
bool ExtractValue(const QByteArray& line, int column, int type, const GraphNumberFormat& fmt,
                  double& value);

// The number after "key=" or "key:" in the line.
bool ExtractNamedValue(const QByteArray& line, QByteArrayView key, int type,
                       const GraphNumberFormat& fmt, double& value);
// The series' value in the line, by column or by key.
bool ExtractSeriesValue(const QByteArray& line, const GraphSeries& series,
                        const GraphNumberFormat& fmt, double& value);

// The separator set, in its fixed order, for the given format.
QByteArray GraphSeparators(const GraphNumberFormat& fmt);

// The conversions behind ExtractValue.
// Optional spaces or tabs, an optional sign, an optional base prefix ($, x, X
// or 0x hex, % binary, & octal), then digits of that base to the end. Decimal
// stays in the signed 32-bit range; other bases may use all 32 bits.
bool ReadInt32(QByteArrayView text, qint32& value);
// "$" + field read as above: hex digits only, at most eight after leading zeros.
bool ReadHexField(QByteArrayView field, qint32& value);
bool ReadFloatField(QByteArrayView field, const GraphNumberFormat& fmt, double& value);
