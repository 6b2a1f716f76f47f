/*
 * Fills in accessible names from the text around a control. An application-wide event filter calls
 * NameForReaders() when a window is shown; that goes through buddies, form rows, combo boxes and
 * splitters in turn, since later passes use names given by earlier ones. Names are set through
 * give(), which records them in a property so that the next show can tell them from names the
 * program set.
 */
#include "gui/widgets/readernames.h"

#include "gui/widgets/comboboxaccessible.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QTextDocumentFragment>

namespace {
// Only names that came from here are renewed; a name set by the program stays.
const char* const kGivenName = "quillonReaderName";

// If a label changes from Port to Host, the recorded Port still matches and may be replaced; once
// the program sets another name the two differ and it stays.
bool mayName(QWidget* w) {
    return w->accessibleName().isEmpty() || w->property(kGivenName).toString() == w->accessibleName();
}

void give(QWidget* w, const QString& name) {
    // An empty text never wipes a name given earlier.
    if (!w || name.isEmpty() || !mayName(w)) return;
    if (w->accessibleName() != name) w->setAccessibleName(name);
    w->setProperty(kGivenName, name);
}

QString nameOf(QWidget* w) {
    if (!w) return {};
    if (!w->accessibleName().isEmpty()) return w->accessibleName();
    if (auto* label = qobject_cast<QLabel*>(w)) return ReaderNameFromLabel(label->text());
    return {};
}

void nameByLabel(QWidget* control, QLabel* label) {
    if (!control || !label) return;
    give(control, ReaderNameFromLabel(label->text()));
}

// The named panes of a splitter, those of a splitter inside it included.
QStringList paneNames(QSplitter* splitter) {
    // Nested splitters are flattened: A beside a splitter of B and C gives A, B, C. A nested
    // splitter named by the program counts as one pane, and any other pane without a name makes
    // this splitter's list empty.
    QStringList panes;
    for (int i = 0; i < splitter->count(); ++i) {
        QWidget* pane = splitter->widget(i);
        if (auto* inner = qobject_cast<QSplitter*>(pane); inner && mayName(inner))
            panes << paneNames(inner);
        else if (const QString n = nameOf(pane); !n.isEmpty())
            panes << n;
        else
            return {};
    }
    return panes;
}

void nameSplitter(QSplitter* splitter) {
    const QStringList panes = paneNames(splitter);
    // Three panes read as "A, B and C". The two-argument arg() fills both places in one pass, so a
    // %2 inside a pane name is left alone.
    if (panes.size() > 1)
        give(splitter, QApplication::translate("ReaderNames", "%1 and %2")
                           .arg(panes.mid(0, panes.size() - 1).join(QStringLiteral(", ")), panes.last()));
    // Handle i sits before widget i.
    for (int i = 1; i < splitter->count(); ++i) {
        const QString before = nameOf(splitter->widget(i - 1));
        const QString after = nameOf(splitter->widget(i));
        if (before.isEmpty() || after.isEmpty()) continue;
        // Beside a split of its own, a divider is told by the single pane.
        const bool beforeSplit = qobject_cast<QSplitter*>(splitter->widget(i - 1));
        // For A beside a splitter named "B and C" the handle becomes "Divider of A"; between plain
        // panes A and B it is "Divider between A and B".
        const bool afterSplit = qobject_cast<QSplitter*>(splitter->widget(i));
        give(splitter->handle(i),
             beforeSplit != afterSplit
                 ? QApplication::translate("ReaderNames", "Divider of %1").arg(beforeSplit ? after : before)
                 : QApplication::translate("ReaderNames", "Divider between %1 and %2").arg(before, after));
    }
}

class ReaderNamer : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow()) NameForReaders(w);
        }
        // False lets the window still get its show event, after the names are in place.
        return false;
    }
};
} // namespace

// "Save && &close :" becomes "Save & close". Rich text is reduced to plain text first, so tags do
// not end up in the name.
QString ReaderNameFromLabel(const QString& labelText) {
    QString t = Qt::mightBeRichText(labelText) ? QTextDocumentFragment::fromHtml(labelText).toPlainText()
                                               : labelText;
    // "&&" is a shown '&'; a single '&' marks the mnemonic.
    QString plain;
    plain.reserve(t.size());
    for (int i = 0; i < t.size(); ++i) {
        if (t[i] == QLatin1Char('&')) {
            if (i + 1 < t.size() && t[i + 1] == QLatin1Char('&')) {
                plain += QLatin1Char('&');
                ++i;
            }
            // Drops only the marker; the letter after it is added on the next pass.
            continue;
        }
        plain += t[i];
    }
    plain = plain.simplified();
    // Repeats for text such as "Port : :"; a label of colons alone ends empty and names nothing.
    while (plain.endsWith(QLatin1Char(':')))
        plain = plain.chopped(1).trimmed();
    return plain;
}

void NameForReaders(QWidget* window) {
    if (!window) return;
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    for (QLabel* label : labels)
        nameByLabel(label->buddy(), label);
    // Runs after the buddies, so where both name a control the row's label wins.
    for (QFormLayout* form : window->findChildren<QFormLayout*>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem* labelItem = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem* fieldItem = form->itemAt(row, QFormLayout::FieldRole);
            if (!labelItem || !fieldItem) continue;
            // A field that is a layout has a null widget(), which nameByLabel() passes over.
            nameByLabel(fieldItem->widget(), qobject_cast<QLabel*>(labelItem->widget()));
        }
    }
    for (QComboBox* combo : window->findChildren<QComboBox*>()) {
        // lineEdit() is null unless the combo is editable. The combo's own name may come from the
        // two passes above.
        if (combo->lineEdit()) give(combo->lineEdit(), combo->accessibleName());
    }
    // Inner splitters first: an outer one is named by their names.
    QList<QSplitter*> splitters = window->findChildren<QSplitter*>();
    if (auto* self = qobject_cast<QSplitter*>(window)) splitters << self;
    for (auto it = splitters.crbegin(); it != splitters.crend(); ++it)
        nameSplitter(*it);
}

void InstallReaderNames() {
    static ReaderNamer* namer = nullptr;
    // A call before the application object exists does nothing and can be repeated later.
    if (namer || !qApp) return;
    InstallComboBoxAccessible();
    namer = new ReaderNamer(qApp);
    qApp->installEventFilter(namer);
}
