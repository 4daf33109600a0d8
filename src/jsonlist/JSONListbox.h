#pragma once
#include <QColor>
#include <QHeaderView>
#include <QPointer>
#include <QStringList>
#include <QTableView>
#include <QVariantMap>
#include <nlohmann/json.hpp>
#include <optional>

#include "jsonlist/JSONKeyMap.h"

class JSONListModel;
class JSONListHeader;
class JSONListDelegate;

// The program's list for tabular data that lives as JSON: it fills itself
// from an array of flat objects (renaming keys through KeyMap, keeping only
// rows that match `filter`), hands its rows back as JSON under their
// document keys, loads and saves them as a JSON file, exports CSV, lets the
// user edit marked columns and paints its header and rows itself.
//
// Rows and columns count from 0. Operations given an index outside the list
// throw std::out_of_range; everything else reports through its result.
// The column set-up (header height, right-aligned and editable columns) is
// applied once when the list opens: on its first show, or by open().
class JSONListbox : public QTableView {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // Column alignment and column type values.
    enum { AlignDefault = 0, AlignLeft = 1, AlignCenter = 2, AlignRight = 3 };
    enum { TypeDefault = 0, TypeTextField = 3 };

    explicit JSONListbox(QWidget* parent = nullptr);
    ~JSONListbox() override;

    // ---- settings (the designer values replace these before opening)
    QString JSONKey;
    qint64 HeaderFontsize = 12;
    QColor HeaderBackgroundColor{0xDD, 0xDE, 0xDF};
    QColor HeaderFontColor{0x30, 0x30, 0x30};
    QString HeaderFont = QStringLiteral("Arial");
    QColor RowColor{0xFF, 0xFF, 0xFF};
    QColor RowColorAlternate{0xF3, 0xF6, 0xFA};
    QColor RowColorSelected{0xBB, 0xD0, 0xE5};
    QColor RowColorDM{0x21, 0x1E, 0x1E};
    QColor RowColorAlternateDM{0x29, 0x26, 0x26};
    QColor RowTextColor{0x30, 0x30, 0x30};
    QColor RowTextSelectedColor{0x30, 0x30, 0x30};
    qint64 HeaderRowHeight = 25;
    QString FormTag;
    QStringList JSONFields;
    QString EditableColumns;
    QString selectedID;
    QString RightAlignedColumns;
    QString filter;
    bool MarkEditable = false;
    bool MarkNotEditable = true;
    QColor NotEditableColor{0x80, 0x81, 0x82};
    QString NumericColumns;
    bool debug = false;
    JSONKeyMap KeyMap;

    // ---- the list control underneath
    void setColumns(const QStringList& captions);
    // Captions separated by TAB characters.
    void setInitialValue(const QString& captions);
    // Widths separated by ",": pixels, "*" for what the others leave, 0 hides.
    void setColumnWidths(const QString& widths);
    int ColumnCount() const;
    QString HeaderAt(int column) const;
    void setHeaderAt(int column, const QString& caption);
    int ColumnAlignmentAt(int column) const;
    void setColumnAlignmentAt(int column, int alignment);
    int ColumnTypeAt(int column) const;
    void setColumnTypeAt(int column, int type);
    int ColumnSortDirectionAt(int column) const; // 1 ascending, -1 descending
    void setColumnSortDirectionAt(int column, int direction);
    int SortingColumn() const { return m_sortColumn; } // -1: none
    void setSortingColumn(int column);
    void Sort();

    int RowCount() const;
    void RemoveAllRows();
    void RemoveFirstRows(int count); // the oldest rows of a list that only appends
    void AddRow(const QStringList& texts); // the list's own row adding
    void AddRow(const QString& text);
    void AddRow(const char* text) { AddRow(QString::fromUtf8(text)); }
    int LastAddedRowIndex() const;
    QString CellTextAt(int row, int column) const;
    void setCellTextAt(int row, int column, const QString& text);
    QVariant RowTagAt(int row) const;
    void setRowTagAt(int row, const QVariant& tag);
    bool RowSelectedAt(int row) const;
    void setRowSelectedAt(int row, bool selected);
    int SelectedRowIndex() const; // the first selected row, -1 when none
    void setSelectedRowIndex(int row); // -1 clears the selection
    int SelectedRowCount() const;
    int ScrollPosition() const;
    void setScrollPosition(int row);
    int DefaultRowHeight() const;
    void setDefaultRowHeight(int height);
    void setRowSelectionType(int type); // 0 one row, 1 several rows
    bool RequiresSelection = false;
    void setGridLineStyle(int style); // 0/1 none, 2 horizontal, 3 vertical, 4 both
    int GridLineStyle() const { return m_gridStyle; }
    void setHasHeader(bool on);
    void setHasBorder(bool on);
    void EditCellAt(int row, int column);
    // True while a cell editor is open.
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

    // Applies the column set-up and raises Opening; runs once.
    void open();
    bool isOpen() const { return m_opened; }

