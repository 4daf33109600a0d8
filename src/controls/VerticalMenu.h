#pragma once
// VerticalMenu: the navigation sidebar. One column of rows: section headings,
// entries (with icon and count badge) and spacers, each carrying a
// VerticalMenuRowTag. Rows are addressed by caption (the first row from the
// top whose caption matches, ignoring the case of A-Z); an operation on a
// caption no row has does nothing.
//
// Usage:
//     auto* menu = new VerticalMenu(window);
//     menu->open();                 // or let the first show do it; it clears the rows
//     menu->addMenu("AUSWAHL");
//     menu->addLink("Bestellungen", "img/Orders.png", false);
//     menu->addLink("Shop", "img/MultiShop.png", true);    // external entry
//     menu->selectLink("Bestellungen");                       // raises nothing
//     menu->setBadge("Bestellungen", 12);
//     connect(menu, &VerticalMenu::onListItemClicked, owner,
//             [](int row, const QString& caption, VerticalMenuRowTag* tag) { ... });
//
// A press on an enabled row of any type raises onListItemClicked; only an
// enabled "link" row also becomes the sidebar's selection (selectedRow,
// selectedName). A press on a disabled row raises nothing.
//
// Sizes of fonts are in the layout's pixel units (app/LayoutFont.h), the
// scale for which the fixed pixel geometry of the rows was laid out.
//
// Keyboard: the sidebar is a tab stop. Up and Down (Home, End) move the
// list's own row selection over the enabled entries, Return, Enter and
// Space act like a press on that row. Screen readers see a list whose items
// are the rows, with their captions, badge counts and states.
#include <QColor>
#include <QImage>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <vector>

#include "controls/VerticalMenuRowTag.h"

class TextMeasure;

class VerticalMenu : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor ColorBackground MEMBER ColorBackground)
    Q_PROPERTY(QColor ColorBackgroundSelected MEMBER ColorBackgroundSelected)
    Q_PROPERTY(QColor ColorMenu MEMBER ColorMenu)
    Q_PROPERTY(QColor ColorLink MEMBER ColorLink)
    Q_PROPERTY(QColor ColorLinkSelected MEMBER ColorLinkSelected)
    Q_PROPERTY(int FontSizeMenu MEMBER FontSizeMenu)
    Q_PROPERTY(int FontSizeLink MEMBER FontSizeLink)
    Q_PROPERTY(int IconX MEMBER IconX)
    Q_PROPERTY(int IconY MEMBER IconY)
    Q_PROPERTY(int selectedRow MEMBER selectedRow)
    Q_PROPERTY(QString selectedName MEMBER selectedName)
    Q_PROPERTY(int IconHeight MEMBER IconHeight)
    Q_PROPERTY(int IconWidth MEMBER IconWidth)
    Q_PROPERTY(int RowHeight MEMBER RowHeight)
    Q_PROPERTY(QColor BadgeColor MEMBER BadgeColor)
    Q_PROPERTY(QColor BadgeColorFont MEMBER BadgeColorFont)
    Q_PROPERTY(bool UnderlinedLinks MEMBER UnderlinedLinks)
    Q_PROPERTY(bool PaintBackground MEMBER PaintBackground)
    Q_PROPERTY(QColor ColorLinkDisabled MEMBER ColorLinkDisabled)
    Q_PROPERTY(QColor BadgeColorDisabled MEMBER BadgeColorDisabled)
    Q_PROPERTY(int hoverRow MEMBER hoverRow)
    Q_PROPERTY(QColor ColorBackgroundHover MEMBER ColorBackgroundHover)
    Q_PROPERTY(bool Hover MEMBER Hover)
    Q_PROPERTY(bool FingerPointer MEMBER FingerPointer)
    Q_PROPERTY(int LinkOffset MEMBER LinkOffset)
    Q_PROPERTY(int MenuOffset MEMBER MenuOffset)
    Q_PROPERTY(bool AutoWidth MEMBER AutoWidth)
    Q_PROPERTY(double longestString MEMBER longestString)

