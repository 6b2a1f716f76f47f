#pragma once
// What a screen reader sees of a painted check box: a check box with its
// caption as name, a checked state, and a toggle action.
class PaintedCheckBox;

// Registers the accessible interface once; called by each new box.
void InstallPaintedCheckBoxAccessible();

// Tells readers that the box's checked state changed.
void NotifyPaintedCheckBoxChecked(PaintedCheckBox* box);
