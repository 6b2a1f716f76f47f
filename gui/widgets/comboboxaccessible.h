#pragma once
// A combo box as screen readers see it, named by its accessible name.
//
// On Linux Qt's own interface names a combo box by its current value (three
// settings boxes all read "None") and leaves the label to a relation that
// not every reader follows. This one answers the name set on the box (by
// hand or from its label) and keeps the value as the value; with no name set
// it falls back to the value, as Qt does.

// Registers the interface once for every QComboBox of the application.
void InstallComboBoxAccessible();
