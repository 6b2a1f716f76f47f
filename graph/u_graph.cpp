/*
 * Runs the graph window: text lines come in through FeedLine, and the series in ListBox1 say which
 * column to read, how to read it and in what colour to draw it. The item texts are the master
 * copy; series() parses them into m_series and does so again after the list's model reports a
 * change. The input fields build a new item on Add and show the parts of a selected one, with
 * m_selecting keeping the two directions apart. SaveState stores the list and window bounds per
 * instance, and loadState reads them back during construction.
 */
#include "graph/u_graph.h"

#include "graph/ZEM_linechart.h"
#include "graph/colorbox.h"
#include "platform/codepage.h"
#include "settings/settingsstore.h"
#include "settings/windowgeometry.h"
#include "widgets/ZEM_edit.h"
#include "widgets/ZEM_gradient.h"
#include "widgets/ZEM_grbutton.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// A series item names any 32-bit column, and every column below it becomes a
// chart line of 500 points; columns this far out never occur in a line of
// the 130 characters the line assembly allows.
constexpr int kMaxColumn = 255;
} // namespace

Tf_graph::Tf_graph(QWidget* mainWindow, SettingsStore& store, int instanceNumber)
    : QWidget(mainWindow, Qt::Window), m_store(store), m_instance(instanceNumber),
      m_format(GraphNumberFormat::FromLocale()) {
    setWindowTitle(QStringLiteral("Graph"));
    setGeometry(457, 247, 571, 334);

    ZEM_linechart1 = new TZEM_linechart(this);
    ZEM_linechart1->SetHistoryCount(500);
    ZEM_linechart1->SetLines(1);
    ZEM_linechart1->SetGrid(true);
    ZEM_linechart1->SetGridColor(clAppWorkspace);
    ZEM_linechart1->SetGridCountH(14);
    ZEM_linechart1->SetGridCountV(6);
    ZEM_linechart1->SetZoomAuto(true);
    ZEM_linechart1->SetZoomMin(0);
    ZEM_linechart1->SetZoomMax(0);
    ZEM_linechart1->SetShowValue(true);
    ZEM_linechart1->SetShowMinMax(true);
    ZEM_linechart1->SetZoomMargin(10);
    ZEM_linechart1->SetGradient(false);
    ZEM_linechart1->SetGradientStart(clWindow);
    ZEM_linechart1->SetGradientEnd(clInfoBk);
    ZEM_linechart1->SetGradientStyle(TGradientStyle::gsVertical);
    ZEM_linechart1->SetColor(clWindow);
    ZEM_linechart1->setMinimumSize(40, 40);

    // The panel sits in a layout of its own so it counts as aligned and is
    // not dragged about by the mouse.
    auto* side = new QWidget(this);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    ZEM_gradient1 = new TZEM_gradient(side);
    ZEM_gradient1->SetColorStart(clBtnFace);
    ZEM_gradient1->SetColorEnd(clWindow);
    ZEM_gradient1->SetGradientStyle(TGradientStyle::gsHorizontal);
    sideLayout->addWidget(ZEM_gradient1);
    side->setMinimumWidth(100);

    Label1 = new QLabel(QStringLiteral("Column Index:"), ZEM_gradient1);
    ZEM_edit1 = new TZEM_edit(ZEM_gradient1);
    ZEM_edit1->SetEditMode(mTextEdit);
    ZEM_edit1->setAlignment(Qt::AlignRight);
    ZEM_edit1->setText(QStringLiteral("0"));
    Label2 = new QLabel(QStringLiteral("Value Type:"), ZEM_gradient1);
    // The chosen text is handed to MakeSeriesItem as it stands, and ListBox1Click looks the same
    // words up again, so a renamed entry has to change there too.
    ComboBox1 = new QComboBox(ZEM_gradient1);
    ComboBox1->addItems(
        {QStringLiteral("Decimal"), QStringLiteral("Hex"), QStringLiteral("Float")});
    Label3 = new QLabel(QStringLiteral("Line Color:"), ZEM_gradient1);
    ColorBox1 = new TColorBox(ZEM_gradient1);
    ZEM_grbutton6 = new TZEM_grbutton(ZEM_gradient1);
    ZEM_grbutton6->SetCaption(QStringLiteral("Add"));
    ListBox1 = new QListWidget(ZEM_gradient1);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ZEM_grbutton7 = new TZEM_grbutton(ZEM_gradient1);
    ZEM_grbutton7->SetCaption(QStringLiteral("Remove"));

    auto* panel = new QVBoxLayout(ZEM_gradient1);
    panel->setContentsMargins(6, 6, 6, 6);
    panel->setSpacing(3);
    for (QWidget* w : std::initializer_list<QWidget*>{Label1, ZEM_edit1, Label2, ComboBox1, Label3,
                                                      ColorBox1, ZEM_grbutton6})
        panel->addWidget(w);
    panel->addWidget(ListBox1, 1);
    panel->addWidget(ZEM_grbutton7);

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setHandleWidth(5);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(ZEM_linechart1);
    Splitter1->addWidget(side);
    // A wider window widens the chart; the panel keeps its width until the
    // splitter is dragged.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    // width() is 571 here, so the chart gets 416; with the handle of 5 and the panel of 150 that
    // fills the window exactly.
    Splitter1->setSizes({width() - 155, 150});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Splitter1);

    PopupMenu_Graph = new QMenu(this);
    MenuItem5 = PopupMenu_Graph->addAction(QStringLiteral("Clear"));
    MenuItem_Pause = PopupMenu_Graph->addAction(QStringLiteral("Pause"));
    MenuItem_Pause->setCheckable(true);
    MenuItem7 = PopupMenu_Graph->addAction(QStringLiteral("Screenshot"));
    MenuItem8 = PopupMenu_Graph->addAction(QStringLiteral("Save As.."));
    MenuItem9 = PopupMenu_Graph->addAction(QStringLiteral("Cancel"));
    connect(MenuItem5, &QAction::triggered, this, [this] { MenuItem5Click(); });
    connect(MenuItem7, &QAction::triggered, this, [this] { MenuItem7Click(); });
    connect(MenuItem8, &QAction::triggered, this, [this] { MenuItem8Click(); });
    ZEM_linechart1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ZEM_linechart1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu_Graph->popup(ZEM_linechart1->mapToGlobal(pos));
    });

    ZEM_grbutton6->OnClick = [this](QObject*) { ZEM_grbutton6Click(); };
    ZEM_grbutton7->OnClick = [this](QObject*) { ZEM_grbutton7Click(); };
    // Selection changes made by Add and Remove are skipped by the flag; otherwise they would
    // overwrite what the user has entered in the fields above the list.
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] {
        if (!m_selecting) ListBox1Click();
    });
    QAbstractItemModel* model = ListBox1->model();
    // Marks the parsed series out of date without parsing anything; the work waits for the next
    // series() call. Listening to the model covers loadState, Add and Remove alike, so they need
    // no call of their own.
    const auto stale = [this] { m_seriesValid = false; };
    connect(model, &QAbstractItemModel::rowsInserted, this, stale);
    connect(model, &QAbstractItemModel::rowsRemoved, this, stale);
    connect(model, &QAbstractItemModel::dataChanged, this, stale);
    connect(model, &QAbstractItemModel::modelReset, this, stale);
    connect(model, &QAbstractItemModel::layoutChanged, this, stale);

    // FeedLine starts the timer only while it is idle, so a steady flow cannot keep pushing it
    // back: the title shows the newest line at most ten times a second.
    m_captionTimer.setSingleShot(true);
    // A title change is a round trip to the window system: a few a second.
    m_captionTimer.setInterval(100);
    connect(&m_captionTimer, &QTimer::timeout, this,
            [this] { setWindowTitle(QStringLiteral("Graph: ") + FromAnsi(m_caption)); });

    ShowMessage = [this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon,
                        icon == QMessageBox::Critical ? QStringLiteral("Error")
                                                      : QStringLiteral("Information"),
                        text, QMessageBox::Ok, this);
        box.exec();
    };
    // Starts at the last file name, or at dir while there is none. The dialog does not ask when an
    // existing file is chosen, so saving replaces it.
    AskSaveFileName = [this](const QString& dir, const QString& lastFile, const QString& filter) {
        return QFileDialog::getSaveFileName(this, QString(), lastFile.isEmpty() ? dir : lastFile,
                                            filter, nullptr, QFileDialog::DontConfirmOverwrite);
    };

    // The list has to be filled first, since MenuItem5Click sizes the chart by its item count;
    // that call also replaces the chart's preview values with zeros.
    loadState();
    MenuItem5Click();
}

