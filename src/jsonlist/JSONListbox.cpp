#include "jsonlist/JSONListbox.h"

#include "app/ShownText.h"

#include <QApplication>
#include <QCollator>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QStyledItemDelegate>
#include <QtMath>
#include <stdexcept>

#include "app/AsciiCase.h"
#include "app/AtomicFile.h"
#include "app/BoundedJson.h"
#include "app/Delay.h"
#include "app/DialogTool.h"
#include "app/LayoutFont.h"
#include "app/OS.h"
#include "controls/GraphicsExtensions.h"
#include "jsonlist/JSONListModel.h"
#include "jsonlist/ListText.h"
#include "app/JsonText.h"

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }

[[noreturn]] void outOfRange(const char* what) { throw std::out_of_range(what); }

// The one-character text of keys that type nothing, as owners of the cell
// key event expect them; empty for every other key.
QString controlKeyText(int key)
{
    switch (key) {
    case Qt::Key_Home: return QString(QChar(1));
    case Qt::Key_End: return QString(QChar(4));
    case Qt::Key_Backspace: return QString(QChar(8));
    case Qt::Key_PageUp: return QString(QChar(11));
    case Qt::Key_PageDown: return QString(QChar(12));
    case Qt::Key_Escape: return QString(QChar(27));
    case Qt::Key_Left: return QString(QChar(28));
    case Qt::Key_Right: return QString(QChar(29));
    case Qt::Key_Delete: return QString(QChar(127));
    default: return QString();
    }
}

} // namespace

// ---------------------------------------------------------------- header

class JSONListHeader : public QHeaderView {
public:
    explicit JSONListHeader(JSONListbox* list) : QHeaderView(Qt::Horizontal, list), m_list(list)
    {
        setSectionsClickable(true);
        setHighlightSections(false);
        setSectionsMovable(false);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        {
            QPainter p(viewport());
            p.fillRect(viewport()->rect(), m_list->HeaderBackgroundColor);
        }
        QHeaderView::paintEvent(e);
    }

    void paintSection(QPainter* p, const QRect& rect, int column) const override
    {
        if (!rect.isValid()) return;
        const JSONListbox::HeaderPaint hp = m_list->headerPaint(column);
        p->save();
        p->translate(rect.topLeft());
        p->setClipRect(0, 0, rect.width(), rect.height());
        p->fillRect(0, 0, rect.width(), rect.height(), m_list->HeaderBackgroundColor);
        p->setFont(m_list->headerFont());
        p->setPen(m_list->HeaderFontColor);
        // The caption stays inside its own column: the clip cuts a left-aligned
        // caption, the helper wraps a right-aligned one to the column's span.
        PainterCanvas g(*p, QSizeF(rect.width(), rect.height()));
        GraphicsExtensions::DrawText(g, hp.caption, 1, hp.captionY, hp.alignment, 5, 0);
        if (hp.sorted) {
            p->setPen(hp.arrowColor);
            p->setFont(layoutFont(QString(), 14, true, m_list->headerFont()));
            GraphicsExtensions::DrawText(g, hp.arrow, 1, hp.arrowY, JSONListbox::AlignRight, 5, 0);
        }
        p->restore();
    }

private:
    JSONListbox* m_list;
};

// ---------------------------------------------------------------- cells

