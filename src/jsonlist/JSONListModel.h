#pragma once
#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

// The rows of a JSONListbox: one text per column and a tag per row, column
// captions, alignments and types. Rows appended while a long fill runs are
// stored at once but announced to the views in batches (`publish`), so the
// event pump between rows stays cheap; everything that reads rows through
// the list sees them at once.
class JSONListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        QStringList cells;
        QVariant tag;
    };

    explicit JSONListModel(QObject* parent = nullptr);

    // --- columns
    void setCaptions(const QStringList& captions);
    const QStringList& captions() const { return m_captions; }
    int columns() const { return int(m_captions.size()); }
    void setCaption(int column, const QString& caption);
    int alignment(int column) const { return m_alignment.at(column); }
    void setAlignment(int column, int value);
    int columnType(int column) const { return m_types.at(column); }
    void setColumnType(int column, int value);

    // --- rows (all rows, announced or not)
    int rows() const { return int(m_rows.size()); }
    const Row& row(int r) const { return m_rows.at(size_t(r)); }
    QString text(int r, int c) const;
    void setText(int r, int c, const QString& text);
    QVariant tag(int r) const { return m_rows.at(size_t(r)).tag; }
    void setTag(int r, const QVariant& tag) { m_rows.at(size_t(r)).tag = tag; }
    int lastAdded() const { return m_lastAdded; }

    void removeAll();
    // Removes the first `count` rows (all rows when there are fewer).
    void removeFirst(int count);
    // Appends a row; with `deferred` the views learn of it at the next
    // publish (at the latest after `publishInterval` ms of appending).
    int append(QStringList cells, bool deferred = false);
    void publish();
    bool hasUnpublished() const { return m_published < int(m_rows.size()); }
    static constexpr int publishInterval = 40;

    // Reorders the rows stably by `less`; selections follow their rows. The
    // merge sort stays safe with comparisons that are not a strict order.
    void sortRows(const std::function<int(const Row&, const Row&)>& compare, bool ascending);

    // --- QAbstractTableModel
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QStringList m_captions;
    std::vector<int> m_alignment;
    std::vector<int> m_types;
    std::vector<Row> m_rows;
    int m_published = 0;
    int m_lastAdded = -1;
    QElapsedTimer m_sincePublish;
};
