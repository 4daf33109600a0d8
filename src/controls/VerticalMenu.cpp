/*
 * Draws a scrolling sidebar of rows, each a caption plus a tag whose type makes it a heading, a
 * link, an external link or a space. Owners fill it from onOpen with the add methods and address
 * rows by caption through findRowByName; mouse, keyboard and accessibility presses all end in
 * pressRow and cellPressed, which raise onListItemClicked. Three row indices are shared state:
 * selectedRow marks the page's link, m_listSelected the list and keyboard position, hoverRow the
 * entry under the pointer, and inserting or removing rows shifts all three. Painting walks only
 * the visible rows under m_scroll, drawing highlights, icons, badges and captions. Screen readers
 * see MenuAccessible, whose children are lazily registered RowAccessible objects.
 */
#include "controls/VerticalMenu.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <map>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWheelEvent>
#include <QtMath>
#include <cmath>

#include "app/AsciiCase.h"
#include "app/LayoutFont.h"
#include "app/OS.h"
#include "app/Picture.h"
#include "controls/GraphicsExtensions.h"
#include "controls/TextMeasure.h"

namespace {
// Row types are compared with asciiEquals against these; link and external rows are the entries
// that show icons and badges, take hover and can be reached by the keyboard.
const QString kMenu = QStringLiteral("menu");
const QString kLink = QStringLiteral("link");
const QString kExternal = QStringLiteral("external");
const QString kSpace = QStringLiteral("space");

// One row as screen readers see it: an item of the sidebar's list.
class RowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Holds only a guarded pointer to the menu and a row index, so a deleted menu leaves it
    // invalid instead of dangling; the text, place and state queries check isValid first.
    RowAccessible(VerticalMenu* menu, int row) : m_menu(menu), m_row(row) {}

    // The index is fixed, so after an earlier row is removed it names the row that moved into its
    // place, and past the end it turns invalid.
    bool isValid() const override { return m_menu && m_row < m_menu->RowCount(); }
    // Rows are not QObjects, so no object is reported.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_menu ? m_menu->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_menu); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text t) const override
    {
        if (!isValid()) return QString();
        const VerticalMenuRowTag* tag = m_menu->RowTagAt(m_row);
        switch (t) {
        // The badge is the description unless it is blank or reads 0, the same values the painter
        // leaves undrawn.
        case QAccessible::Name: return m_menu->CellTextAt(m_row);
        case QAccessible::Description: {
            const QString badge = tag ? tag->badgeData.toString().trimmed() : QString();
            return badge.isEmpty() || badge == QLatin1String("0") ? QString() : badge;
        }
        default: return QString();
        }
    }

