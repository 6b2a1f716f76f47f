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
// The widget's own context menu (customContextMenuRequested) opens from the
// keyboard too: the Menu key, and Shift+F10, which Qt leaves alone; it opens
// at the widget's top left corner. The widget takes the focus by Tab.
void MenuFromKeyboard(QWidget* widget);
