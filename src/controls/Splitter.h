#pragma once
// Splitter: a thin bar the user drags to share space between the controls on
// its two sides. A bar less high than wide is horizontal (moves up and down),
// otherwise vertical. Neighbours registered before the bar (above / left) and
// after it (below / right) follow each move: resized ones keep their far
// edge, those added with AddControlNoResize are shifted and keep their size.
//
// Usage:
//     auto* bar = new Splitter(page);
//     bar->setGeometry(192, 547, 988, 14);
//     bar->MinBeforeArea = 30; bar->MinAfterArea = 20;
//     connect(bar, &Splitter::Opening, owner, [=] {
//         bar->AddControl(list, true);
//         bar->AddControl(console, false);
//     });
//     bar->open();   // or let the first show do it
//
// Positions (the bar's Top or Left) are measured in the coordinates of the
// window that holds the bar, and the limits against that window's extent:
// MinBeforeArea <= position <= extent - MinAfterArea. A move outside, or one
// that would give a resized neighbour a negative size, is refused whole.
// Released within DockBeforeSize of the start (or DockAfterSize of the end)
// the bar docks at that limit; a double press can dock it too.
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QPainter;

class Splitter : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int MinBeforeArea MEMBER MinBeforeArea)
    Q_PROPERTY(int MinAfterArea MEMBER MinAfterArea)
    Q_PROPERTY(int DockBeforeSize MEMBER DockBeforeSize)
    Q_PROPERTY(int DockAfterSize MEMBER DockAfterSize)
    Q_PROPERTY(bool DockBefore MEMBER DockBefore)
    Q_PROPERTY(bool DockAfter MEMBER DockAfter)
    Q_PROPERTY(int DoubleClickAction MEMBER DoubleClickAction)
    Q_PROPERTY(int HandleType MEMBER HandleType)
    Q_PROPERTY(QColor HandleColor MEMBER HandleColor)
    Q_PROPERTY(bool HasBackColor MEMBER HasBackColor)
    Q_PROPERTY(QColor BackColor READ BackColor WRITE setBackColor)

public:
    enum SplitterIs { DockedBefore = 0, DockedAfter = 1, NotDocked = 2 };
    enum handleTypes { Dots = 0, Lines = 1 };

    explicit Splitter(QWidget* parent = nullptr);
    ~Splitter() override;

    int MinBeforeArea = 0;
    int MinAfterArea = 0;
    int DockBeforeSize = 40;
    int DockAfterSize = 40;
    // false forbids docking on that side (release, double press and Dock()).
    bool DockBefore = true;
    bool DockAfter = true;
    // Double press on an undocked bar: 0 nothing, 1 dock before, 2 dock after.
    int DoubleClickAction = 0;
    int HandleType = Dots;
    QColor HandleColor{0xB0, 0xB0, 0xB0};
    bool HasBackColor = false;

    QColor BackColor() const { return m_backColor; }
    void setBackColor(const QColor& c) { m_backColor = c; update(); }
    bool IsDocked() const { return m_isDocked; }
    SplitterIs IsDockedPosition() const { return m_dockedPosition; }
    bool isHorizontal() const { return m_horizontal; }

    // The bar's opening: decides the axis from the current size, sets the
    // split cursor, marks the bar undocked and raises Opening(). Runs once;
    // the first show runs it if the owner has not.
    void open();
    bool isOpen() const { return m_opened; }

    // Registers a neighbour; a widget registered twice follows twice as far.
    void AddControl(QWidget* ctrl, bool before);
    void AddControlNoResize(QWidget* ctrl, bool before);

    // Moves an undocked bar to the limit of that side and marks it docked.
    virtual void Dock(bool before);
    // Moves the bar by the delta along its axis when the new position is
    // allowed, then has the neighbours follow in one repaint. A zero delta
    // stands for the pointer's motion since the last recorded position.
    virtual void MoveSplitter(int dx, int dy);

    // The bar's Left and Top in its window's coordinates.
    QPoint windowPosition() const;

    // Where the pointer is, in screen coordinates. Tests replace it.
    void setPointerSource(std::function<QPoint()> source);

signals:
    void Opening();
    void Paint(QPainter& g);
    void MouseDrag(int x, int y);
    void MouseUp(int x, int y);
    void DoubleClick(int x, int y);
    void SplitterMoved(int left, int top);
    void Docked(bool before);
    void Undocked(bool before);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    QPoint pointer() const;
    // Takes the pointer's position as the start of a drag.
    void startDrag();
    bool neighboursAllow(qint64 delta) const;

    std::vector<QPointer<QWidget>> m_before, m_after, m_beforeNoResize, m_afterNoResize;
    bool m_horizontal = false;
    bool m_opened = false;
    int m_lastX = 0;
    int m_lastY = 0;
    QColor m_backColor{0xC0, 0xC0, 0xC0};
    bool m_isDocked = false;
    SplitterIs m_dockedPosition = DockedBefore;
    bool m_dragging = false;
    std::function<QPoint()> m_pointer;
};
