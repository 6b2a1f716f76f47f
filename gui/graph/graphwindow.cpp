/*
 * Draws values picked out of received text lines as a scrolling chart. The entries of the series
 * list are the source of truth: series() parses their texts into a cache, and any change of the
 * list marks that cache stale. feedLine() takes one line, extracts a value for each series and
 * passes it both to the chart and to m_record, from which saveCsv() writes its file. The same
 * entry texts are what loadState() and saveState() exchange with the settings.
 */
#include "gui/graph/graphwindow.h"

#include "gui/graph/linechart.h"
#include "gui/graph/colorbox.h"
#include "core/platform/codepage.h"
#include "core/settings/inilivesettings.h"
#include "core/settings/settingsstore.h"
#include "gui/settings/windowgeometry.h"
#include "gui/widgets/stateedit.h"
#include "gui/widgets/gradientpanel.h"
#include "gui/widgets/gradientbutton.h"
#include "gui/widgets/keyboard.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QStringListModel>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QDateTime>
#include <QSaveFile>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// A series item names any 32-bit column, and every column below it becomes a
// chart line of 500 points; columns this far out never occur in a line of
// the 130 characters the line assembly allows.
constexpr int kMaxColumn = 255;
} // namespace

// The number format is taken from the locale once, here. The state is loaded last, when the
// widgets and connections it relies on are in place.
GraphWindow::GraphWindow(QWidget* mainWindow, SettingsStore& store, int instanceNumber)
    : QWidget(mainWindow, Qt::Window), m_store(store), m_instance(instanceNumber),
      m_format(GraphNumberFormat::fromLocale()) {
    setWindowTitle(tr("Graph"));
    setGeometry(457, 247, 571, 334);

    chart = new LineChart(this);
    // series() sizes the record with this same count, so chart and CSV data reach equally far
    // back.
    chart->setHistoryCount(500);
    chart->setLines(1);
    chart->setGrid(true);
    chart->setGridColor(clAppWorkspace);
    chart->setGridCountH(14);
    chart->setGridCountV(6);
    chart->setZoomAuto(true);
    chart->setZoomMin(0);
    chart->setZoomMax(0);
    chart->setShowValue(true);
    chart->setShowMinMax(true);
    chart->setZoomMargin(10);
    chart->setGradient(false);
    chart->setGradientStart(clWindow);
    chart->setGradientEnd(clInfoBk);
    chart->setGradientStyle(GradientStyle::gsVertical);
    chart->setColor(clWindow);
    chart->setMinimumSize(40, 40);

    // The panel sits in a layout of its own so it counts as aligned and is
    // not dragged about by the mouse.
    auto* side = new QWidget(this);
    side->setAccessibleName(tr("Series panel"));
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sidePanel = new GradientPanel(side);
    sidePanel->setColorStart(clBtnFace);
    sidePanel->setColorEnd(clWindow);
    sidePanel->setGradientStyle(GradientStyle::gsHorizontal);
    sideLayout->addWidget(sidePanel);

    columnLabel = new QLabel(tr("Column or Name:"), sidePanel);
    columnEdit = new StateEdit(sidePanel);
    columnEdit->setEditMode(EditMode::Text);
    columnEdit->setAlignment(Qt::AlignRight);
    columnEdit->setText(QStringLiteral("0"));
    // Kept as a member because offerSeriesNames() builds each new tooltip from this base text;
    // adding to the current tooltip would make it grow with every call.
    m_columnTip = tr("A number counts the fields of a line from 0; a name such as T takes "
                     "the value after T= or T: (T=23.5;H=41.2)");
    columnEdit->setToolTip(m_columnTip);
    typeLabel = new QLabel(tr("Value Type:"), sidePanel);
    typeBox = new QComboBox(sidePanel);
    // The series item keeps the English type name: it is stored and parsed back.
    for (const char* type : {QT_TR_NOOP("Decimal"), QT_TR_NOOP("Hex"), QT_TR_NOOP("Float")})
        typeBox->addItem(tr(type), QString::fromLatin1(type));
    colorLabel = new QLabel(tr("Line Color:"), sidePanel);
    colorBox = new ColorBox(sidePanel);
    addButton = new GradientButton(sidePanel);
    addButton->setCaption(tr("Add"));
    seriesList = new QListWidget(sidePanel);
    seriesList->setSelectionMode(QAbstractItemView::SingleSelection);
    removeButton = new GradientButton(sidePanel);
    removeButton->setCaption(tr("Remove"));

    columnLabel->setBuddy(columnEdit);
    typeLabel->setBuddy(typeBox);
    colorLabel->setBuddy(colorBox);
    seriesList->setAccessibleName(tr("Series"));
    chart->setAccessibleName(tr("Chart"));
    auto* panel = new QVBoxLayout(sidePanel);
    panel->setContentsMargins(6, 6, 6, 6);
    panel->setSpacing(3);
    for (QWidget* w : std::initializer_list<QWidget*>{columnLabel, columnEdit, typeLabel, typeBox, colorLabel,
                                                      colorBox, addButton})
        panel->addWidget(w);
    panel->addWidget(seriesList, 1);
    panel->addWidget(removeButton);

    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(5);
    // Without this, dragging the handle could shrink the chart or the panel to nothing despite
    // their minimum sizes.
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(chart);
    splitter->addWidget(side);
    // A wider window widens the chart; the panel keeps its width until the
    // splitter is dragged.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    // With the width of 571 set above, the chart gets 416 and the panel 150; the remaining 5 are
    // the handle.
    splitter->setSizes({width() - 155, 150});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    chartMenu = new QMenu(this);
    clearAction = chartMenu->addAction(tr("C&lear"));
    pauseAction = chartMenu->addAction(tr("&Pause"));
    pauseAction->setCheckable(true);
    screenshotAction = chartMenu->addAction(tr("&Screenshot"));
    saveAsAction = chartMenu->addAction(tr("Save &As.."));
    saveCsvAction = chartMenu->addAction(tr("Save data as &CSV.."));
    saveCsvAction->setObjectName(QStringLiteral("saveCsvAction"));
    // Not &C: Save data as &CSV has it.
    cancelAction = chartMenu->addAction(tr("Ca&ncel"));
    CloseOnEscape(this);
    connect(clearAction, &QAction::triggered, this, [this] { clearChart(); });
    connect(screenshotAction, &QAction::triggered, this, [this] { copyScreenshot(); });
    connect(saveAsAction, &QAction::triggered, this, [this] { saveAs(); });
    connect(saveCsvAction, &QAction::triggered, this, [this] { saveCsv(); });
    // Gives each recorded row its time. This is wall-clock time, so it jumps if the system clock
    // is set.
    msClock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    chart->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(chart, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        chartMenu->popup(chart->mapToGlobal(pos));
    });
    MenuFromKeyboard(chart);

    addButton->onClick = [this](QObject*) { addSeries(); };
    removeButton->onClick = [this](QObject*) { removeSeries(); };
    // m_selecting is true while addSeries() and removeSeries() change the list themselves. Without
    // that check their changes would run seriesClicked() and overwrite what the user typed in the
    // fields.
    connect(seriesList, &QListWidget::itemSelectionChanged, this, [this] {
        if (!m_selecting) seriesClicked();
    });
    QAbstractItemModel* model = seriesList->model();
    // Only marks the cache; parsing waits for the next series() call, so several list changes in a
    // row cost one parse.
    const auto stale = [this] {
        m_seriesValid = false;
        Q_EMIT seriesChanged();
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, stale);
    connect(model, &QAbstractItemModel::rowsRemoved, this, stale);
    connect(model, &QAbstractItemModel::dataChanged, this, stale);
    connect(model, &QAbstractItemModel::modelReset, this, stale);
    connect(model, &QAbstractItemModel::layoutChanged, this, stale);
    // The list is as wide as its longest entry, and at least as a usual one,
    // so no entry is cut or scrolled sideways. The panel's least width is set
    // with it: the splitter and the window then make room at once, not only
    // after the nested layouts have caught up.
    const auto fitSeries = [this, side, panel] {
        const int text = std::max(
            seriesList->sizeHintForColumn(0),
            seriesList->fontMetrics().horizontalAdvance(QStringLiteral("Col0, Decimal, 0000FF")));
        // The scroll bar's width is counted even while the bar is hidden, so its appearance covers
        // no text.
        const int list = text + 2 * seriesList->frameWidth() +
                         seriesList->verticalScrollBar()->sizeHint().width();
        seriesList->setMinimumWidth(list);
        const QMargins m = panel->contentsMargins();
        // A list 150 wide with the margins of 6 on both sides makes a panel of at least 162; it
        // never goes below 100.
        side->setMinimumWidth(std::max(100, list + m.left() + m.right()));
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, fitSeries);
    connect(model, &QAbstractItemModel::rowsRemoved, this, fitSeries);
    connect(model, &QAbstractItemModel::dataChanged, this, fitSeries);
    connect(model, &QAbstractItemModel::modelReset, this, fitSeries);
    // No list signal has come yet; this gives the empty list the width of the sample entry.
    fitSeries();

    // feedLine() starts the timer only when it is not running, and later lines merely replace
    // m_caption. The title therefore changes at most ten times a second and shows the newest line
    // at the timeout. Restarting the timer with each line would hold the title back as long as
    // lines kept coming.
    m_captionTimer.setSingleShot(true);
    // A title change is a round trip to the window system: a few a second.
    m_captionTimer.setInterval(100);
    connect(&m_captionTimer, &QTimer::timeout, this,
            [this] { setWindowTitle(tr("Graph: ") + FromAnsi(m_caption)); });

    showMessage = [this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon,
                        icon == QMessageBox::Critical ? tr("Error")
                                                      : tr("Information"),
                        text, QMessageBox::Ok, this);
        box.exec();
    };
    // The last file saved wins over the directory as the starting point. An empty result means the
    // dialog was cancelled.
    askSaveFileName = [this](const QString& dir, const QString& lastFile, const QString& filter) {
        return QFileDialog::getSaveFileName(this, QString(), lastFile.isEmpty() ? dir : lastFile,
                                            filter, nullptr, QFileDialog::DontConfirmOverwrite);
    };

    // loadState() has to come first: clearChart() gives the chart as many lines as the list has
    // entries.
    loadState();
    clearChart();
}