    QRect rect() const override
    {
        if (!isValid()) return QRect();
        const QRect r = m_menu->RowRect(m_row);
        // RowRect is in menu coordinates and already subtracts the scroll; mapping its top-left
        // gives the screen rectangle screen readers expect.
        return QRect(m_menu->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::Role role() const override
    {
        const VerticalMenuRowTag* tag = isValid() ? m_menu->RowTagAt(m_row) : nullptr;
        // Headings read as headings, spaces as separators, and anything else, a row without a tag
        // included, as a list item.
        if (tag && asciiEquals(tag->type, kMenu)) return QAccessible::Heading;
        if (tag && asciiEquals(tag->type, kSpace)) return QAccessible::Separator;
        return QAccessible::ListItem;
    }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid()) {
            st.invalid = true;
            return st;
        }
        const VerticalMenuRowTag* tag = m_menu->RowTagAt(m_row);
        const bool entry = tag && (asciiEquals(tag->type, kLink) || asciiEquals(tag->type, kExternal));
        // Only enabled entries are selectable and focusable; selected means the page's link
        // (selectedRow), which external links never become, while focused follows the keyboard
        // row, which may be another row.
        st.disabled = !tag || !tag->enabled;
        st.selectable = entry && tag->enabled;
        st.focusable = st.selectable;
        st.selected = entry && asciiEquals(tag->type, kLink) && m_row == m_menu->selectedRow;
        st.focused = m_menu->hasFocus() && m_row == m_menu->keyboardRow();
        st.invisible = !m_menu->isVisible();
        return st;
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // Only the action interface is offered, so press is the one way assistive tools act on a
        // row.
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override
    {
        return isValid() && !state().disabled ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString& name) override
    {
        // Goes through pressRow like a click, so the same signal and selection updates follow.
        if (name == pressAction() && isValid() && !state().disabled) m_menu->pressRow(m_row);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<VerticalMenu> m_menu;
    int m_row;
};

// The sidebar as screen readers see it: a list whose children are the rows.
class MenuAccessible : public QAccessibleWidget {
public:
    explicit MenuAccessible(VerticalMenu* menu) : QAccessibleWidget(menu, QAccessible::List) {}
    ~MenuAccessible() override
    {
        // Row interfaces are registered with QAccessible and held here only by id; deleting them
        // with the list keeps them from outliving it.
        for (const auto& [row, id] : m_rows) QAccessible::deleteAccessibleInterface(id);
    }

    VerticalMenu* menu() const { return static_cast<VerticalMenu*>(widget()); }
    int childCount() const override { return menu()->RowCount(); }
    QAccessibleInterface* child(int index) const override
    {
        // Row interfaces are made on first request and cached by index, so repeated queries for a
        // row return the same registered object.
        if (index < 0 || index >= childCount()) return nullptr;
        auto it = m_rows.find(index);
        if (it == m_rows.end())
            it = m_rows.emplace(index, QAccessible::registerAccessibleInterface(new RowAccessible(menu(), index))).first;
        return QAccessible::accessibleInterface(it->second);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (const auto& [row, id] : m_rows)
            if (QAccessible::accessibleInterface(id) == child) return row < childCount() ? row : -1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // RowAt gives -1 for points outside the rows, which child turns into null.
        return child(menu()->RowAt(menu()->mapFromGlobal(QPoint(x, y))));
    }
    QString text(QAccessible::Text t) const override
    {
        // Falls back to a fixed name when the widget has no accessible name of its own.
        if (t == QAccessible::Name && QAccessibleWidget::text(t).isEmpty()) return QStringLiteral("Navigation");
        return QAccessibleWidget::text(t);
    }

private:
    // Mutable because child() is const yet fills this cache.
    mutable std::map<int, QAccessible::Id> m_rows;
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    // Answers only for the VerticalMenu class name; returning null for anything else lets Qt try
    // other factories.
    if (className == QLatin1String("VerticalMenu") && object && object->isWidgetType())
        return new MenuAccessible(static_cast<VerticalMenu*>(object));
    return nullptr;
}

} // namespace

VerticalMenu::VerticalMenu(QWidget* parent) : QWidget(parent)
{
    // The function-local static runs the installation once however many menus are built.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Mouse tracking sends moves without a pressed button to pointerMoved, which keeps hoverRow
    // itself, so Qt's hover attribute stays off.
    setAttribute(Qt::WA_Hover, false);
    m_rowHeight = RowHeight;
}

VerticalMenu::~VerticalMenu() = default;

void VerticalMenu::setTextMeasure(const TextMeasure* measure)
{
    // The measure is not owned and must outlive its use here; null restores the standard measure.
    m_measure = measure;
}

const TextMeasure& VerticalMenu::measure() const
{
    return m_measure ? *m_measure : TextMeasure::standard();
}

void VerticalMenu::open()
{
    // Runs once: a later call, or a show after an explicit call, returns at once. It drops any
    // rows added earlier and keeps the row height at least 1, since RowAt divides by it.
    if (m_opened) return;
    m_opened = true;
    RemoveAllRows();
    m_rowHeight = qMax(1, RowHeight);
    update();
    // Owners add the rows in response to onOpen, after the clear above.
    emit onOpen();
}

void VerticalMenu::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (!m_opened) open();
}

// ---- rows -------------------------------------------------------------------

QString VerticalMenu::CellTextAt(int row) const
{
    if (row < 0 || row >= RowCount()) return QString();
    return m_rows[size_t(row)].caption;
}

VerticalMenuRowTag* VerticalMenu::RowTagAt(int row) const
{
    // Out-of-range indices such as -1 give null, which captionStyle, paintRow and the
    // accessibility rows rely on.
    if (row < 0 || row >= RowCount()) return nullptr;
    return m_rows[size_t(row)].tag.get();
}

void VerticalMenu::RemoveAllRows()
{
    // Clears the list selection and the scroll but leaves selectedRow, selectedName and hoverRow
    // as they were.
    m_rows.clear();
    m_listSelected = -1;
    m_scroll = 0;
    update();
}

