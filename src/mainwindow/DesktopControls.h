#pragma once
#include <QLabel>
#include <QMenuBar>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QLineEdit>
#include <QStackedWidget>
#include <QUdpSocket>

// The plain control kinds of the main window: thin layers over Qt's standard
// widgets that carry the names and events the window's handlers use.

// What both push button kinds share: a caption shown as written (an "&" is
// drawn as itself, not taken as a keyboard mnemonic) and no default-button
// behaviour.
class CaptionButton : public QPushButton {
    Q_OBJECT
public:
    explicit CaptionButton(QWidget* parent = nullptr);
    QString Caption() const;
    void setCaption(const QString& caption);
};

// A push button; a click raises Pressed.
class DesktopBevelButton : public CaptionButton {
    Q_OBJECT
public:
    explicit DesktopBevelButton(QWidget* parent = nullptr);
signals:
    void Pressed();
};

// The older push button kind (two buttons of the settings pages); a click
// raises Action instead of Pressed.
class BevelButton : public CaptionButton {
    Q_OBJECT
public:
    explicit BevelButton(QWidget* parent = nullptr);
signals:
    void Action();
};

// Static text, also used as a link. Text is plain (an "&" is shown as it is).
// A press raises MouseDown with the position; entering and leaving raise
// MouseEnter and MouseExit.
class DesktopLabel : public QLabel {
    Q_OBJECT
public:
    explicit DesktopLabel(QWidget* parent = nullptr);
    QString Text() const { return text(); }
    void setTextValue(const QString& t) { setText(t); }
signals:
    bool MouseDown(int x, int y);
    void MouseEnter();
    void MouseExit();
protected:
    void mousePressEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
};

// A single-line text field.
class DesktopTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit DesktopTextField(QWidget* parent = nullptr);
};

// A multi-line text area (read-only consoles on this window).
class DesktopTextArea : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit DesktopTextArea(QWidget* parent = nullptr);
    QString Text() const { return toPlainText(); }
    void setText(const QString& t) { setPlainText(t); }
};

class Anchors;
class QScrollArea;

// A panel with numbered pages of which one is shown. Each page keeps the size
// the panel had when its pages were made as its smallest size: in a panel
// made smaller than that (a window on a small screen) the page keeps its
// layout and scrolls, and a control that takes the keyboard focus is
// scrolled into view. In a panel as large or larger there is nothing to
// scroll and the page fills it.
// A page may have a row of controls kept in view (a save button with its
// notice): while the page scrolls, they stand in a bar below its scrolling
// view, at its right end; while it does not, at their places on the page.
class DesktopPagePanel : public QStackedWidget {
    Q_OBJECT
public:
    explicit DesktopPagePanel(QWidget* parent = nullptr);
    // Makes the panel hold `count` empty pages of the panel's size.
    void setPanelCount(int count);
    int PanelCount() const { return count(); }
    int SelectedPanelIndex() const { return currentIndex(); }
    void setSelectedPanelIndex(int index) { setCurrentIndex(index); }
    // The page's own widget (the parent of the page's controls).
    QWidget* page(int index) const;
    // The scrolling view that shows the page.
    QScrollArea* pageView(int index) const;
    // Keeps `row`, controls of page `index` from left to right, in view as
    // told above. `anchors` places them when they go back to the page, as
    // their locks say for the page's size then.
    void keepInView(int index, const QList<QWidget*>& row, Anchors* anchors);
    // The bar below page `index` that holds its kept row while the page
    // scrolls (hidden otherwise); null for a page without one.
    QWidget* rowBar(int index) const;
    // The page whose controls `parent` holds (the page or its bar), or -1.
    int pageHolding(const QWidget* parent) const;
};

// The UDP socket of the log channels. Connect() binds it to `Port` on
// 127.0.0.1 only, so nothing from another machine reaches the window.
// Each arriving datagram raises DataAvailable.
class UDPSocket : public QUdpSocket {
    Q_OBJECT
public:
    explicit UDPSocket(QObject* parent = nullptr);
    qint64 Port = 0;
    int RouterHops = 32;
    bool SendToSelf = false;

    bool IsConnected() const { return state() == QAbstractSocket::BoundState; }
    // Binds to 127.0.0.1:Port; false (and nothing bound) when the port is taken.
    bool Connect();
    void Close() { close(); }
    // The next received datagram; an empty one when none is waiting.
    QNetworkDatagram Read();
signals:
    void DataAvailable();
};

// The child contract of a control placed on the window from a class made for
// that one placement: a weak link to its window and an index in a control
// set. The window sets both when it registers the control.
template <class Base>
class PaneChild : public Base {
public:
    using Base::Base;
    qint64 Index = 0;
    void _SetWindow(QObject* window) { ownerWindow = window; }
    // Null when never set or when the window no longer exists.
    QWidget* Window() const
    {
        auto* w = qobject_cast<QWidget*>(ownerWindow.data());
        return (w && w->isWindow()) ? w : nullptr;
    }
    qint64 _Index() const { return Index; }
    void _SetIndex(qint64 index) { Index = index; }

private:
    QPointer<QObject> ownerWindow;
};

// The main window's menu bar: one menu "&Edit" with Cut, Copy and Paste
// (Ctrl+X, Ctrl+C, Ctrl+V), acting on the control that has the keyboard
// focus, web pages included.
class MenuBar1Class : public QMenuBar {
    Q_OBJECT
public:
    explicit MenuBar1Class(QWidget* parent = nullptr);
    void Untitled0();
    // Cut (0), copy (1) or paste (2) on the focused control.
    static void editCommand(int command);
};

// The shared menu bar, made on the first call. A window that takes it as its
// menu bar owns it; once that window is gone the next call makes a new one.
MenuBar1Class* MenuBar1();