GraphWindow::~GraphWindow() {
    // The children go after this destructor; the list's signals while it is
    // emptied must not reach the half-destroyed window.
    seriesList->model()->disconnect(this);
    seriesList->disconnect(this);
}

// Instance 3 gives f_settings_3. FilterWindow::save() writes its colour rules to a section named
// the same way, so the keys of both have to stay distinct.
QString GraphWindow::section() const {
    return QStringLiteral("f_settings_") + QString::number(m_instance);
}

void GraphWindow::loadState() {
    const SettingsSnapshot ini = m_store.load();
    const QString sec = section();
    RestoreWindowBounds(*this, ini, sec);
    // addItems() appends, so without the clear a second load would double the entries.
    seriesList->clear();
    const QStringList items = LoadGraphSeries(ini, m_instance, &m_loadNotice);
    seriesList->addItems(items);
    m_cutSeries.reset();
    // Keeps the list as loaded. As long as it is unchanged, saveState() leaves the stored series
    // keys alone, and whatever the file holds beyond these items survives.
    if (!m_loadNotice.isEmpty()) m_cutSeries = items;
}

// The window bounds are written every time, the series only when the load gave no notice or the
// list has been edited since. Two entries give count = 2, li0 and li1.
bool GraphWindow::saveState() {
    QList<QPair<QString, QString>> keys = WindowBoundsKeys(*this);
    const QStringList items = seriesItems();
    const bool series = !m_cutSeries || *m_cutSeries != items;
    if (series) {
        keys << qMakePair(QStringLiteral("count"), QString::number(items.size()));
        for (int i = 0; i < items.size(); ++i)
            keys << qMakePair(QStringLiteral("li") + QString::number(i), items[i]);
    }
    if (!m_store.write(section(), keys)) return false;
    // The file now holds this list, so later saves write the series without comparing. After a
    // failed write the remembered list stays, and the next save decides in the same way.
    if (series) m_cutSeries.reset();
    return true;
}