QRect VerticalMenu::RowRect(int row) const
{
    // Rows stack from the top at m_rowHeight each, shifted up by the scroll: with height 30 and
    // scroll 45, row 2 spans y 15 to 44.
    return QRect(0, row * m_rowHeight - m_scroll, width(), m_rowHeight);
}

int VerticalMenu::RowAt(const QPoint& p) const
{
    if (p.x() < 0 || p.x() >= width() || p.y() < 0) return -1;
    // Inverse of RowRect: with height 30 and scroll 45, y = 10 gives (10 + 45) / 30 = row 1;
    // points below the last row give -1.
    const int row = (p.y() + m_scroll) / m_rowHeight;
    return row < RowCount() ? row : -1;
}

std::unique_ptr<VerticalMenuRowTag> VerticalMenu::makeEntryTag(const QString& iconPath, bool external) const
{
    auto tag = std::make_unique<VerticalMenuRowTag>(kLink);
    // A missing or unreadable icon file leaves the entry without an icon.
    if (!iconPath.isEmpty()) tag->icon = Picture::read(iconPath);
    // Kept at most as large as it is drawn on a screen of four device pixels
    // a pixel; the full picture would be held, and scaled, for nothing.
    const QSize held = tag->icon.size().boundedTo(QSize(IconWidth, IconHeight) * MaxIconScale);
    // Skipped for a null picture and when the capped size equals the picture's; each side is
    // capped separately before the scale.
    if (!tag->icon.isNull() && !held.isEmpty() && held != tag->icon.size())
        tag->icon = tag->icon.scaled(held, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    tag->badgeColor = BadgeColor;
    tag->badgeColorFont = BadgeColorFont;
    // Built as a link; the external flag only changes the type, so both share colours and icon
    // handling.
    if (external) tag->type = kExternal;
    return tag;
}

void VerticalMenu::addMenu(const QString& caption)
{
    // Headings carry the default badge colours like entries, though the painter draws badges only
    // for entries.
    auto tag = std::make_unique<VerticalMenuRowTag>(kMenu);
    tag->badgeColor = BadgeColor;
    tag->badgeColorFont = BadgeColorFont;
    m_rows.push_back(Row{caption, std::move(tag)});
    update();
    adjustWidth(caption);
}

void VerticalMenu::addLink(const QString& caption, const QString& iconFile, bool external)
{
    // The icon name is taken relative to the app resources directory, while addLinkAt passes
    // iconFile as given.
    auto tag = makeEntryTag(getAppResourcesPath() + iconFile, external);
    m_rows.push_back(Row{caption, std::move(tag)});
    update();
    adjustWidth(caption);
}

void VerticalMenu::addSpace()
{
    // Space rows have an empty caption, so there is no width to adjust and the painter draws
    // nothing for them.
    m_rows.push_back(Row{QString(), std::make_unique<VerticalMenuRowTag>(kSpace)});
    update();
}

bool VerticalMenu::addLinkAt(int index, const QString& caption, const QString& iconFile, bool external)
{
    // Inserts after `index`: with 5 rows, index 2 puts the new row at 3, index -1 at the top and
    // index 4 at the end; index 5, or below -1, is refused.
    const int at = index + 1;
    if (at < 0 || at > RowCount()) return false;
    auto tag = makeEntryTag(iconFile, external);
    m_rows.insert(m_rows.begin() + at, Row{caption, std::move(tag)});
    // The rows from `at` on moved down by one; the selections follow them.
    for (int* r : {&selectedRow, &hoverRow, &m_listSelected})
        if (*r >= at) ++*r;
    update();
    adjustWidth(caption);
    return true;
}

void VerticalMenu::addLinkAfter(const QString& afterCaption, const QString& caption, const QString& iconFile,
                                bool external)
{
    // An unknown caption adds nothing; the new row goes right after the first row with that
    // caption.
    const int row = findRowByName(afterCaption);
    if (row >= 0) addLinkAt(row, caption, iconFile, external);
}

int VerticalMenu::findRowByName(const QString& caption) const
{
    // Returns the first match, so with duplicate captions the name-based calls reach only the
    // earliest row.
    for (int i = 0; i < RowCount(); ++i)
        if (asciiEquals(m_rows[size_t(i)].caption, caption)) return i;
    return -1;
}

void VerticalMenu::setBadge(const QString& caption, const QVariant& value)
{
    const int row = findRowByName(caption);
    if (row < 0) return;
    m_rows[size_t(row)].tag->badgeData = value;
    // repaint paints at once, where the other setters only schedule an update.
    repaint();
}

void VerticalMenu::setBadgeColor(const QString& caption, const QColor& back, const QColor& font)
{
    const int row = findRowByName(caption);
    if (row < 0) return;
    m_rows[size_t(row)].tag->badgeColor = back;
    // No repaint is requested; the colours show on the next paint.
    m_rows[size_t(row)].tag->badgeColorFont = font;
}

QVariant VerticalMenu::getBadge(const QString& caption) const
{
    const int row = findRowByName(caption);
    // An unknown caption reads as 0, the value the painter treats as no badge.
    if (row < 0) return QVariant(0);
    return m_rows[size_t(row)].tag->badgeData;
}

void VerticalMenu::removeLink(const QString& caption)
{
    const int row = findRowByName(caption);
    if (row < 0) return;
    m_rows.erase(m_rows.begin() + row);
    // Keep the selection and the hover on the rows they named.
    if (selectedRow == row) {
        selectedRow = -1;
        selectedName.clear();
    } else if (selectedRow > row) {
        --selectedRow;
    }
    for (int* r : {&hoverRow, &m_listSelected}) {
        if (*r == row)
            *r = -1;
        else if (*r > row)
            --*r;
    }
    // Fewer rows may lower the maximum scroll; clamping keeps empty space from showing below the
    // last row.
    m_scroll = qMin(m_scroll, maxScroll());
    update();
    // adjustWidth only ever widens, so removing a row never narrows the menu.
    adjustWidth(caption);
}

QString VerticalMenu::getAppResourcesPath() const
{
    return OS::app_resources_path();
}

void VerticalMenu::enableLink(const QString& caption)
{
    const int row = findRowByName(caption);
    // Only the flag changes; no repaint is requested.
    if (row >= 0) m_rows[size_t(row)].tag->enabled = true;
}

void VerticalMenu::disableLink(const QString& caption)
{
    const int row = findRowByName(caption);
    if (row >= 0) m_rows[size_t(row)].tag->enabled = false;
}

void VerticalMenu::selectLink(const QString& caption)
{
    const int row = findRowByName(caption);
    if (row < 0) return;
    // Marks the page's link without raising onListItemClicked or repainting; the row's type and
    // enabled state are not checked.
    selectedName = caption;
    selectedRow = row;
}

void VerticalMenu::adjustWidth(const QString& caption)
{
    if (!AutoWidth) return;
    // Measured in the default font, whatever sizes the rows are painted in.
    const qreal tw = measure().textWidth(QFont(), caption);
    // With LinkOffset above 20 the icon area counts too: offset 30, text 100, IconX 5 and
    // IconWidth 16 need 151 pixels.
    const qreal needed = LinkOffset > 20 ? LinkOffset + tw + IconX + IconWidth : LinkOffset + tw;
    // longestString only grows, so the width follows the widest caption added since AutoWidth
    // applied.
    if (needed > longestString) {
        longestString = needed;
        resize(int(needed), height());
    }
}

// ---- input ------------------------------------------------------------------

bool VerticalMenu::isEntry(const VerticalMenuRowTag& tag)
{
    // Entries are the rows that take hover and keyboard focus and show icons and badges.
    return asciiEquals(tag.type, kLink) || asciiEquals(tag.type, kExternal);
}

void VerticalMenu::cellPressed(int row)
{
    VerticalMenuRowTag* tag = RowTagAt(row);
    if (!tag) return;
    // Only enabled link rows become the page's selection; external links are pressed without
    // taking it.
    if (asciiEquals(tag->type, kLink) && tag->enabled) {
        selectedName = m_rows[size_t(row)].caption;
        selectedRow = row;
    }
    update();
    // Disabled rows repaint but raise nothing; any enabled row raises the signal, headings and
    // spaces included.
    if (!tag->enabled) return;
    emit onListItemClicked(row, m_rows[size_t(row)].caption, tag);
}

void VerticalMenu::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    const int row = RowAt(e->position().toPoint());
    if (row >= 0) {
        pressRow(row);
    } else {
        // A press below the last row clears only the list selection; the page's selectedRow stays.
        m_listSelected = -1;
        update();
    }
    e->accept();
}

