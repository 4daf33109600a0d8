#pragma once
#include <QApplication>
#include <QTest>

#include "common/Bound.h"
#include "common/QtPrinters.h"
#include "mainwindow/winMain.h"

// A freshly built main window (no opening: no engine, no sockets).
inline std::unique_ptr<winMainWindow> buildWindow()
{
    return std::make_unique<winMainWindow>(nullptr);
}

// The text a user sees on a control: caption, label text, switch label or
// field text.
inline QString shownText(QObject* o)
{
    if (auto* b = qobject_cast<DesktopBevelButton*>(o)) return b->Caption();
    if (auto* b = qobject_cast<BevelButton*>(o)) return b->Caption();
    if (auto* l = qobject_cast<QLabel*>(o)) return l->text();
    if (auto* s = qobject_cast<SwitchButton*>(o)) return s->LabelText();
    if (auto* f = qobject_cast<QLineEdit*>(o)) return f->text();
    if (auto* a = qobject_cast<QPlainTextEdit*>(o)) return a->toPlainText();
    if (auto* s = qobject_cast<JSONListboxSearch*>(o)) return s->Placeholder;
    return QString();
}