Tf_graph::~Tf_graph() {
    // The children go after this destructor; the list's signals while it is
    // emptied must not reach the half-destroyed window.
    ListBox1->model()->disconnect(this);
    ListBox1->disconnect(this);
}

QString Tf_graph::section() const {
    return QStringLiteral("f_settings_") + QString::number(m_instance);
}

// Clearing first makes this a replacement, not an addition. A count of 3 reads li0, li1 and li2,
// with an empty text as the default for a missing key.
void Tf_graph::loadState() {
    const SettingsSnapshot ini = m_store.load();
    const QString sec = section();
    RestoreWindowBounds(*this, ini, sec);
    ListBox1->clear();
    const int count = ini.readInteger(sec, QStringLiteral("count"), 0, 0, 1000000);
    for (int i = 0; i < count; ++i)
        ListBox1->addItem(ini.readString(sec, QStringLiteral("li") + QString::number(i), {}));
}

bool Tf_graph::SaveState() {
    QList<QPair<QString, QString>> keys = WindowBoundsKeys(*this);
    keys << qMakePair(QStringLiteral("count"), QString::number(ListBox1->count()));
    for (int i = 0; i < ListBox1->count(); ++i)
        keys << qMakePair(QStringLiteral("li") + QString::number(i), ListBox1->item(i)->text());
    return m_store.write(section(), keys);
}