// Rebuilds the cache when it is stale. m_series, m_seriesNames, m_chartLine and m_row share one
// index per series. Entries that do not parse are skipped, so this index can differ from the list
// row. The returned reference shows new content after the next rebuild.
const std::vector<GraphSeries>& GraphWindow::series() {
    if (!m_seriesValid) {
        m_series.clear();
        m_seriesNames.clear();
        for (int i = 0; i < seriesList->count(); ++i) {
            GraphSeries s;
            if (parseListItem(ToAnsi(seriesList->item(i)->text()), s)) {
                m_series.push_back(s);
                m_seriesNames << seriesList->item(i)->text();
            }
        }
        // Named series take the chart lines after the highest column.
        int next = 0;
        for (const GraphSeries& s : m_series)
            if (s.key.isEmpty() && s.column <= kMaxColumn) next = std::max(next, s.column + 1);
        m_chartLine.clear();
        for (const GraphSeries& s : m_series)
            m_chartLine.push_back(s.key.isEmpty() ? s.column : next++);
        m_seriesValid = true;
        // Other columns: the points kept so far belong to no column of them.
        m_record.reset(int(m_series.size()), chart->historyCount());
        // One cell per series, the same width as the record. feedLine() passes the row as a bare
        // pointer, so the two sizes must agree.
        m_row.assign(m_series.size(), 0.0);
    }
    return m_series;
}

