// Colours under a light and a dark palette, measured on painted pixels: each
// kind of stored line as designed on the light one and readable at 4.5:1 on
// the dark one with the kinds still apart; the designed gradient faces stay
// as they are on the light palette and carry readable text on the dark one;
// lists with designed row colours and the other windows' lists read on both.
#include "core/display/scrollliststore.h"
#include "core/display/storedline.h"
#include "gui/display/linepainter.h"
#include "gui/display/scrolllist.h"
#include "gui/widgets/gradientbutton.h"
#include "gui/widgets/gradientpanel.h"
#include "core/paint/gradientmath.h"
#include "core/settings/settingsstore.h"
#include "gui/filter/filterwindow.h"
#include "gui/graph/graphwindow.h"
#include "gui/sending/messageswindow.h"
#include "gui/widgets/listbox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The colours of qt6ct's "darker" scheme that matter here.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::WindowText, QColor(0xE0, 0xE0, 0xE0));
    p.setColor(QPalette::Base, QColor(0x3D, 0x3D, 0x3D));
    p.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, QColor(0xE0, 0xE0, 0xE0));
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Dark, QColor(0x25, 0x25, 0x25));
    p.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
    p.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

QPalette lightPalette() {
    QPalette p(QColor(0xEF, 0xEF, 0xEF));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::ButtonText, Qt::black);
    return p;
}

struct Kind {
    const char* name;
    QByteArray line;    // a stored line
    QByteArray segment; // the part of it drawn in the kind's colour
    quint32 designed;   // 0x00BBGGRR
};

const Kind kKinds[] = {
    {"time stamp", "12:00:00> \x01OK", "12:00:00", kColorTeal},
    {"received, first port", "12:00:00> \x01OK", "OK", kColorNavy},
    {"received, second port", "12:00:00> \x02OK", "OK", kColorOlive},
    {"sent", "12:00:00> \x03OK", "OK", kColorMaroon},
    {"system report", "12:00:00> Monitoring stopped.", "Monitoring stopped.", kColorBlue},
    {"error", "12:00:00> ERROR: no port", "ERROR: no port", kColorRed},
    {"hex strip", "48 69 0D", "48 69 0D", kColorPurple},
};

QColor designedColor(quint32 c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, c >> 16);
}

// The colours of the pixels that differ from the background inside the
// columns of `segment` on the row `row` of a grabbed list.
QSet<QRgb> segmentInk(const ScrollList& list, const QImage& img, int rowTop,
                      const QByteArray& line, const QByteArray& segment) {
    const QFontMetrics fm(list.font());
    const qsizetype at = line.indexOf(segment);
    // The painter starts one pixel into the text area, which starts at 1.
    const int from = 2 + fm.horizontalAdvance(list.displayText(line.left(at)));
    const int to = from + fm.horizontalAdvance(list.displayText(segment));
    const QRgb background = img.pixel(img.width() - 12, rowTop + list.lineHeight() / 2);
    QSet<QRgb> ink;
    // Inside the row: its top and bottom edge carry the current line's frame.
    for (int y = rowTop + 1; y < rowTop + list.lineHeight() - 1; ++y)
        for (int x = from; x < to - 1; ++x)
            if (img.pixel(x, y) != background) ink.insert(img.pixel(x, y));
    return ink;
}

struct Painted {
    QColor ink;        // the segment's colour: its pixel farthest from the background
    QColor background;
    QSet<QRgb> all;
};

// Each kind's line alone in a list with the line painter, under `pal`.
Painted paintKind(const Kind& kind, const QPalette& pal) {
    ScrollList list;
    list.setPalette(pal);
    QFont f(QStringLiteral("Monospace"));
    f.setPixelSize(14);
    // Whole pixels only: every pixel of a glyph is the pen's colour.
    f.setStyleStrategy(QFont::NoAntialias);
    list.setFont(f);
    list.onDrawLine = StoredLinePainter(&list);
    list.resize(400, 60);
    list.add(kind.line);
    const QImage img = list.grab().toImage();
    const int rowTop = list.height() - list.lineHeight();
    Painted out;
    out.background = img.pixelColor(img.width() - 12, rowTop + list.lineHeight() / 2);
    out.all = segmentInk(list, img, rowTop, kind.line, kind.segment);
    double best = 0;
    for (QRgb c : out.all)
        if (ContrastRatio(QColor(c), out.background) > best)
            best = ContrastRatio(QColor(c), out.background), out.ink = QColor(c);
    return out;
}

QString name(const QColor& c) {
    return c.name();
}

// The application's palette while windows are built, as a theme gives it.
class AppPalette {
public:
    explicit AppPalette(const QPalette& p) : m_old(QApplication::palette()) {
        QApplication::setPalette(p);
    }
    ~AppPalette() { QApplication::setPalette(m_old); }

private:
    QPalette m_old;
};