void VerticalMenu::pressRow(int row)
{
    // Accessibility presses may name rows removed meanwhile; those are ignored.
    if (row < 0 || row >= RowCount()) return;
    // The list's own selection follows the press after the sidebar has
    // handled it (the handler may have removed rows, or the window with the
    // sidebar may have gone meanwhile).
    const QPointer<VerticalMenu> alive(this);
    cellPressed(row);
    if (!alive) return;
    // The handler may have changed the rows, so the index may now name another row, or none.
    m_listSelected = row < RowCount() ? row : -1;
    update();
    notifyFocusRow();
}

void VerticalMenu::setSelectedRowIndex(int row)
{
    // Out-of-range rows clear the list selection; a valid row is scrolled into view: one starting
    // 20 pixels above the top lowers the scroll by 20, one whose last pixel is at height + 5
    // raises it by 6.
    m_listSelected = row >= 0 && row < RowCount() ? row : -1;
    if (m_listSelected >= 0) {
        const QRect r = RowRect(m_listSelected);
        if (r.top() < 0) m_scroll += r.top();
        else if (r.bottom() >= height()) m_scroll += r.bottom() - height() + 1;
        m_scroll = qBound(0, m_scroll, maxScroll());
    }
    update();
    notifyFocusRow();
}

int VerticalMenu::keyTarget(int row, int step) const
{
    // Walks from the row beside `row` in the step's direction and stops at the first enabled
    // entry; headings, spaces and disabled links are skipped, and -1 means none is left.
    for (int r = row + step; r >= 0 && r < RowCount(); r += step) {
        const VerticalMenuRowTag* tag = RowTagAt(r);
        if (tag && isEntry(*tag) && tag->enabled) return r;
    }
    return -1;
}