class JSONListDelegate : public QStyledItemDelegate {
public:
    explicit JSONListDelegate(JSONListbox* list) : QStyledItemDelegate(list), m_list(list) {}

    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override
    {
        m_list->paintCell(p, opt.rect, index.row(), index.column());
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* e = new QLineEdit(parent);
        e->setFrame(false);
        e->setFont(m_list->font());
        e->setProperty("listRow", index.row());
        e->setProperty("listColumn", index.column());
        return e;
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& opt, const QModelIndex&) const override
    {
        editor->setGeometry(opt.rect.adjusted(1, 1, -1, -1));
    }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        auto* editor = qobject_cast<QLineEdit*>(obj);
        if (!editor || ev->type() != QEvent::KeyPress) return QStyledItemDelegate::eventFilter(obj, ev);
        auto* ke = static_cast<QKeyEvent*>(ev);
        const int row = editor->property("listRow").toInt();
        const int column = editor->property("listColumn").toInt();
        bool shift = ke->modifiers() & Qt::ShiftModifier;
        QString key;
        bool moves = true;
        switch (ke->key()) {
        case Qt::Key_Tab: key = QStringLiteral("\t"); break;
        case Qt::Key_Backtab: key = QStringLiteral("\t"); shift = true; break;
        case Qt::Key_Up: key = QString(QChar(30)); break;
        case Qt::Key_Down: key = QString(QChar(31)); break;
        case Qt::Key_Return: key = QString(QChar(13)); break;
        case Qt::Key_Enter: key = QString(QChar(3)); break;
        default:
            moves = false;
            key = controlKeyText(ke->key());
            if (key.isEmpty()) key = ke->text(); // empty for keys that type nothing (F1, Shift, ...)
        }
        if (!moves) {
            // The owner hears of every key; true keeps it from the editor.
            if (m_list->editorKey(row, column, key, shift)) return true;
            return QStyledItemDelegate::eventFilter(obj, ev);
        }
        auto* self = const_cast<JSONListDelegate*>(this);
        if (m_list->editorMove(row, column, key, shift).opens) {
            // The editor moves to another cell: this edit ends first, and the
            // key is spent on the move whatever the owner answers.
            emit self->commitData(editor);
            emit self->closeEditor(editor, QAbstractItemDelegate::NoHint);
            m_list->editorKey(row, column, key, shift);
            return true;
        }
        // Nothing to move to (Return, Enter, a Tab with no editable cell ahead,
        // an arrow past the first or last row): an owner that consumes the key
        // keeps the edit going; otherwise the edit ends here.
        if (m_list->editorKey(row, column, key, shift)) return true;
        emit self->commitData(editor);
        emit self->closeEditor(editor, QAbstractItemDelegate::NoHint);
        return true;
    }

private:
    JSONListbox* m_list;
};

// ---------------------------------------------------------------- list

JSONListbox::JSONListbox(QWidget* parent) : QTableView(parent)
{
    m_model = new JSONListModel(this);
    setModel(m_model);
    m_header = new JSONListHeader(this);
    setHorizontalHeader(m_header);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_header->setMinimumSectionSize(0);
    m_delegate = new JSONListDelegate(this);
    setItemDelegate(m_delegate);

    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(25);
    setShowGrid(false);
    setWordWrap(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked
                    | QAbstractItemView::EditKeyPressed);
    setTabKeyNavigation(false);
    setSortingEnabled(false);

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &JSONListbox::onSelectionChanged);
    connect(m_header, &QHeaderView::sectionClicked, this, &JSONListbox::onHeaderClicked);
}

JSONListbox::~JSONListbox() = default;

// ---- columns

void JSONListbox::setColumns(const QStringList& captions)
{
    m_model->setCaptions(captions);
    m_sortDirections.assign(size_t(captions.size()), 1);
    if (m_sortColumn >= captions.size()) m_sortColumn = -1;
    if (!m_columnWidths.isEmpty()) setColumnWidths(m_columnWidths);
}

void JSONListbox::setInitialValue(const QString& captions) { setColumns(captions.split(QLatin1Char('\t'))); }

void JSONListbox::setColumnWidths(const QString& widths)
{
    m_columnWidths = widths;
    const QStringList parts = widths.split(QLatin1Char(','));
    for (int c = 0; c < ColumnCount(); ++c) {
        const QString w = c < parts.size() ? parts[c].trimmed() : QStringLiteral("*");
        bool ok = false;
        const int px = w.toInt(&ok);
        setColumnHidden(c, ok && px == 0);
        if (ok && px > 0) {
            m_header->setSectionResizeMode(c, QHeaderView::Fixed);
            m_header->resizeSection(c, px);
        } else if (!ok) {
            m_header->setSectionResizeMode(c, QHeaderView::Stretch);
        }
    }
}

int JSONListbox::ColumnCount() const { return m_model->columns(); }

void JSONListbox::checkColumn(int column) const
{
    if (column < 0 || column >= ColumnCount()) outOfRange("column index out of range");
}

void JSONListbox::checkRow(int row) const
{
    if (row < 0 || row >= RowCount()) outOfRange("row index out of range");
}

QString JSONListbox::HeaderAt(int column) const
{
    checkColumn(column);
    return m_model->captions()[column];
}

void JSONListbox::setHeaderAt(int column, const QString& caption)
{
    checkColumn(column);
    m_model->setCaption(column, caption);
}

int JSONListbox::ColumnAlignmentAt(int column) const
{
    checkColumn(column);
    return m_model->alignment(column);
}