// A row of a list as painted: its face (past the text, at the right) and its
// text's colour, the pixel farthest from that face in its first 80 pixels.
struct Row {
    QColor face;
    QColor ink;
    QPoint at; // where the ink was found
};

Row paintedRow(QWidget& view, const QRect& row) {
    const QImage img = view.grab().toImage();
    Row out;
    out.face = img.pixelColor(row.right() - 3, row.center().y());
    double best = 0;
    for (int y = row.top() + 1; y < row.bottom(); ++y)
        for (int x = row.left(); x < std::min(row.left() + 80, row.right() - 6); ++x)
            if (ContrastRatio(img.pixelColor(x, y), out.face) > best)
                best = ContrastRatio(img.pixelColor(x, y), out.face), out.ink = img.pixelColor(x, y),
                out.at = QPoint(x, y);
    return out;
}

// A row of a list view, in the view's own coordinates.
QRect rowRect(QAbstractItemView& list, int row) {
    const QRect r = list.visualRect(list.model()->index(row, 0));
    return r.translated(list.viewport()->pos());
}

QString describe(const Row& r) {
    return QStringLiteral("%1 on %2, %3:1 at %4,%5")
        .arg(name(r.ink), name(r.face))
        .arg(ContrastRatio(r.ink, r.face), 0, 'f', 2)
        .arg(r.at.x())
        .arg(r.at.y());
}
} // namespace

class PaletteTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lightPaletteDrawsEveryLineKindInItsDesignedColour() {
        for (const Kind& kind : kKinds) {
            const Painted p = paintKind(kind, lightPalette());
            QVERIFY2(!p.all.isEmpty(), kind.name);
            // Every pixel of the segment, not only the darkest one.
            QCOMPARE(p.all, QSet<QRgb>{designedColor(kind.designed).rgb()});
            QCOMPARE(name(p.background), QStringLiteral("#ffffff"));
        }
    }

    void darkPaletteKeepsEveryLineKindReadableAndApart() {
        QList<QColor> inks;
        for (const Kind& kind : kKinds) {
            const Painted p = paintKind(kind, darkPalette());
            QVERIFY2(!p.all.isEmpty(), kind.name);
            QCOMPARE(name(p.background), QStringLiteral("#3d3d3d"));
            QVERIFY2(p.all.size() == 1, kind.name);
            const double ratio = ContrastRatio(p.ink, p.background);
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2 on %3 is %4:1")
                                                  .arg(QLatin1String(kind.name), name(p.ink),
                                                       name(p.background))
                                                  .arg(ratio, 0, 'f', 2)));
            // The hue the kind was designed in, where it has one.
            const QColor designed = designedColor(kind.designed);
            const int turn = std::abs(p.ink.hslHue() - designed.hslHue());
            QVERIFY2(std::min(turn, 360 - turn) <= 4, kind.name);
            inks << p.ink;
        }
        // Kinds of one hue (navy and blue, maroon and red) stay tellable apart.
        const auto farApart = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                       std::abs(a.blue() - b.blue()) >=
                   48;
        };
        for (int i = 0; i < inks.size(); ++i)
            for (int j = i + 1; j < inks.size(); ++j)
                QVERIFY2(farApart(inks[i], inks[j]),
                         qPrintable(QStringLiteral("%1 and %2: %3 and %4")
                                        .arg(QLatin1String(kKinds[i].name),
                                             QLatin1String(kKinds[j].name), name(inks[i]),
                                             name(inks[j]))));
    }

    // The main window's designed faces: header, side panel, quick-send and
    // shaded buttons. The palette's text must read on every pixel of them.
    void gradientFacesCarryReadableTextOnADarkPalette_data() {
        QTest::addColumn<quint32>("start");
        QTest::addColumn<quint32>("end");
        QTest::newRow("header") << quint32(clSkyBlue) << quint32(clWindow);
        QTest::newRow("side panel") << quint32(clWindow) << quint32(clMoneyGreen);
        QTest::newRow("shaded button") << quint32(clBtnFace) << quint32(clWhite);
        QTest::newRow("active button") << quint32(clBtnFace) << quint32(clGray);
    }
    void gradientFacesCarryReadableTextOnADarkPalette() {
        QFETCH(quint32, start);
        QFETCH(quint32, end);
        for (const QPalette& pal : {lightPalette(), darkPalette()}) {
            const bool dark = pal.color(QPalette::Base) != Qt::white;
            GradientPanel panel;
            panel.setPalette(pal);
            panel.setColorStart(start);
            panel.setColorEnd(end);
            panel.setGradientStyle(GradientStyle::gsVertical);
            panel.resize(20, 64);
            const QImage img = panel.grab().toImage();
            // The light palette: the designed strokes, pixel for pixel.
            if (!dark) {
                QImage designed(img.size(), QImage::Format_RGB32);
                designed.fill(Qt::black);
                for (const GradientStroke& s :
                     GradientStrokes(GradientBoxOf(img.rect()), ResolveColor(start, pal),
                                     ResolveColor(end, pal), GradientStyle::gsVertical))
                    for (int y = s.y; y < s.y + s.h; ++y)
                        for (int x = s.x; x < s.x + s.w; ++x)
                            if (designed.rect().contains(x, y))
                                designed.setPixelColor(x, y, ToQColor(s.color, pal));
                QCOMPARE(img.convertToFormat(QImage::Format_RGB32), designed);
                continue;
            }
            for (int y = 0; y < img.height(); ++y) {
                const double ratio = ContrastRatio(img.pixelColor(10, y), pal.color(QPalette::WindowText));
                QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("row %1: %2 is %3:1")
                                                      .arg(y)
                                                      .arg(name(img.pixelColor(10, y)))
                                                      .arg(ratio, 0, 'f', 2)));
            }
        }
    }

    // The Filter and Graph buttons show their window's state by the face's
    // far colour: the two states must still look different when dark.
    void shadedButtonStatesStayApartOnADarkPalette() {
        QColor faces[2];
        const quint32 ends[2] = {clWhite, clGray};
        for (int i = 0; i < 2; ++i) {
            GradientButton b;
            b.setPalette(darkPalette());
            b.setCaption(QString());
            b.setGradientEnd(ends[i]);
            b.resize(72, 22);
            faces[i] = b.grab().toImage().pixelColor(36, 20);
        }
        QVERIFY2(std::abs(RelativeLuminance(faces[0]) - RelativeLuminance(faces[1])) > 0.01,
                 qPrintable(name(faces[0]) + QLatin1Char(' ') + name(faces[1])));
    }

    // The prepared messages' history: rows in alternating faces, a selected
    // row and a row switched off with "<!--".
    // A button shaded for a state (Graph, Write, Filter) looks pressed while
    // on and raised while off, on either palette.
    void stateShadingIsPressedOnlyWhileOn() {
        for (const QPalette& pal : {lightPalette(), darkPalette()}) {
            double luminance[2];
            for (const bool on : {false, true}) {
                GradientButton b;
                b.setPalette(pal);
                b.setCaption(QString());
                b.setGradientEnd(StateShadeEnd(on, pal));
                b.resize(72, 22);
                // Where the gradient has reached its end.
                luminance[on] = RelativeLuminance(b.grab().toImage().pixelColor(36, 20));
            }
            QVERIFY2(luminance[1] < luminance[0],
                     qPrintable(QStringLiteral("on %1, off %2").arg(luminance[1]).arg(luminance[0])));
        }
        QCOMPARE(StateShadeEnd(true, lightPalette()), Color(clGray));
        QCOMPARE(StateShadeEnd(false, lightPalette()), Color(clWhite));
    }

    // "N more below" reads at 4.5:1 on both palettes, still in the red of
    // the selection.
    void followTagReadsOnBothPalettes() {
        for (const QPalette& pal : {lightPalette(), darkPalette()}) {
            ScrollList list;
            list.setPalette(pal);
            list.setSelectedColor(clRed);
            list.resize(400, 200);
            for (int i = 0; i < 100; ++i)
                list.add("12:00:00> \x01line " + QByteArray::number(i));
            list.setItemIndex(10); // held: lines below
            QVERIFY(list.linesBelow() > 0);
            const QImage image = list.grab().toImage();
            // The tag's face: the most common strongly red pixel at the bottom.
            QHash<QRgb, int> reds;
            for (int y = image.height() - 30; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.red() > c.green() + 80 && c.red() > c.blue() + 80) ++reds[c.rgb()];
                }
            QVERIFY(!reds.isEmpty());
            QRgb face = reds.begin().key();
            for (auto it = reds.begin(); it != reds.end(); ++it)
                if (it.value() > reds.value(face)) face = it.key();
            const double ratio = ContrastRatio(QColor(face), Qt::white);
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("white on %1 is %2:1")
                                                  .arg(QColor(face).name())
                                                  .arg(ratio, 0, 'f', 2)));
        }
    }

    void historyListFollowsThePalette() {
        struct Expected {
            const char* text;
            const char* face; // on the light palette, as designed
            const char* ink;
        };
        const Expected rows[] = {{"even row", "#ffffff", "#000000"},
                                 {"odd row", "#cccccc", "#000000"},
                                 {"<!--switched off", "#ffffff", "#808080"},
                                 {"selected row", "#ffff00", "#000000"}};
        for (const QPalette& pal : {lightPalette(), darkPalette()}) {
            const bool dark = pal.color(QPalette::Base) != Qt::white;
            AppPalette theme(pal);
            QWidget owner;
            MessagesWindow w(&owner);
            ListBox& list = *w.historyList;
            for (const Expected& e : rows)
                list.addItem(QString::fromLatin1(e.text));
            list.setCurrentRow(3);
            w.resize(400, 400);
            QList<QColor> faces;
            for (int i = 0; i < 4; ++i) {
                const Row r = paintedRow(list, rowRect(list, i));
                if (!dark) {
                    QCOMPARE(name(r.face), QLatin1String(rows[i].face));
                    QCOMPARE(name(r.ink), QLatin1String(rows[i].ink));
                    continue;
                }
                QVERIFY2(IsDarkBackground(r.face), qPrintable(describe(r)));
                QVERIFY2(ContrastRatio(r.ink, r.face) >= kReadableContrast, qPrintable(describe(r)));
                faces << r.face;
            }
            if (!dark) continue;
            // Alternate rows and the selection still show as such.
            QVERIFY(faces[0] != faces[1]);
            QVERIFY(faces[3] != faces[0] && faces[3] != faces[1]);
            // The space below the rows is the rows' face, not a white field.
            // Sampled halfway between the last row and the view's bottom, with
            // room made for it: rows are as tall as the installed font makes them.
            list.setMinimumHeight(list.itemHeight() * 8);
            w.resize(400, std::max(400, list.minimumHeight() * 2));
            QCoreApplication::sendPostedEvents();
            const QRect last = rowRect(list, 3);
            const QRect view = list.viewport()->geometry();
            QVERIFY2(view.bottom() - last.bottom() > 4, "no room below the rows");
            const QImage img = list.grab().toImage();
            QCOMPARE(name(img.pixelColor(list.width() / 2, (last.bottom() + view.bottom()) / 2)),
                     name(faces[0]));
        }
    }

    // Lists and labels of the other windows under the dark palette: the
    // filter window's collected lines and colour rules, the graph's series,
    // the messages window's error under the entry.
    void otherWindowsReadOnADarkPalette() {
        AppPalette theme(darkPalette());
        QWidget owner;
        FilterWindow filter(&owner);
        filter.resize(500, 500);
        filter.collectList->add("12:00:00> \x01collected");
        filter.setColorRules({{QStringLiteral("*navy rule*"), clNavy},
                              {QStringLiteral("*maroon rule*"), clMaroon}});
        QListWidget& rules = *filter.colorRuleList;
        for (int i = 0; i < rules.count(); ++i) {
            // The text after the colour's swatch.
            const Row row = paintedRow(rules, rowRect(rules, i).adjusted(24, 0, 0, 0));
            QVERIFY2(ContrastRatio(row.ink, row.face) >= kReadableContrast, qPrintable(describe(row)));
        }
        // What the rules store is the colour chosen, not the one shown.
        QCOMPARE(filter.colorRules().at(0).color, quint32(clNavy));
        QCOMPARE(filter.colorRules().at(1).color, quint32(clMaroon));
        ScrollList& collected = *filter.collectList;
        // Drawn as the main window has it drawn: with the line painter. The
        // list's text area, left of the scroll bar.
        collected.onDrawLine = StoredLinePainter(&collected);
        const int textRight = collected.width() - ScrollListStore::scrollBarWidth;
        const Row line = paintedRow(collected, QRect(2, 2, textRight - 4, collected.height() - 4));
        QVERIFY2(ContrastRatio(line.ink, line.face) >= kReadableContrast, qPrintable(describe(line)));

        QTemporaryDir dir;
        SettingsStore store(dir.filePath(QStringLiteral("settings.ini")));
        GraphWindow graph(&owner, store, 0);
        graph.resize(600, 400);
        graph.addSeries();
        QCOMPARE(graph.seriesList->count(), 1);
        // Unselected: the selection's colours are the palette's own choice.
        graph.seriesList->clearSelection();
        const Row series = paintedRow(*graph.seriesList, rowRect(*graph.seriesList, 0));
        QVERIFY2(ContrastRatio(series.ink, series.face) >= kReadableContrast,
                 qPrintable(describe(series)));

        MessagesWindow messages(&owner);
        messages.resize(400, 400);
        messages.setEntryMode(EntryMode::Hex);
        messages.messageEdit->setText(QStringLiteral("0x"));
        QLabel& error = *messages.bytesLabel;
        QVERIFY(!error.text().isEmpty());
        error.setAutoFillBackground(true);
        const Row said = paintedRow(error, error.rect());
        QVERIFY2(ContrastRatio(said.ink, said.face) >= kReadableContrast, qPrintable(describe(said)));
    }
};

QTEST_MAIN(PaletteTest)
#include "palette_test.moc"
