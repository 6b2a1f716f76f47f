#pragma once
// Keys every window shares: Escape closes a window as it closes a dialog,
// and Tab follows the order the controls are read in.
#include <QWidget>
#include <functional>
#include <initializer_list>

// Escape anywhere in `window` (an open list or menu takes it first) runs
// `close`, by default the window's own close().
void CloseOnEscape(QWidget* window, std::function<void()> close = {});
// Tab goes from each widget to the next in the list.
void SetTabOrder(std::initializer_list<QWidget*> widgets);