public:
    explicit VerticalMenu(QWidget* parent = nullptr);
    ~VerticalMenu() override;

    // Properties (set by the layout before the control opens).
    QColor ColorBackground{0xDC, 0xDD, 0xE5};
    QColor ColorBackgroundSelected{0xC8, 0xD2, 0xDC};
    QColor ColorMenu{0x6E, 0x6E, 0x6E};
    QColor ColorLink{0x00, 0x00, 0x00};
    QColor ColorLinkSelected{0x00, 0x00, 0x00};
    int FontSizeMenu = 10;
    int FontSizeLink = 12;
    int IconX = 14;
    int IconY = 3;
    int selectedRow = 0;
    QString selectedName;
    int IconHeight = 16;
    int IconWidth = 16;
    // An entry keeps its icon at most this many times IconWidth × IconHeight
    // (the pixels of the densest screen it is drawn on).
    static constexpr int MaxIconScale = 4;
    int RowHeight = 24; // applied when the control opens
    QColor BadgeColor{0xC4, 0xC4, 0xC4};
    QColor BadgeColorFont{0xF5, 0xF5, 0xF5};
    bool UnderlinedLinks = false;
    bool PaintBackground = true;
    QColor ColorLinkDisabled{0xA0, 0xA0, 0xA0};
    QColor BadgeColorDisabled{0xE0, 0xE0, 0xE0};
    int hoverRow = 0;
    QColor ColorBackgroundHover{0xD4, 0xD6, 0xDD};
    bool Hover = true;
    bool FingerPointer = false;
    int LinkOffset = 38;
    int MenuOffset = 12;
    bool AutoWidth = false;
    double longestString = 0;

    // The control's opening: removes all rows, takes RowHeight and raises
    // onOpen(). Runs once; the first show runs it if the owner has not.
    void open();
    bool isOpen() const { return m_opened; }

    // Building rows. addLink reads the icon from the program folder followed
    // by iconFile ("img/Orders.png"); addLinkAt and addLinkAfter take iconFile
    // as a complete path. An icon that cannot be read gives an entry without
    // an icon.
    void addMenu(const QString& caption);
    void addLink(const QString& caption, const QString& iconFile, bool external);
    void addSpace();
    // Inserts below row `index` (-1: at the top). Returns false, adding
    // nothing, when index + 1 lies outside 0..RowCount().
    bool addLinkAt(int index, const QString& caption, const QString& iconFile, bool external);
    void addLinkAfter(const QString& afterCaption, const QString& caption, const QString& iconFile,
                      bool external);

    // The badge picture: `text` trimmed in bold at `size` on `back`, as a
    // pill; null when the trimmed text is empty. `pixelRatio` renders it for
    // high-resolution screens (its logical size stays the same).
    QImage renderBadge(const QString& text, int size, const QColor& back, const QColor& font,
                       qreal pixelRatio = 1.0) const;

    int findRowByName(const QString& caption) const;
    // Stores value as the badge and repaints at once.
    void setBadge(const QString& caption, const QVariant& value);
    // Stores the colours; they show at the next repaint.
    void setBadgeColor(const QString& caption, const QColor& back, const QColor& font);
    // Removes the row; selectedRow and hoverRow keep naming the same rows
    // (shifted), or are cleared when their row is the one removed.
    void removeLink(const QString& caption);
    QString getAppResourcesPath() const;
    void enableLink(const QString& caption);
    void disableLink(const QString& caption);
    // Sets selectedName to caption as passed and selectedRow to its row;
    // raises nothing, repaints nothing.
    void selectLink(const QString& caption);
    // The stored badge value, or 0 when no row has the caption.
    QVariant getBadge(const QString& caption) const;
    // With AutoWidth: widens the control to the widest caption seen so far.
    void adjustWidth(const QString& caption);

    // The list of rows.
    int RowCount() const { return int(m_rows.size()); }
    int LastRowIndex() const { return RowCount() - 1; }
    QString CellTextAt(int row) const;
    VerticalMenuRowTag* RowTagAt(int row) const;
    void RemoveAllRows();
    // The row the list itself has selected (follows every press); -1: none.
    int SelectedRowIndex() const { return m_listSelected; }
    // The row at a point in control coordinates; -1 when there is none.
    int RowAt(const QPoint& p) const;
    // The rectangle of a row in control coordinates.
    QRect RowRect(int row) const;
    int rowHeight() const { return m_rowHeight; }
    // Sets the list's own selection (-1: none) and scrolls the row into view;
    // raises nothing.
    void setSelectedRowIndex(int row);
    // What a press on a row does (a key press on the selected row does the same).
    void pressRow(int row);
    // The row the keys act on: the list's own selection, or, before there is
    // one, the sidebar's selected entry (else the first enabled entry).
    int keyboardRow() const;

    // Text measuring (badges and adjustWidth); the program's default measures
    // the installed fonts.
    void setTextMeasure(const TextMeasure* measure);

    // What painting sets for a row's caption: its horizontal offset and colour.
    struct CaptionStyle {
        int offset = 0;
        QColor color;
        bool bold = false;
        bool underline = false;
        int size = 0;
    };
    CaptionStyle captionStyle(int row) const;

signals:
    void onListItemClicked(int row, const QString& caption, VerticalMenuRowTag* tag);
    void onOpen();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    struct Row {
        QString caption;
        std::unique_ptr<VerticalMenuRowTag> tag;
    };
    void cellPressed(int row);
    void pointerMoved(const QPoint& p);
    static bool isEntry(const VerticalMenuRowTag& tag);
    void paintRow(QPainter& p, int row, const QRect& cell);
    std::unique_ptr<VerticalMenuRowTag> makeEntryTag(const QString& iconPath, bool external) const;
    const TextMeasure& measure() const;
    int maxScroll() const;
    // The next row from `row` in direction `step` (+1, -1) that a key can go
    // to: an enabled entry. -1 when there is none.
    int keyTarget(int row, int step) const;
    int keyStartRow() const;
    void notifyFocusRow();

    std::vector<Row> m_rows;
    bool m_opened = false;
    int m_rowHeight = 24;
    int m_listSelected = -1;
    int m_scroll = 0;
    const TextMeasure* m_measure = nullptr;
};