int VerticalMenu::keyStartRow() const
{
    // The keyboard starts on the current page's entry.
    const VerticalMenuRowTag* tag = RowTagAt(selectedRow);
    // Falls back to the first enabled entry when the page's row is missing, not an entry or
    // disabled.
    return tag && isEntry(*tag) && tag->enabled ? selectedRow : keyTarget(-1, +1);
}

int VerticalMenu::keyboardRow() const
{
    // The list selection wins once set; before that the keyboard sits on the page's entry.
    return m_listSelected >= 0 ? m_listSelected : keyStartRow();
}

void VerticalMenu::keyPressEvent(QKeyEvent* e)
{
    const int current = keyboardRow();
    int target = -1;
    switch (e->key()) {
    // With no current row, Up starts past the end and lands on the last enabled entry.
    case Qt::Key_Up: target = keyTarget(current < 0 ? RowCount() : current, -1); break;
    case Qt::Key_Down: target = keyTarget(current, +1); break;
    case Qt::Key_Home: target = keyTarget(-1, +1); break;
    case Qt::Key_End: target = keyTarget(RowCount(), -1); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Return, Enter and Space press the keyboard row as a click would.
        if (current >= 0) pressRow(current);
        e->accept();
        return;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    // At either end no target is found and the keyboard row stays where it is.
    if (target >= 0) setSelectedRowIndex(target);
    e->accept();
}

void VerticalMenu::focusInEvent(QFocusEvent* e)
{
    update();
    QWidget::focusInEvent(e);
    notifyFocusRow();
}

void VerticalMenu::focusOutEvent(QFocusEvent* e)
{
    update();
    QWidget::focusOutEvent(e);
}

void VerticalMenu::notifyFocusRow()
{
    // Tells screen readers which child row holds the keyboard focus, only while accessibility is
    // active and the menu has focus.
    if (!QAccessible::isActive() || !hasFocus() || keyboardRow() < 0) return;
    QAccessibleEvent ev(this, QAccessible::Focus);
    ev.setChild(keyboardRow());
    QAccessible::updateAccessibility(&ev);
}

void VerticalMenu::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The first press of the pair has acted; the second does not act again.
    e->accept();
}

