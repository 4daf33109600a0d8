#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

// Keeps the locked edges of controls when their parent is resized. Each
// control is added with its locks; when a parent's size changes by (dx, dy)
// since the helper last placed its children, a control locked left and
// right widens by dx, one locked right only moves by dx, one locked on
// neither or left only stays; the same vertically. Changes made in between
// (a dragged splitter) are kept, since only the difference is applied.
// A control given to another parent is left alone until it is placed again
// with placeAt.
class Anchors : public QObject {
    Q_OBJECT
public:
    enum Lock { Left = 1, Top = 2, Right = 4, Bottom = 8 };

    explicit Anchors(QObject* parent = nullptr);

    // `parent` must have its designed size when its first control is added.
    void add(QWidget* control, int locks);
    int locks(const QWidget* control) const;
    // Applies the parents' size changes now (also done on every resize).
    void apply();
    // The size the children of `parent` are placed for now.
    QSize placedSize(const QWidget* parent) const;
    // Places `control`, back with the parent it was added with, at `rect`,
    // its place there when that parent's children were placed for `size`:
    // moved as its locks say for the size they are placed for now.
    void placeAt(QWidget* control, const QRect& rect, const QSize& size);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    static QRect moved(QRect r, int locks, int dx, int dy);
    struct Entry {
        QPointer<QWidget> control;
        int locks = 0;
    };
    struct Parent {
        QPointer<QWidget> widget;
        QSize placed; // the size the children were last placed for
        QList<Entry> children;
    };
    QList<Parent> m_parents;
};