// A hidden window takes in nothing: lines that arrive meanwhile are missing from both the chart
// and the record.
void GraphWindow::feedLine(const QByteArray& rawLine) {
    if (!isVisible()) return;
    chart->setColor(pauseAction->isChecked() ? clBtnFace : clWindow);
    m_caption = rawLine;
    if (!m_captionTimer.isActive()) m_captionTimer.start();
    const std::vector<GraphSeries>& all = series();
    bool any = false;
    for (size_t i = 0; i < all.size(); ++i) {
        const GraphSeries& s = all[i];
        const int line = m_chartLine[i];
        // NaN stands for "no value in this line" and also replaces what the previous line left in
        // the cell.
        m_row[i] = std::numeric_limits<double>::quiet_NaN();
        if (s.key.isEmpty() && s.column > kMaxColumn) continue;
        // clearChart() allots one chart line per list entry, which can be too few: a single series
        // on column 3 starts with 1 line and grows the chart to 4 here.
        if (line >= chart->lines()) {
            // A grown chart starts with no points; so does what is saved of it.
            chart->setLines(line + 1);
            m_record.clear();
            for (size_t k = 0; k < i; ++k)
                m_row[k] = std::numeric_limits<double>::quiet_NaN();
            // The values found so far in this row were just wiped, so only this series and those
            // after it can make the row worth recording.
            any = false;
        }
        // Set after the chart has grown, when the line exists, and for every received line, so a
        // new colour shows with the next one.
        chart->setLineColor(line, s.color);
        double v = 0;
        if (ExtractSeriesValue(rawLine, s, m_format, v)) {
            chart->addValue(line, v);
            m_row[i] = v;
            any = true;
        }
    }
    // A line without any value adds no row. The clock is read once, so all values of a row share
    // one time.
    if (any) m_record.add(msClock(), m_row.data());
}

// Returns the texts as listed, including those series() cannot parse, so saving does not lose
// them.
QStringList GraphWindow::seriesItems() const {
    QStringList items;
    for (int i = 0; i < seriesList->count(); ++i)
        items << seriesList->item(i)->text();
    return items;
}

void GraphWindow::offerSeriesNames(const QStringList& names) {
    // The model and completer are made at the first call and reused afterwards; later calls only
    // replace the strings.
    if (!m_offered) {
        m_offered = new QStringListModel(this);
        auto* completer = new QCompleter(m_offered, columnEdit);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        // Finds the typed text anywhere in a name: "emp" offers "Temp".
        completer->setFilterMode(Qt::MatchContains);
        columnEdit->setCompleter(completer);
    }
    m_offered->setStringList(names);
    // The tooltip shows at most 12 names: of 15 it lists 12 and adds "...". The completer gets all
    // of them.
    columnEdit->setToolTip(m_columnTip + QLatin1Char(' ') +
                           tr("Values decoded from frames: %1.")
                               .arg(names.mid(0, 12).join(QStringLiteral(", ")) +
                                    (names.size() > 12 ? QStringLiteral(", ...") : QString())));
}

void GraphWindow::clearGraph() {
    clearChart();
}

void GraphWindow::clearChart() {
    chart->fillAll(0);
    chart->setLines(seriesList->count());
    // Also empties the record, though only at the next series() call. feedLine() and saveCsv()
    // make that call before they use the record, so a CSV saved right after Clear holds no old
    // points.
    m_seriesValid = false;
}

