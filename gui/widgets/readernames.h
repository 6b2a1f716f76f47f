#pragma once
// Names for screen readers, given from what a sighted user reads.
//
// A control with no accessible name of its own is named by the label that
// stands for it (a QLabel buddy or a form row's label), without the
// mnemonic '&' and the trailing ':'; an editable combo box's line edit
// gets the combo's name. A split pane is named by its panes, a splitter
// handle by the panes it divides. Names set by hand always win.
//
// InstallReaderNames() names every top-level window each time it is shown,
// so windows, dialogs and controls added later are covered without a call
// of their own.
#include <QString>

class QWidget;

// The label's text as a name: "&Port:" -> "Port".
QString ReaderNameFromLabel(const QString& labelText);

// Names the unnamed controls of a window and its children.
void NameForReaders(QWidget* window);

// Once per application: name each top-level window when it is shown.
void InstallReaderNames();
