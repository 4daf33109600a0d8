#include "jsonlist/JSONListModel.h"

#include "app/ShownText.h"

#include <algorithm>
#include <stdexcept>

JSONListModel::JSONListModel(QObject* parent) : QAbstractTableModel(parent) {}

void JSONListModel::setCaptions(const QStringList& captions)
{
    beginResetModel();
    m_captions = captions;
    m_alignment.assign(size_t(captions.size()), 0);
    m_types.assign(size_t(captions.size()), 0);
    for (Row& r : m_rows) r.cells.resize(captions.size());
    m_published = int(m_rows.size());
    endResetModel();
}

void JSONListModel::setCaption(int column, const QString& caption)
{
    m_captions[column] = caption;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void JSONListModel::setAlignment(int column, int value)
{
    m_alignment.at(size_t(column)) = value;
    if (m_published > 0) emit dataChanged(index(0, column), index(m_published - 1, column));
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void JSONListModel::setColumnType(int column, int value)
{
    m_types.at(size_t(column)) = value;
    if (m_published > 0) emit dataChanged(index(0, column), index(m_published - 1, column));
}

QString JSONListModel::text(int r, int c) const
{
    const Row& row = m_rows.at(size_t(r));
    if (c < 0 || c >= m_captions.size()) throw std::out_of_range("column index out of range");
    return c < row.cells.size() ? row.cells[c] : QString();
}

void JSONListModel::setText(int r, int c, const QString& text)
{
    Row& row = m_rows.at(size_t(r));
    if (c < 0 || c >= m_captions.size()) throw std::out_of_range("column index out of range");
    if (row.cells.size() < m_captions.size()) row.cells.resize(m_captions.size());
    row.cells[c] = text;
    if (r < m_published) emit dataChanged(index(r, c), index(r, c));
}

void JSONListModel::removeAll()
{
    beginResetModel();
    m_rows.clear();
    m_published = 0;
    m_lastAdded = -1;
    endResetModel();
}

void JSONListModel::removeFirst(int count)
{
    count = qMin(count, int(m_rows.size()));
    if (count <= 0) return;
    publish();
    beginRemoveRows({}, 0, count - 1);
    m_rows.erase(m_rows.begin(), m_rows.begin() + count);
    m_published = int(m_rows.size());
    m_lastAdded = m_lastAdded >= count ? m_lastAdded - count : -1;
    endRemoveRows();
}

int JSONListModel::append(QStringList cells, bool deferred)
{
    cells.resize(m_captions.size());
    if (!deferred) {
        publish();
        const int r = int(m_rows.size());
        beginInsertRows({}, r, r);
        m_rows.push_back({std::move(cells), {}});
        m_published = r + 1;
        endInsertRows();
        m_lastAdded = r;
        return r;
    }
    if (!hasUnpublished()) m_sincePublish.start();
    m_rows.push_back({std::move(cells), {}});
    m_lastAdded = int(m_rows.size()) - 1;
    if (m_sincePublish.elapsed() >= publishInterval) publish();
    return m_lastAdded;
}

void JSONListModel::publish()
{
    if (!hasUnpublished()) return;
    beginInsertRows({}, m_published, int(m_rows.size()) - 1);
    m_published = int(m_rows.size());
    endInsertRows();
}

void JSONListModel::sortRows(const std::function<int(const Row&, const Row&)>& compare, bool ascending)
{
    publish();
    const size_t n = m_rows.size();
    if (n < 2) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);

    std::vector<int> order(n), buffer(n);
    for (size_t i = 0; i < n; ++i) order[i] = int(i);
    // "b goes before a" decides; equal rows keep their order (stable).
    auto before = [&](int b, int a) {
        const int c = compare(m_rows[size_t(b)], m_rows[size_t(a)]);
        return ascending ? c < 0 : c > 0;
    };
    // Bottom-up merge sort: every loop is bounded by the indices, whatever
    // the comparison answers.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) buffer[k++] = before(order[j], order[i]) ? order[j++] : order[i++];
            while (i < mid) buffer[k++] = order[i++];
            while (j < hi) buffer[k++] = order[j++];
        }
        order.swap(buffer);
    }

    std::vector<Row> sorted;
    sorted.reserve(n);
    std::vector<int> newPos(n);
    for (size_t i = 0; i < n; ++i) {
        sorted.push_back(std::move(m_rows[size_t(order[i])]));
        newPos[size_t(order[i])] = int(i);
    }
    m_rows.swap(sorted);
    if (m_lastAdded >= 0) m_lastAdded = newPos[size_t(m_lastAdded)];

    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from)
        to << (i.isValid() ? index(newPos[size_t(i.row())], i.column()) : QModelIndex());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int JSONListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_published;
}

int JSONListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_captions.size());
}

QVariant JSONListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_published) return {};
    // Shown (and read out) with control and direction characters visible; edited as stored.
    if (role == Qt::DisplayRole) return ShownText::visible(text(index.row(), index.column()));
    if (role == Qt::EditRole) return text(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
        const int a = m_alignment[size_t(index.column())];
        const Qt::Alignment h = a == 3 ? Qt::AlignRight : a == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
        return QVariant::fromValue(h | Qt::AlignVCenter);
    }
    return {};
}

bool JSONListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.row() >= m_published) return false;
    setText(index.row(), index.column(), value.toString());
    return true;
}

QVariant JSONListModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_captions.size())
        return m_captions[section];
    return {};
}

Qt::ItemFlags JSONListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (m_types[size_t(index.column())] == 3) f |= Qt::ItemIsEditable;
    return f;
}