// The reference points at the cached vector, whose content changes at the next rebuild, so use it
// at once. Items that do not parse are left out here yet stay in the list, so positions in the two
// need not agree.
const std::vector<GraphSeries>& Tf_graph::series() {
    if (!m_seriesValid) {
        m_series.clear();
        for (int i = 0; i < ListBox1->count(); ++i) {
            GraphSeries s;
            if (parseListItem(ToAnsi(ListBox1->item(i)->text()), s)) m_series.push_back(s);
        }
        m_seriesValid = true;
    }
    return m_series;
}

void Tf_graph::FeedLine(const QByteArray& rawLine) {
    // A hidden window takes nothing in, so lines that arrive meanwhile are missing from the curves
    // afterwards.
    if (!isVisible()) return;
    ZEM_linechart1->SetColor(MenuItem_Pause->isChecked() ? clBtnFace : clWindow);
    m_caption = rawLine;
    if (!m_captionTimer.isActive()) m_captionTimer.start();
    for (const GraphSeries& s : series()) {
        if (s.column > kMaxColumn) continue;
        // The chart must have the line before its colour or value is set. Column 7 with 2 lines
        // present calls SetLines(8), as columns count from 0. The chart does not shrink here when
        // a series goes.
        if (s.column >= ZEM_linechart1->Lines()) ZEM_linechart1->SetLines(s.column + 1);
        ZEM_linechart1->SetLineColor(s.column, s.color);
        double v = 0;
        // A failed read adds no point. Two series on one column both feed the same chart line, and
        // the colour set last stays.
        if (ExtractValue(rawLine, s.column, s.type, m_format, v))
            ZEM_linechart1->AddValue(s.column, v);
    }
}

void Tf_graph::ClearGraph() {
    MenuItem5Click();
}

// Sizes the chart by the number of items, not by the highest column. With one item on column 3 it
// calls SetLines(1), and the next FeedLine raises that to 4.
void Tf_graph::MenuItem5Click() {
    ZEM_linechart1->FillAll(0);
    ZEM_linechart1->SetLines(ListBox1->count());
}

void Tf_graph::ZEM_grbutton6Click() {
    const QString item = FromAnsi(MakeSeriesItem(
        ZEM_edit1->AsInteger(), ToAnsi(ComboBox1->currentText()), ColorBox1->Selected()));
    const auto find = [this, &item] {
        for (int i = 0; i < ListBox1->count(); ++i)
            if (ListBox1->item(i)->text().compare(item, Qt::CaseInsensitive) == 0) return i;
        return -1;
    };
    int at = find();
    if (at < 0) {
        QStringList items;
        for (int i = 0; i < ListBox1->count(); ++i)
            items << ListBox1->item(i)->text();
        items << item;
        std::stable_sort(items.begin(), items.end(), [](const QString& a, const QString& b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        // The list is refilled in sorted order, ignoring case as the search does. clear() drops
        // the selection and the refill moves rows, so the flag blocks ListBox1Click and the row is
        // looked up afresh.
        m_selecting = true;
        ListBox1->clear();
        ListBox1->addItems(items);
        m_selecting = false;
        at = find();
    }
    m_selecting = true;
    ListBox1->setCurrentRow(at);
    m_selecting = false;
    ListBox1->scrollToItem(ListBox1->item(at));
}

void Tf_graph::ZEM_grbutton7Click() {
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    m_selecting = true;
    // takeItem hands over ownership, hence the delete. The row is asked for at each step because
    // removals shift the rows; the selection may jump to a neighbour, which the flag hides from
    // ListBox1Click.
    for (QListWidgetItem* item : selected)
        delete ListBox1->takeItem(ListBox1->row(item));
    m_selecting = false;
}

void Tf_graph::ListBox1Click() {
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    GraphSeries s;
    // An emptied selection or an item that does not parse leaves the input fields untouched.
    if (selected.isEmpty() || !parseListItem(ToAnsi(selected.first()->text()), s)) return;
    ZEM_edit1->SetAsInteger(s.column);
    ComboBox1->setCurrentIndex(ComboBox1->findText(s.type == gvFloat ? QStringLiteral("Float")
                                                   : s.type == gvHex ? QStringLiteral("Hex")
                                                                     : QStringLiteral("Decimal")));
    ColorBox1->SetSelected(s.color);
}

void Tf_graph::MenuItem7Click() {
    QImage picture;
    ZEM_linechart1->CopyToBitmap(&picture);
    QApplication::clipboard()->setImage(picture);
}

void Tf_graph::MenuItem8Click() {
    const QString dir = QFileInfo(m_store.path()).absolutePath();
    const QString name =
        AskSaveFileName(dir, m_saveFileName, QStringLiteral("Bitmap files (*.bmp)"));
    if (name.isEmpty()) return;
    // The name is remembered before the save is tried, so the next dialog starts from it even
    // after a failure. The format is BMP whatever ending the name has, and a chart that was never
    // painted counts as a failure.
    m_saveFileName = name;
    QImage picture;
    ZEM_linechart1->CopyToBitmap(&picture);
    if (!picture.isNull() && picture.save(name, "BMP"))
        ShowMessage(QMessageBox::Information, QStringLiteral("Image saved succesfully."));
    else
        ShowMessage(QMessageBox::Critical, QStringLiteral("Failed to save image."));
}