void JSONListbox::setColumnAlignmentAt(int column, int alignment)
{
    checkColumn(column);
    m_model->setAlignment(column, alignment);
}

int JSONListbox::ColumnTypeAt(int column) const
{
    checkColumn(column);
    return m_model->columnType(column);
}

void JSONListbox::setColumnTypeAt(int column, int type)
{
    checkColumn(column);
    m_model->setColumnType(column, type);
}

int JSONListbox::ColumnSortDirectionAt(int column) const
{
    checkColumn(column);
    return m_sortDirections[size_t(column)];
}

void JSONListbox::setColumnSortDirectionAt(int column, int direction)
{
    checkColumn(column);
    m_sortDirections[size_t(column)] = direction == 1 ? 1 : -1;
    m_header->viewport()->update();
}

void JSONListbox::setSortingColumn(int column)
{
    m_sortColumn = (column >= 0 && column < ColumnCount()) ? column : -1;
    m_header->viewport()->update();
}

int JSONListbox::compareRows(const QString& a, const QString& b) const
{
    double x = 0, y = 0;
    if (ListText::isNumeric(a, &x) && ListText::isNumeric(b, &y)) return x < y ? -1 : (x > y ? 1 : 0);
    // German dates ("01.11.2026 08:15") in time order, not as text.
    const QString da = ListText::dateSortKey(a), db = ListText::dateSortKey(b);
    if (!da.isEmpty() && !db.isEmpty()) return da < db ? -1 : (da > db ? 1 : 0);
    // Other texts in German alphabetical order: umlauts with their base
    // letters (not after Z), letter case ignored.
    static const QCollator collator = [] {
        QCollator c{QLocale(QLocale::German, QLocale::Germany)};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    const int c = collator.compare(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void JSONListbox::Sort()
{
    if (m_sortColumn < 0 || m_sortColumn >= ColumnCount()) return;
    const int col = m_sortColumn;
    m_model->sortRows(
        [this, col](const JSONListModel::Row& a, const JSONListModel::Row& b) {
            return compareRows(a.cells.value(col), b.cells.value(col));
        },
        m_sortDirections[size_t(col)] == 1);
    m_header->viewport()->update();
}

void JSONListbox::onHeaderClicked(int column)
{
    if (column < 0 || column >= ColumnCount()) return;
    if (column == m_sortColumn)
        m_sortDirections[size_t(column)] = -m_sortDirections[size_t(column)];
    m_sortColumn = column;
    Sort();
}

// ---- rows

void JSONListbox::publishRows() { m_model->publish(); }

int JSONListbox::RowCount() const { return m_model->rows(); }

void JSONListbox::RemoveAllRows() { m_model->removeAll(); }

void JSONListbox::RemoveFirstRows(int count) { m_model->removeFirst(count); }

void JSONListbox::AddRow(const QStringList& texts) { m_model->append(texts); }

void JSONListbox::AddRow(const QString& text) { m_model->append(QStringList{text}); }

int JSONListbox::LastAddedRowIndex() const { return m_model->lastAdded(); }

QString JSONListbox::CellTextAt(int row, int column) const { return m_model->text(row, column); }

void JSONListbox::setCellTextAt(int row, int column, const QString& text) { m_model->setText(row, column, text); }

QVariant JSONListbox::RowTagAt(int row) const { return m_model->tag(row); }

void JSONListbox::setRowTagAt(int row, const QVariant& tag) { m_model->setTag(row, tag); }

bool JSONListbox::RowSelectedAt(int row) const
{
    checkRow(row);
    return row < m_model->rowCount() && selectionModel()->isRowSelected(row, QModelIndex());
}

void JSONListbox::setRowSelectedAt(int row, bool selected)
{
    checkRow(row);
    publishRows();
    selectionModel()->select(m_model->index(row, 0),
                             (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect)
                                 | QItemSelectionModel::Rows);
}

int JSONListbox::SelectedRowIndex() const
{
    int first = -1;
    for (const QItemSelectionRange& r : selectionModel()->selection())
        if (first < 0 || r.top() < first) first = r.top();
    return first;
}

void JSONListbox::setSelectedRowIndex(int row)
{
    if (row < 0) {
        selectionModel()->clearSelection();
        return;
    }
    checkRow(row);
    publishRows();
    selectionModel()->setCurrentIndex(m_model->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int JSONListbox::SelectedRowCount() const
{
    int n = 0;
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (selectionModel()->isRowSelected(r, QModelIndex())) ++n;
    return n;
}

int JSONListbox::ScrollPosition() const { return verticalScrollBar()->value(); }

void JSONListbox::setScrollPosition(int row)
{
    publishRows();
    executeDelayedItemsLayout();
    verticalScrollBar()->setValue(row);
}

int JSONListbox::DefaultRowHeight() const { return verticalHeader()->defaultSectionSize(); }

void JSONListbox::setDefaultRowHeight(int height) { verticalHeader()->setDefaultSectionSize(height); }

void JSONListbox::setRowSelectionType(int type)
{
    setSelectionMode(type == 1 ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void JSONListbox::setGridLineStyle(int style)
{
    m_gridStyle = style;
    viewport()->update();
}

void JSONListbox::setHasHeader(bool on) { m_header->setVisible(on); }

void JSONListbox::setHasBorder(bool on) { setFrameShape(on ? QFrame::StyledPanel : QFrame::NoFrame); }

void JSONListbox::EditCellAt(int row, int column)
{
    checkRow(row);
    checkColumn(column);
    publishRows();
    const QModelIndex idx = m_model->index(row, column);
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    edit(idx);
}

// ---- opening

void JSONListbox::open()
{
    if (m_opened) return;
    m_opened = true;
    m_header->setFixedHeight(int(HeaderRowHeight));
    const QStringList right = ListText::splitNames(RightAlignedColumns);
    const QStringList editable = ListText::splitNames(EditableColumns);
    for (int c = 0; c < ColumnCount(); ++c) {
        for (const QString& n : right)
            if (asciiEquals(HeaderAt(c), n)) setColumnAlignmentAt(c, AlignRight);
        for (const QString& n : editable)
            if (asciiEquals(HeaderAt(c), n)) setColumnTypeAt(c, TypeTextField);
    }
    emit Opening();
}

void JSONListbox::showEvent(QShowEvent* e)
{
    open();
    QTableView::showEvent(e);
}

// ---- filling

void JSONListbox::populate(const Json& json, const QString& key)
{
    const quint64 generation = ++m_fillGeneration;
    const QPointer<JSONListbox> self(this);

    const Json* found = nullptr;
    if (key.isEmpty()) {
        if (!json.is_null()) found = &json;
    } else if (json.is_object()) {
        const auto it = json.find(utf8(key));
        if (it != json.end() && (it->is_object() || it->is_array())) found = &*it;
    }

    RemoveAllRows();
    JSONFields.clear();
    if (!found || (found->is_array() && found->empty())) return;

    // A copy: handlers run by the pump below may replace the caller's document.
    const Json items = *found;
    if (items.is_array()) {
        bool first = true;
        QStringList names, texts;
        for (const Json& element : items) {
            if (!element.is_object()) break;
            names.clear();
            texts.clear();
            bool complete = true;
            if (!KeyMap.isEmpty()) {
                for (const auto& [docKey, field] : KeyMap.entries()) {
                    const auto it = element.find(utf8(docKey));
                    if (it == element.end()) {
                        complete = false;
                        break;
                    }
                    const qsizetype at = names.indexOf(field);
                    if (at >= 0) {
                        texts[at] = jsonText(*it);
                    } else {
                        names << field;
                        texts << jsonText(*it);
                    }
                }
            } else {
                for (auto it = element.begin(); it != element.end(); ++it) {
                    names << QString::fromStdString(it.key());
                    texts << jsonText(it.value());
                }
            }
            if (!complete) break;

            if (first) JSONFields << names;
            const QString search = filter;
            bool match = search.isEmpty();
            for (qsizetype j = 0; !match && j < texts.size(); ++j)
                match = texts[j].contains(search, Qt::CaseInsensitive);
            if (match) m_model->append(texts, true);

            first = false;
            pumpOnce();
            // A newer fill (or the list's end) has taken over: stop here.
            if (!self || m_fillGeneration != generation) return;
        }
    }
    if (JSONFields.isEmpty()) JSONFields = m_model->captions();
    publishRows();
}

void JSONListbox::initFilter() { m_filterData = getJSON(QStringLiteral("rows"), false); }

void JSONListbox::doFilter(const QString& text)
{
    filter = text;
    populate(m_filterData, QStringLiteral("rows"));
}

// ---- rows back to JSON

void JSONListbox::ensureFields()
{
    if (JSONFields.isEmpty()) JSONFields = m_model->captions();
}

bool JSONListbox::isNumericField(const QString& field, const QStringList& numericNames) const
{
    for (const QString& n : numericNames)
        if (asciiEquals(n, field)) return true;
    return false;
}

void JSONListbox::putCell(Json& o, int row, int column, const JSONKeyMap& inverse,
                          const QStringList& numericNames) const
{
    if (column >= JSONFields.size()) outOfRange("JSONFields has no entry for this column");
    const QString& field = JSONFields[column];
    QString name = field;
    if (!KeyMap.isEmpty()) {
        const QString* docKey = inverse.find(field);
        if (!docKey) throw std::out_of_range("KeyMap names no document key for field " + utf8(field));
        name = *docKey;
    }
    QString value = m_model->text(row, column);
    if (isNumericField(field, numericNames)) value = ListText::decimalPointForm(value);
    o[utf8(name)] = utf8(value);
}

JSONListbox::Json JSONListbox::rowObject(int row, const JSONKeyMap& inverse, const QStringList& numericNames) const
{
    Json o = Json::object();
    for (int c = 0; c < ColumnCount(); ++c) putCell(o, row, c, inverse, numericNames);
    return o;
}

JSONListbox::Json JSONListbox::getJSON(const QString& key, bool selectedOnly)
{
    ensureFields();
    const QStringList numeric = ListText::splitNames(NumericColumns);
    const JSONKeyMap inverse = KeyMap.inverted();
    Json result = Json::object();
    for (int r = 0; r < RowCount(); ++r) {
        if (selectedOnly && !RowSelectedAt(r)) continue;
        if (!result.is_array()) result = Json::array();
        result.push_back(rowObject(r, inverse, numeric));
    }
    if (key.isEmpty()) return result;
    Json wrapped = Json::object();
    wrapped[utf8(key)] = std::move(result);
    return wrapped;
}

JSONListbox::Json JSONListbox::getRowJSON(int row)
{
    checkRow(row);
    ensureFields();
    return rowObject(row, KeyMap.inverted(), ListText::splitNames(NumericColumns));
}

JSONListbox::Json JSONListbox::getCellJSON(int row, int column)
{
    checkRow(row);
    checkColumn(column);
    ensureFields();
    Json o = Json::object();
    putCell(o, row, column, KeyMap.inverted(), ListText::splitNames(NumericColumns));
    return o;
}

QString JSONListbox::cellTextByColumn(int row, const QString& caption)
{
    for (int c = 0; c < ColumnCount(); ++c)
        if (asciiEquals(HeaderAt(c), caption)) return CellTextAt(row, c);
    return QString();
}

QString JSONListbox::cellTextByField(int row, const QString& field)
{
    for (int c = 0; c < ColumnCount(); ++c) {
        if (c >= JSONFields.size()) outOfRange("JSONFields has no entry for this column");
        if (asciiEquals(JSONFields[c], field)) return CellTextAt(row, c);
    }
    return QString();
}

// ---- files

QString JSONListbox::getAppResourcesPath() const { return OS::app_resources_path(); }

void JSONListbox::load(const QString& path, bool relative, const QString& key)
{
    const QString p = relative ? getAppResourcesPath() + path : path;
    QString text;
    if (!QFileInfo::exists(p)) {
        if (debug) MsgBox(QStringLiteral("No such file: ") + p);
    } else {
        QByteArray bytes;
        // a list of orders: rows of a few hundred bytes, some ten thousand of them at most
        constexpr qint64 kMaxListBytes = 64 * 1024 * 1024;
        if (readWholeFile(p, bytes, kMaxListBytes)) text = QString::fromUtf8(bytes);
        else MsgBox(QStringLiteral("Error accessing file: ") + p);
    }
    const std::string bytes = utf8(text);
    const Json doc = text.trimmed().isEmpty() ? Json::object() : BoundedJson::parseOrThrow(bytes.data(), bytes.size());
    populate(doc, key);
}

bool JSONListbox::save(const QString& path, const QString&, bool, bool relative)
{
    const QString p = relative ? getAppResourcesPath() + path : path;
    // Rows first: an error here leaves any old file untouched.
    const Json doc = getJSON(QStringLiteral("rows"), false);
    return writeFileAtomically(p, QByteArray::fromStdString(doc.dump(2)));
}

bool JSONListbox::saveCSV(const QString& path, const QString& separator, const std::optional<QStringList>& columns)
{
    const QString sep = asciiEquals(separator, QStringLiteral("\\t")) ? QStringLiteral("\t") : separator;
    const QStringList captions = m_model->captions();
    std::vector<int> included;
    for (int c = 0; c < captions.size(); ++c) {
        bool take = !columns;
        if (columns)
            for (const QString& name : *columns)
                if (asciiEquals(name, captions[c])) take = true;
        if (take) included.push_back(c);
    }
    std::vector<QStringList> rows;
    rows.reserve(size_t(RowCount()));
    for (int r = 0; r < RowCount(); ++r) rows.push_back(m_model->row(r).cells);

    const auto field = [&sep](QString t) {
        if ((!sep.isEmpty() && t.contains(sep)) || t.contains(QLatin1Char('"')) || t.contains(QLatin1Char('\r'))
            || t.contains(QLatin1Char('\n'))) {
            t.replace(QLatin1String("\""), QLatin1String("\"\""));
            return QLatin1Char('"') + t + QLatin1Char('"');
        }
        return t;
    };
    const auto line = [&](const QStringList& texts) {
        QString l;
        for (size_t i = 0; i < included.size(); ++i) {
            if (i) l += sep;
            l += field(texts.value(included[i]));
        }
        return l + QLatin1Char('\r');
    };

    // Only local data from here on: the pump may run handlers that change
    // or even close the list.
    QString out = line(captions);
    for (const QStringList& r : rows) {
        out += line(r);
        pumpOnce();
    }
    return writeFileAtomically(path, out.toUtf8());
}

// ---- row operations

void JSONListbox::selectAll()
{
    publishRows();
    if (RowCount() == 0 || ColumnCount() == 0) return;
    selectionModel()->select(QItemSelection(m_model->index(0, 0), m_model->index(RowCount() - 1, ColumnCount() - 1)),
                             QItemSelectionModel::Select);
}

void JSONListbox::deselectAll() { selectionModel()->clearSelection(); }

void JSONListbox::fillFromValues(int row, const QVariantMap& values)
{
    for (int c = 0; c < ColumnCount(); ++c) {
        const auto it = values.constFind(HeaderAt(c));
        if (it != values.constEnd()) m_model->setText(row, c, it.value().toString());
    }
}

void JSONListbox::fillFromValues(int row, const Json& values)
{
    if (!values.is_object()) return;
    for (int c = 0; c < ColumnCount(); ++c) {
        const auto it = values.find(utf8(HeaderAt(c)));
        if (it != values.end()) m_model->setText(row, c, jsonText(*it));
    }
}

void JSONListbox::addRow(const QVariantMap& values)
{
    const int r = m_model->append({});
    fillFromValues(r, values);
}

void JSONListbox::AddRow(const Json& values)
{
    const int r = m_model->append({});
    fillFromValues(r, values);
}

void JSONListbox::updateRow(int row, const QVariantMap& values)
{
    checkRow(row);
    fillFromValues(row, values);
    viewport()->update();
}

void JSONListbox::updateRow(int row, const Json& values)
{
    checkRow(row);
    for (int c = 0; c < ColumnCount(); ++c) {
        if (c >= JSONFields.size()) outOfRange("JSONFields has no entry for this column");
        if (!values.is_object()) continue;
        const auto it = values.find(utf8(JSONFields[c]));
        if (it != values.end()) m_model->setText(row, c, jsonText(*it));
    }
}

void JSONListbox::scrollToBottom()
{
    if (RowCount() == 0) return;
    setScrollPosition(RowCount() - 1);
}

void JSONListbox::scrollToTop() { setScrollPosition(0); }

void JSONListbox::sortBy(const QString& caption)
{
    for (int c = 0; c < ColumnCount(); ++c)
        if (asciiEquals(HeaderAt(c), caption)) {
            setSortingColumn(c);
            Sort();
            return;
        }
}

int JSONListbox::addTaggedRow(const Json& values, const QVariant& tag)
{
    AddRow(values);
    const int r = LastAddedRowIndex();
    setRowTagAt(r, tag);
    scrollToBottom();
    return r;
}

int JSONListbox::addTaggedRow(const QVariantMap& values, const QVariant& tag)
{
    addRow(values);
    const int r = LastAddedRowIndex();
    setRowTagAt(r, tag);
    scrollToBottom();
    return r;
}

void JSONListbox::selectByID(qint64 id)
{
    if (ColumnCount() == 0) return;
    for (int r = 0; r < RowCount(); ++r) {
        double v = 0;
        if (ListText::isNumeric(CellTextAt(r, 0), &v) && v == double(id)) {
            setSelectedRowIndex(r);
            return;
        }
    }
}

// ---- selection and input

void JSONListbox::onSelectionChanged()
{
    if (RowCount() > 0) {
        const int r = SelectedRowIndex();
        if (r >= 0 && ColumnCount() > 0) selectedID = CellTextAt(r, 0);
    }
    emit SelectionChanged();
}

void JSONListbox::mousePressEvent(QMouseEvent* e)
{
    // A list that requires a selection keeps it when the empty area is hit.
    if (RequiresSelection && !indexAt(e->position().toPoint()).isValid()) return;
    QTableView::mousePressEvent(e);
}

void JSONListbox::mouseDoubleClickEvent(QMouseEvent* e)
{
    const bool onRow = indexAt(e->position().toPoint()).isValid();
    QTableView::mouseDoubleClickEvent(e);
    if (onRow) emit DoublePressed();
}

void JSONListbox::keyPressEvent(QKeyEvent* e)
{
    // Ctrl+A selects every row only where several rows may be selected.
    if (e == QKeySequence::SelectAll && selectionMode() == QAbstractItemView::SingleSelection) {
        e->ignore();
        return;
    }
    QTableView::keyPressEvent(e);
}

bool JSONListbox::isEditableColumn(int column) const { return m_model->columnType(column) == TypeTextField; }

JSONListbox::EditorMove JSONListbox::editorMove(int row, int column, const QString& key, bool shift) const
{
    const int c = key.isEmpty() ? 0 : key[0].unicode();
    const int last = ColumnCount() - 1;
    EditorMove m{row, column, false};
    const auto target = [this, &m](int r, int col) {
        m.row = r;
        m.column = col;
        m.opens = r >= 0 && r < RowCount() && col >= 0 && col <= ColumnCount() - 1;
    };
    if (c == 9 && shift) {
        int r = row, col = column - 1;
        if (column == 0) { // go on in the row above, from its last column
            r = row - 1;
            col = last;
        }
        while (col >= 0 && !isEditableColumn(col)) --col;
        target(r, col);
    } else if (c == 9) {
        int r = row, col = column + 1;
        if (column == last) {
            r = row + 1;
            col = 1;
        }
        while (col <= last && !isEditableColumn(col)) ++col;
        target(r, col);
    } else if (c == 30) {
        target(row - 1, column);
    } else if (c == 31) {
        target(row + 1, column);
    }
    return m;
}

bool JSONListbox::editorKey(int row, int column, const QString& key, bool shift)
{
    const EditorMove m = editorMove(row, column, key, shift);
    if (m.opens) EditCellAt(m.row, m.column);
    const int c = key.isEmpty() ? 0 : key[0].unicode();
    if (c == 13 || c == 3) viewport()->update(); // the whole list shows the ended edit
    return emit CellKeyDown(m.row, m.column, key);
}

// ---- painting

bool JSONListbox::isDarkAppearance() const
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (QGuiApplication::styleHints()->colorScheme() != Qt::ColorScheme::Unknown)
        return QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark;
#endif
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

bool JSONListbox::isNumericCaption(const QString& caption) const
{
    return !NumericColumns.isEmpty() && !caption.isEmpty()
           && asciiLower(NumericColumns).contains(asciiLower(caption));
}

QColor JSONListbox::rowFill(int row, bool dark) const
{
    const bool odd = row % 2 != 0;
    return dark ? (odd ? RowColorAlternateDM : RowColorDM) : (odd ? RowColorAlternate : RowColor);
}

QFont JSONListbox::headerFont() const
{
    return layoutFont(HeaderFont, qreal(HeaderFontsize), false, font());
}

void JSONListbox::setLayoutFont(const QString& family, int size)
{
    setFont(layoutFont(family, size, false, font()));
}

JSONListbox::HeaderPaint JSONListbox::headerPaint(int column) const
{
    HeaderPaint hp;
    const int a = ColumnAlignmentAt(column);
    hp.alignment = a == AlignRight ? AlignRight : a == AlignCenter ? AlignCenter : (a == 0 || a == 1) ? AlignLeft : 0;
    hp.sorted = column == m_sortColumn;
    hp.caption = HeaderAt(column) + (hp.sorted ? QStringLiteral("    ") : QString());
    const qreal h = m_header->height();
    hp.captionY = int(h / 2 - qreal(HeaderFontsize) / 2 - 4);
    hp.arrowY = int(h / 2 - 7 - 4);
    hp.arrow = m_sortDirections.at(size_t(column)) == 1 ? QString(QChar(0x02C4)) : QString(QChar(0x02C5));
    hp.arrowColor = HeaderFontColor;
    hp.arrowColor.setAlpha(180);
    return hp;
}

JSONListbox::CellPaint JSONListbox::cellPaint(int row, int column) const
{
    CellPaint cp;
    cp.background = rowFill(row, isDarkAppearance());
    const bool exists = row >= 0 && row < RowCount() && column >= 0 && column < ColumnCount();
    const bool selected = exists && RowSelectedAt(row);
    if (selected) cp.background = RowColorSelected;
    cp.textColor = selected ? RowTextSelectedColor : RowTextColor;
    if (!exists) return cp;
    const bool marked = row <= LastAddedRowIndex();
    cp.editMark = MarkEditable && isEditableColumn(column) && marked;
    if (MarkNotEditable && ColumnTypeAt(column) == TypeDefault && marked) cp.textColor = NotEditableColor;
    // A text from a shop or an archive shows its control and direction characters.
    cp.text = ShownText::visible(CellTextAt(row, column));
    // Shown as 0, never stored as 0.
    if (isNumericCaption(HeaderAt(column)) && !ListText::isNumeric(cp.text)) cp.text = QStringLiteral("0");
    return cp;
}

void JSONListbox::paintCell(QPainter* p, const QRect& rect, int row, int column)
{
    const CellPaint cp = cellPaint(row, column);
    const int w = rect.width(), h = rect.height();
    p->save();
    p->translate(rect.topLeft());
    p->setClipRect(0, 0, w, h);
    p->fillRect(0, 0, w, h, cp.background);
    p->setPen(cp.textColor);
    p->setFont(font());
    emit PaintCellBackground(p, row, column);
    if (cp.editMark) {
        p->save();
        p->setFont(layoutFont(QString(), 14, font().bold(), font()));
        p->setPen(QColor(0x60, 0x60, 0x60));
        p->drawText(QPointF(w - 20, DefaultRowHeight() - 8), QStringLiteral("..."));
        p->restore();
    }
    if (m_gridStyle >= 2) {
        // One device pixel along the cell's bottom and right edges, the last
        // ones its fill covers: a line one layout pixel wide would come out
        // one or two pixels thick on a screen scaled by a fraction, some
        // with a strip of the cell's fill beyond it.
        const QColor grid(0xE2, 0xE4, 0xE8);
        const QTransform& t = p->deviceTransform();
        const qreal across = 1.0 / qMax(qreal(1), std::abs(t.m22())), along = 1.0 / qMax(qreal(1), std::abs(t.m11()));
        if (m_gridStyle == 2 || m_gridStyle == 4) p->fillRect(QRectF(0, h - across, w, across), grid);
        if (m_gridStyle == 3 || m_gridStyle == 4) p->fillRect(QRectF(w - along, 0, along, h), grid);
    }
    p->setPen(cp.textColor);
    p->setFont(font());
    const QFontMetrics fm(font());
    const int x = 4, y = (h + fm.ascent() - fm.descent()) / 2;
    const bool ownerDrew = emit PaintCellText(p, row, column, x, y);
    if (!ownerDrew) {
        p->setPen(cp.textColor);
        p->setFont(font());
        const QRect textRect(x, 0, w - 2 * x, h);
        const int a = m_model->alignment(column);
        const Qt::Alignment align =
            (a == AlignRight ? Qt::AlignRight : a == AlignCenter ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
        p->drawText(textRect, int(align), fm.elidedText(cp.text, Qt::ElideRight, textRect.width()));
    }
    p->restore();
}

void JSONListbox::paintEvent(QPaintEvent* e)
{
    QTableView::paintEvent(e);
    // The empty area below the last row keeps the alternating fill.
    const int shown = m_model->rowCount();
    int y = 0;
    if (shown > 0) y = rowViewportPosition(shown - 1) + rowHeight(shown - 1);
    const int rowH = qMax(1, DefaultRowHeight());
    const bool dark = isDarkAppearance();
    QPainter p(viewport());
    for (int r = shown; y < viewport()->height(); ++r, y += rowH)
        p.fillRect(0, y, viewport()->width(), rowH, rowFill(r, dark));
}