void VerticalMenu::pointerMoved(const QPoint& p)
{
    const int row = RowAt(p);
    if (row < 0) {
        setCursor(Qt::ArrowCursor);
        return;
    }
    const VerticalMenuRowTag* tag = RowTagAt(row);
    // The tag exists since RowAt only returns existing rows. Moving onto a heading or space keeps
    // hoverRow on the last entry passed; only leaving the widget clears it.
    if (isEntry(*tag) && tag->enabled) {
        if (FingerPointer) setCursor(Qt::PointingHandCursor);
        hoverRow = row;
    } else {
        setCursor(Qt::ArrowCursor);
    }
    update();
}

void VerticalMenu::mouseMoveEvent(QMouseEvent* e)
{
    pointerMoved(e->position().toPoint());
    QWidget::mouseMoveEvent(e);
}

void VerticalMenu::leaveEvent(QEvent* e)
{
    hoverRow = -1;
    update();
    QWidget::leaveEvent(e);
}

int VerticalMenu::maxScroll() const
{
    // Content height beyond the widget's: 12 rows of 30 in a 300-high menu give 60; a shorter list
    // gives 0.
    return qMax(0, RowCount() * m_rowHeight - height());
}

void VerticalMenu::wheelEvent(QWheelEvent* e)
{
    const int before = m_scroll;
    // Each whole notch of 120 moves one row height, up for positive deltas; an event carrying less
    // than 120 divides to zero and moves nothing.
    m_scroll = qBound(0, m_scroll - e->angleDelta().y() / 120 * m_rowHeight, maxScroll());
    if (m_scroll != before) update();
    e->accept();
}

// ---- painting ---------------------------------------------------------------

VerticalMenu::CaptionStyle VerticalMenu::captionStyle(int row) const
{
    CaptionStyle s;
    const VerticalMenuRowTag* tag = RowTagAt(row);
    // Link style is the default, kept for spaces and missing tags; headings replace size, colour,
    // offset and weight, entries set underline and colour.
    s.offset = LinkOffset;
    s.color = ColorLink;
    s.size = FontSizeLink;
    if (!tag) return s;
    if (asciiEquals(tag->type, kMenu)) {
        s.bold = true;
        s.size = FontSizeMenu;
        s.color = ColorMenu;
        s.offset = MenuOffset;
    } else if (isEntry(*tag)) {
        s.underline = UnderlinedLinks;
        s.color = tag->enabled ? ColorLink : ColorLinkDisabled;
        // The list and keyboard selection, not the page's, gets the selected caption colour.
        if (row == m_listSelected && tag->enabled) s.color = ColorLinkSelected;
    }
    return s;
}

QImage VerticalMenu::renderBadge(const QString& text, int size, const QColor& back, const QColor& font,
                                 qreal pixelRatio) const
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return QImage();
    // Sizes below 8 are raised to 8; padding follows the size: at 10, 6 pixels on each side and 2
    // above and below.
    size = qMax(size, 8);
    const int px = int(size * 0.65);
    const int py = int(size * 0.25);
    QFont f = layoutFont(QString(), size, true, this->font());
    f.setItalic(false);
    f.setUnderline(false);
    // Sizes go through measure(), so a measure set with setTextMeasure fixes the badge's size
    // exactly.
    const int tw = int(measure().textWidth(f, t));
    const int th = int(measure().textHeight(f));
    const int W = tw + 2 * px;
    const int H = th + 2 * py;

    const qreal ratio = pixelRatio > 0 ? pixelRatio : 1.0;
    // Pixel size is the logical size times the ratio, rounded up, with the ratio recorded so
    // painters draw it at W x H.
    QImage badge(qCeil(W * ratio), qCeil(H * ratio), QImage::Format_ARGB32_Premultiplied);
    badge.setDevicePixelRatio(ratio);
    badge.fill(Qt::transparent);
    QPainter p(&badge);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // Only the rounded shape stays opaque: fully round ends, a disc for one digit.
    const qreal arc = int(qMin(W, H));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, W, H), arc / 2, arc / 2);
    p.setClipPath(shape);
    p.fillRect(QRectF(0, 0, W, H), back);
    p.setFont(f);
    p.setPen(font);
    p.drawText(QPointF(px, (py - 1) + measure().ascent(f)), t);
    p.end();
    return badge;
}