void GraphWindow::addSeries() {
    // A number counts fields; anything else is the name before "=" or ":".
    const QString typed = columnEdit->text().trimmed();
    // Text of digits and signs only is a column number: "12" is a column, "T1" a name. An empty
    // field is not a name either and goes the way of a number.
    const bool named = !typed.isEmpty() && !std::all_of(typed.begin(), typed.end(), [](QChar c) {
        return c.isDigit() || c == u'-' || c == u'+';
    });
    const QByteArray typeName = ToAnsi(typeBox->currentData().toString());
    // Tested before the entry is built: the parts of an entry are separated by commas, so a comma
    // inside a name would keep it from being parsed back.
    if (named && !IsSeriesKey(ToAnsi(typed))) {
        showMessage(QMessageBox::Critical,
                    tr("A name holds no spaces nor any of = : , ; and at most 32 characters."));
        return;
    }
    const QString item = FromAnsi(named ? MakeNamedSeriesItem(ToAnsi(typed), typeName, colorBox->selected())
                                        : MakeSeriesItem(columnEdit->asInteger(), typeName, colorBox->selected()));
    // Compares the whole entry, type and colour included, without regard to letter case. Adding an
    // entry that exists only selects it, while the same column in another colour becomes a second
    // entry.
    const auto find = [this, &item] {
        for (int i = 0; i < seriesList->count(); ++i)
            if (seriesList->item(i)->text().compare(item, Qt::CaseInsensitive) == 0) return i;
        return -1;
    };
    int at = find();
    if (at < 0) {
        QStringList items;
        for (int i = 0; i < seriesList->count(); ++i)
            items << seriesList->item(i)->text();
        items << item;
        // Sorts by text, not by number, so Col10 comes before Col2.
        std::stable_sort(items.begin(), items.end(), [](const QString& a, const QString& b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        m_selecting = true;
        // Refilling the list makes the series stale, so adding one also starts the record afresh.
        seriesList->clear();
        seriesList->addItems(items);
        m_selecting = false;
        at = find();
    }
    // Selecting the row would otherwise call seriesClicked() and rewrite the fields the entry was
    // just made from.
    m_selecting = true;
    seriesList->setCurrentRow(at);
    m_selecting = false;
    seriesList->scrollToItem(seriesList->item(at));
}

void GraphWindow::removeSeries() {
    const QList<QListWidgetItem*> selected = seriesList->selectedItems();
    m_selecting = true;
    // takeItem() hands the item over to the caller, hence the delete. With nothing selected the
    // loop does not run.
    for (QListWidgetItem* item : selected)
        delete seriesList->takeItem(seriesList->row(item));
    m_selecting = false;
}

// The reverse of addSeries(): puts the parts of the chosen entry back into the fields. With no
// selection or an entry that does not parse, the fields stay as they are.
void GraphWindow::seriesClicked() {
    const QList<QListWidgetItem*> selected = seriesList->selectedItems();
    GraphSeries s;
    if (selected.isEmpty() || !parseListItem(ToAnsi(selected.first()->text()), s)) return;
    // An empty key marks a series that is addressed by its column number.
    if (s.key.isEmpty())
        columnEdit->setAsInteger(s.column);
    else
        columnEdit->setText(FromAnsi(s.key));
    // Searches the item data, which holds the English names, and not the captions, which may be
    // translated. Any type other than float or hex is shown as Decimal.
    typeBox->setCurrentIndex(typeBox->findData(s.type == gvFloat ? QStringLiteral("Float")
                                                   : s.type == gvHex ? QStringLiteral("Hex")
                                                                     : QStringLiteral("Decimal")));
    colorBox->setSelected(s.color);
}

void GraphWindow::copyScreenshot() {
    QImage picture;
    chart->copyToBitmap(&picture);
    QApplication::clipboard()->setImage(picture);
}

void GraphWindow::saveAs() {
    const QString dir = QFileInfo(m_store.path()).absolutePath();
    const QString name =
        askSaveFileName(dir, m_saveFileName, tr("Bitmap files (*.bmp)"));
    if (name.isEmpty()) return;
    // Remembered before the image is written, so after a failure the next dialog still starts at
    // this name.
    m_saveFileName = name;
    QImage picture;
    chart->copyToBitmap(&picture);
    // The format is always BMP, whatever extension the name has. A null picture counts as a
    // failure and no file is written.
    if (!picture.isNull() && picture.save(name, "BMP"))
        showMessage(QMessageBox::Information, tr("Image saved succesfully."));
    else
        showMessage(QMessageBox::Critical, tr("Failed to save image."));
}

void GraphWindow::saveCsv() {
    const QString dir = QFileInfo(m_store.path()).absolutePath();
    const QString name = askSaveFileName(dir, m_csvFileName, tr("CSV files (*.csv)"));
    if (name.isEmpty()) return;
    m_csvFileName = name;
    series(); // the names of the series the record holds
    // Written aside and renamed: a failed write leaves an older file whole.
    QSaveFile file(name);
    // Each step runs only if the one before it succeeded. Without commit() the target is not
    // replaced, and the aside copy is discarded when file goes out of scope.
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    WriteSeriesCsv(file, m_record, m_seriesNames) && file.commit();
    // The number reported is that of rows: a line that gave values for three series counts as one
    // point.
    if (ok)
        showMessage(QMessageBox::Information,
                    tr("%1 points saved.").arg(m_record.rows()));
    else
        showMessage(QMessageBox::Critical,
                    tr("Failed to save the data: ") + file.errorString());
}
