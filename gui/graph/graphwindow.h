#pragma once
// The "Graph" window: plots numbers taken from every received line.
//
// The user keeps a list of series, each "Col<n>, <type>, <colour>": the
// field n of a line (counted from 0), read as Decimal, Hex or Float, drawn in
// that colour on chart line n. Lines are offered raw through feedLine; while
// the window is hidden they are ignored. The window's place and the series
// list live in f_settings_<n>, read while it is created and written by
// saveState.
//
// The caption shows the last fed line. It is set once per pass of the event
// loop, however many lines came in meanwhile, so a flood does not send a
// title change to the window system for every line.
#include "core/graph/graphparse.h"
#include "core/graph/seriesrecord.h"

#include <QByteArray>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QStringListModel;

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QSplitter;
class SettingsStore;
class ColorBox;
class StateEdit;
class GradientPanel;
class GradientButton;
class LineChart;

class GraphWindow : public QWidget {
    Q_OBJECT
public:
    // mainWindow owns the window and keeps it in front of itself. Reads the
    // window's keys from the store, then clears the chart.
    GraphWindow(QWidget* mainWindow, SettingsStore& store, int instanceNumber);
    ~GraphWindow() override;

    // Every finished received line, raw bytes.
    void feedLine(const QByteArray& rawLine);
    // Names of values decoded from frames, offered as the series' key.
    void offerSeriesNames(const QStringList& names);
    // "Clear": every point to 0, then one chart line per series item.
    void clearGraph();
    // Writes the window's keys in one go (bounds only when not maximised).
    // A list cut at the bound when loaded is written back only once changed.
    bool saveState();
    // What loading the series had to tell the user (series left out), or empty.
    QString loadNotice() const { return m_loadNotice; }

    void addSeries(); // Add
    void removeSeries(); // Remove
    void seriesClicked();
    void clearChart(); // Clear
    void copyScreenshot(); // Screenshot
    void saveAs(); // Save As..
    // Save data as CSV: the plotted points with their times, one column per series.
    void saveCsv();
    const SeriesRecord& record() const { return m_record; }
    // The series items as listed, for the hourly CSV log.
    QStringList seriesItems() const;

    // Wall-clock milliseconds of a fed line; tests replace it.
    std::function<qint64()> msClock;

    // Shows a message with one OK button; tests replace it.
    std::function<void(QMessageBox::Icon icon, const QString& text)> showMessage;
    // Asks for a file to save to, starting in dir or at the last chosen
    // file; an empty result means the user cancelled. Tests replace it.
    std::function<QString(const QString& dir, const QString& lastFile, const QString& filter)>
        askSaveFileName;

    LineChart* chart;
    QSplitter* splitter;
    GradientPanel* sidePanel;
    QLabel* columnLabel;
    StateEdit* columnEdit;
    QLabel* typeLabel;
    QComboBox* typeBox;
    QLabel* colorLabel;
    ColorBox* colorBox;
    GradientButton* addButton;
    QListWidget* seriesList;
    GradientButton* removeButton;
    QMenu* chartMenu;
    QAction* clearAction;
    QAction* pauseAction;
    QAction* screenshotAction;
    QAction* saveAsAction;
    QAction* saveCsvAction;
    QAction* cancelAction;

    // Bounds and series from settings.ini again (a profile put in place).
    void loadState();

Q_SIGNALS:
    // The series list changed.
    void seriesChanged();

private:
    QStringListModel* m_offered = nullptr;
    QString m_columnTip;
    QString section() const;
    const std::vector<GraphSeries>& series();

    SettingsStore& m_store;
    int m_instance;
    GraphNumberFormat m_format;
    QString m_saveFileName; // the save dialog remembers its last file
    QString m_csvFileName;
    // Parsed series items, rebuilt after the list changes.
    std::vector<GraphSeries> m_series;
    std::vector<int> m_chartLine; // of each series: its column, names after the columns
    QStringList m_seriesNames; // their items, as the list shows them
    SeriesRecord m_record;
    std::vector<double> m_row; // reused for each fed line
    bool m_seriesValid = false;
    bool m_selecting = false; // the list's selection is being set by code
    QByteArray m_caption;
    QTimer m_captionTimer;
    // The list as loaded, while entries past the bound were left out of it:
    // left as it was, it is not written back, so those entries stay as they are.
    std::optional<QStringList> m_cutSeries;
    QString m_loadNotice;
};
