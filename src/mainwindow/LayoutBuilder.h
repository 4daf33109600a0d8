#pragma once
#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

#include "mainwindow/winMain.h"

// Builds the main window's controls the way its layout describes them:
// positions in window coordinates (also for controls on a page of
// containerMain), anchors, keyboard order, captions, colours and the
// class defaults of each control kind. One control at a time: make it,
// register it, colour it, apply its values; the caller then connects its
// handlers.
namespace layout {

constexpr int L = 1, T = 2, R = 4, B = 8; // anchors (Anchors::Lock)
constexpr int OnWindow = -1;

// Where a control goes and its common values.
struct Place {
    int page;     // 0..6, or OnWindow
    QRect rect;   // window coordinates
    int locks;
    int tab;      // TabIndex within its page
    bool visible = true;
    bool enabled = true;
};

// "System" (the platform's interface font), "SmallSystem" (its small
// interface font), "" (the toolkit's default font) or a font family; a size
// of 0 keeps the font's default size, any other size is in pixels (one
// device-independent unit each).
QFont designFont(const QString& name, int size = 0, bool bold = false, bool underline = false);
// The text colour of a control (active and inactive; disabled stays grey).
void setTextColor(QWidget* w, const QColor& c);
void setBaseColor(QWidget* w, const QColor& c);
// Limits what the user types into a field to `max` characters; text set by
// code is kept whole, and a longer text may still be shortened by the user.
void limitTyping(QLineEdit* field, int max);

inline const QColor LinkColor{0x00, 0x4F, 0xA4};

class Builder {
public:
    explicit Builder(winMainWindow& w) : m_w(w) {}

    // Makes the control (a window-owned object for page -2), registers it
    // and places it.
    template <class T, class Made = T>
    Made* make(const char* name, const Place& p)
    {
        QWidget* parent = m_w.pageWidget(p.page);
        auto* c = new Made(parent);
        m_w._AddControl(QString::fromLatin1(name), c);
        place(c, p);
        return c;
    }
    template <class Made>
    Made* member(const char* name)
    {
        auto* c = new Made(&m_w);
        c->_SetWindow(&m_w);
        m_w._AddControl(QString::fromLatin1(name), c);
        return c;
    }

    DesktopBevelButton* button(const char* name, const Place& p, const QString& caption);
    BevelButton* oldButton(const char* name, const Place& p, const QString& caption);
    // A label; heading labels pass "System" 15.
    DesktopLabel* label(const char* name, const Place& p, const QString& text,
                        const QString& font = QStringLiteral("SmallSystem"), int size = 0,
                        bool bold = false, const QColor& color = Qt::black,
                        Qt::Alignment align = Qt::AlignLeft);
    // A link label ("Hilfe", "Anzeigen", ...): underlined, link colour.
    DesktopLabel* link(const char* name, const Place& p, const QString& text, Qt::Alignment align);
    // A bound text field with the class defaults (form "config").
    JSONTextField* field(const char* name, const Place& p, const QString& key, const QString& text);
    DesktopTextField* plainField(const char* name, const Place& p);
    DesktopTextArea* console(const char* name, const Place& p);
    // A bound switch with the class defaults (form "config", flat).
    JSONSwitchButton* toggle(const char* name, const Place& p, const QString& labelText,
                             const QString& key, bool value);
    JSONWidget* widget(const char* name, const Place& p, const QString& formTag, const QString& key,
                       const QString& hint, int renderer = 1);
    JSONListbox* list(const char* name, const Place& p);
    Splitter* splitter(const char* name, const Place& p);

    winMainWindow& window() { return m_w; }

private:
    void place(QWidget* c, const Place& p);
    winMainWindow& m_w;
};

} // namespace layout
