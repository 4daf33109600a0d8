#pragma once
#include <QWidget>

// The main window's single-instance accessor: returns the open main window,
// or creates, builds and opens a new one.
QWidget* winMain();