void VerticalMenu::paintRow(QPainter& p, int row, const QRect& cell)
{
    VerticalMenuRowTag* tag = RowTagAt(row);
    if (!tag) return;
    const int w = cell.width();
    const int h = cell.height();

    // Highlights are inset 8 pixels on both sides, unless LinkOffset is below 8, when they fill
    // the row.
    const int inset = LinkOffset < 8 ? 0 : 8;
    const QRectF highlight(cell.left() + inset, cell.top(), w - 2 * inset, h);
    p.setPen(Qt::NoPen);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The page highlight is drawn first and the hover one over it, so a hovered selected row shows
    // both.
    if (row == selectedRow && asciiEquals(tag->type, kLink)) {
        p.setBrush(ColorBackgroundSelected);
        p.drawRoundedRect(highlight, 4.5, 4.5);
    }
    if (row == hoverRow && tag->enabled && Hover && isEntry(*tag)) {
        p.setBrush(ColorBackgroundHover);
        p.drawRoundedRect(highlight, 4.5, 4.5);
    }

    if (isEntry(*tag)) {
        // Icon and badge are pictures of the screen's pixels: each is drawn
        // from a whole device pixel, also where the screen is scaled by a
        // fraction and the row starts inside one.
        const qreal dpr = GraphicsExtensions::deviceScale(p);
        if (!tag->icon.isNull()) {
            // Target size is the icon's logical size in device pixels: 16 x 16 at scale 1.5 gives
            // 24 x 24.
            const QSize size(qRound(IconWidth * dpr), qRound(IconHeight * dpr));
            // The scaled icon is cached on the tag and made again only when the size or ratio
            // changes.
            if (tag->shownIcon.size() != size || tag->shownIcon.devicePixelRatio() != dpr) {
                tag->shownIcon = tag->icon.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                tag->shownIcon.setDevicePixelRatio(dpr);
            }
            const QPointF at(cell.left() + IconX, cell.top() + IconY);
            p.drawImage(at + GraphicsExtensions::devicePixelShift(p, at), tag->shownIcon);
        }
        const QString badgeText = tag->badgeData.toString();
        // Only the exact text 0 is skipped here; a blank badge is dropped by renderBadge returning
        // a null image.
        if (badgeText != QLatin1String("0")) {
            const QImage badge = renderBadge(badgeText, 10, tag->enabled ? tag->badgeColor : BadgeColorDisabled,
                                             tag->badgeColorFont, dpr);
            if (!badge.isNull()) {
                const QSizeF bs = badge.deviceIndependentSize();
                // Right-aligned 10 pixels from the row's end, measured in logical pixels through
                // deviceIndependentSize.
                const QPointF at(cell.left() + w - bs.width() - 10, cell.top() + IconY + 1);
                p.drawImage(at + GraphicsExtensions::devicePixelShift(p, at), badge);
            }
        }
    }

    if (hasFocus() && row == keyboardRow()) {
        // Where the keyboard is: a thin outline around the row's highlight.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ColorLink, 1, Qt::DotLine));
        p.drawRoundedRect(highlight.adjusted(0.5, 0.5, -0.5, -0.5), 4.5, 4.5);
        p.setPen(Qt::NoPen);
    }

    const QString caption = m_rows[size_t(row)].caption;
    if (caption.isEmpty()) return;
    const CaptionStyle s = captionStyle(row);
    QFont f = font();
    setLayoutFontSize(f, s.size);
    if (s.bold) f.setBold(true);
    f.setUnderline(s.underline);
    p.setFont(f);
    p.setPen(s.color);
    const qreal lineHeight = measure().textHeight(f);
    // The caption is centred vertically: in a row of 30 with line height 16 and ascent 12, the
    // baseline is top + 7 + 12 = top + 19.
    const qreal baseline = cell.top() + (h - lineHeight) / 2 + measure().ascent(f);
    p.save();
    // The clip keeps long captions from drawing into neighbouring rows.
    p.setClipRect(cell);
    p.drawText(QPointF(cell.left() + s.offset, baseline), caption);
    p.restore();
}

void VerticalMenu::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    if (PaintBackground) p.fillRect(rect(), ColorBackground);
    for (int row = 0; row < RowCount(); ++row) {
        const QRect cell = RowRect(row);
        // Only rows overlapping the widget are painted: rows scrolled above are skipped and the
        // loop stops at the first one below.
        if (cell.bottom() < 0) continue;
        if (cell.top() >= height()) break;
        paintRow(p, row, cell);
    }
}