    // ---- filling, JSON, files
    virtual void populate(const Json& json, const QString& key);
    virtual void load(const QString& path, bool relative, const QString& key);
    // The second and third argument are accepted and ignored. Returns false
    // when the file could not be written; the old file then stays whole.
    virtual bool save(const QString& path, const QString& unused = QString(), bool unusedFlag = false,
                      bool relative = false);
    virtual Json getJSON(const QString& key, bool selectedOnly);
    virtual QString getAppResourcesPath() const;
    void selectAll() override;
    virtual void deselectAll();
    virtual void addRow(const QVariantMap& values);
    virtual void AddRow(const Json& values);
    virtual void updateRow(int row, const QVariantMap& values);
    virtual void updateRow(int row, const Json& values);
    virtual QString cellTextByColumn(int row, const QString& caption);
    // Without `columns` every column is written.
    virtual bool saveCSV(const QString& path, const QString& separator,
                         const std::optional<QStringList>& columns = std::nullopt);
    void scrollToBottom();
    void scrollToTop();
    virtual QString cellTextByField(int row, const QString& field);
    virtual Json getRowJSON(int row);
    virtual Json getCellJSON(int row, int column);
    virtual void sortBy(const QString& caption);
    virtual int addTaggedRow(const Json& values, const QVariant& tag);
    virtual int addTaggedRow(const QVariantMap& values, const QVariant& tag);
    virtual void selectByID(qint64 id);
    virtual void doFilter(const QString& text);
    virtual void initFilter();

    // The font of the rows and of the cell editor as a layout gives it:
    // family and size in the layout's pixel units (0 keeps the size).
    void setLayoutFont(const QString& family, int size);
    // HeaderFont at HeaderFontsize, in the same units.
    QFont headerFont() const;

    // ---- painting decisions (also read by tests)
    struct HeaderPaint {
        QString caption;     // with four blanks appended in the sort column
        int captionY = 0;    // top of the caption's text line
        int alignment = 0;
        bool sorted = false;
        QString arrow;       // U+02C4 ascending, U+02C5 otherwise
        int arrowY = 0;
        QColor arrowColor;
    };
    HeaderPaint headerPaint(int column) const;

    struct CellPaint {
        QColor background;   // row fill, the selection fill over it
        QColor textColor;
        QString text;        // what is shown ("0" for a non-number in a numeric column)
        bool editMark = false;
    };
    CellPaint cellPaint(int row, int column) const;

    // The system's dark appearance; asked for every cell painted.
    virtual bool isDarkAppearance() const;

signals:
    // The painter's origin is the cell's top-left corner; it is clipped to
    // the cell. x and y are where the list would draw the text (left edge,
    // baseline). Return true when the handler drew the text itself.
    bool PaintCellText(QPainter* g, int row, int column, int x, int y);
    void PaintCellBackground(QPainter* g, int row, int column);
    void Opening();
    void SelectionChanged();
    // A key pressed while a cell is edited, after the list's own moves;
    // true consumes the key.
    bool CellKeyDown(int row, int column, const QString& key);
    void DoublePressed();

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    friend class JSONListDelegate;
    friend class JSONListHeader;
    void onSelectionChanged();
    void onHeaderClicked(int column);
    bool isEditableColumn(int column) const;
    bool isNumericCaption(const QString& caption) const;
    bool isNumericField(const QString& field, const QStringList& numericNames) const;
    void ensureFields();
    // Adds one cell under its document key, its number in point form.
    void putCell(Json& o, int row, int column, const JSONKeyMap& inverse, const QStringList& numericNames) const;
    Json rowObject(int row, const JSONKeyMap& inverse, const QStringList& numericNames) const;
    // The fill of a row that is not selected: alternating, light or dark.
    QColor rowFill(int row, bool dark) const;
    void fillFromValues(int row, const QVariantMap& values);
    void fillFromValues(int row, const Json& values);
    void paintCell(QPainter* p, const QRect& rect, int row, int column);
    void publishRows();
    // Where the list's own handling of a key moves the cell editor: the
    // target cell (the searched row and column when nothing was found) and
    // whether an editor opens there.
    struct EditorMove {
        int row;
        int column;
        bool opens;
    };
    EditorMove editorMove(int row, int column, const QString& key, bool shift) const;
    // The list's own moves of the cell editor; returns the owner's answer.
    bool editorKey(int row, int column, const QString& key, bool shift);
    int compareRows(const QString& a, const QString& b) const;
    // Throw std::out_of_range for an index outside the columns or the rows.
    void checkColumn(int column) const;
    void checkRow(int row) const;

    JSONListModel* m_model = nullptr;
    JSONListHeader* m_header = nullptr;
    JSONListDelegate* m_delegate = nullptr;
    bool m_opened = false;
    int m_sortColumn = -1;
    std::vector<int> m_sortDirections;
    QString m_columnWidths;
    int m_gridStyle = 0;
    quint64 m_fillGeneration = 0;
    Json m_filterData; // null until initFilter
};
