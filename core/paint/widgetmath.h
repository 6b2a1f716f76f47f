#pragma once
// Arithmetic of the edit, progress bar and list box, kept free of widgets so
// it can be checked without a display: input filtering and validation of the
// numeric edit, the progress bar's range, fraction and fill edges, and the
// list box's item markers and column layout.
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Nearest integer, halves to even (the rounding every paint step uses).
qint64 RoundHalfEven(long double v);

// ---- Edit ----------------------------------------------------------------

enum class EditMode { Numeric, Float, Text, Hex, Binary };

// The typed character as the edit accepts it at the caret column (counted
// from 1), or the null character when the mode rejects it.
QChar filterKey(EditMode mode, QChar key, int column, QChar decimalSeparator);

struct EditRules {
    EditMode mode = EditMode::Text;
    int decimals = 2;
    bool valueRange = false;
    double valueMin = 0;
    double valueMax = 0;
    QChar decimalSeparator = QLatin1Char('.');
};

// The text as validation leaves it: only characters the mode accepts at their
// column, then bounded and formatted by mode. Text mode returns it unchanged.
QString validateText(const EditRules& rules, const QString& text);

// The text read as an integer by mode; 0 when it does not parse.
qint64 EditTextAsInteger(EditMode mode, const QString& text, QChar decimalSeparator);

// ---- Progress bar --------------------------------------------------------

// Min <= Position <= Max after every setter. Each setter returns whether
// anything changed.
struct ProgressRange {
    long double min = 0;
    long double max = 100;
    long double position = 66;

    bool setMin(long double v);
    bool setMax(long double v);
    bool setPosition(long double v);
};

// Filled share of the bar, snapped to whole steps when steps > 0.
double ProgressFraction(long double min, long double max, long double position, int steps);
// First unfilled column of a horizontal bar of the given width.
int ProgressFillRight(int width, double fraction);
// Last unfilled row + 1 of a vertical bar (it fills from the bottom).
int ProgressFillTop(int height, double fraction);
// Position of step mark i (1 ... steps - 1) along a bar of the given length.
int ProgressStepMark(int length, int steps, int i);

// ---- List box ------------------------------------------------------------

struct ListItemView {
    QString text;
    bool disabled = false;
};

// The item's text as it is shown, with its markers applied.
ListItemView ApplyItemMarkers(const QString& item, const QString& disableString,
                              const QString& hideEndAfterString, const QString& hideBeginToString);

struct ColumnCell {
    QString text;
    int textX = 0; // where the text starts, from the item's left edge
    bool clipped = false;
    int clipLeft = 0; // clip box of a configured column, right edge exclusive
    int clipRight = 0;
    int lineX = 0; // separator line drawn after it
};

// Cells of an item cut at the separator, with configured column widths first
// and the default width for the rest. The last cell is the remainder.
QList<ColumnCell> LayoutColumns(const QString& text, const QString& separator,
                                const QList<int>& widths, int defaultWidth);

// Column count of one item: separators, plus one when text follows the last;
// 0 without a separator.
int ItemColumnCount(const QString& item, const QString& separator);
// The largest count among items, or the configured count when the last item
// has no separator.
int ListColumnCount(const QStringList& items, const QString& separator, int configured);
// Column widths after the count is set to n.
QList<int> ResizeColumnWidths(const QList<int>& widths, int n, int defaultWidth);
