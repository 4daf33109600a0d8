#pragma once
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "app/AsciiCase.h"

// A small dictionary from text to text that keeps its entries in the order
// they were added (the column order of a filled list rests on it). Keys are
// compared ignoring the case of A-Z; setting an existing key keeps its place.
class JSONKeyMap {
public:
    using Entry = std::pair<QString, QString>;

    void set(const QString& key, const QString& value)
    {
        for (Entry& e : m_entries)
            if (asciiEquals(e.first, key)) {
                e.second = value;
                return;
            }
        m_entries.emplace_back(key, value);
    }

    bool hasKey(const QString& key) const { return find(key) != nullptr; }
    // The value of `key`, or nullptr when there is none.
    const QString* find(const QString& key) const
    {
        for (const Entry& e : m_entries)
            if (asciiEquals(e.first, key)) return &e.second;
        return nullptr;
    }
    QString value(const QString& key, const QString& fallback = QString()) const
    {
        const QString* v = find(key);
        return v ? *v : fallback;
    }
    bool remove(const QString& key)
    {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (asciiEquals(it->first, key)) {
                m_entries.erase(it);
                return true;
            }
        return false;
    }
    void clear() { m_entries.clear(); }
    int count() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    QStringList keys() const
    {
        QStringList r;
        for (const Entry& e : m_entries) r << e.first;
        return r;
    }
    QStringList values() const
    {
        QStringList r;
        for (const Entry& e : m_entries) r << e.second;
        return r;
    }
    const std::vector<Entry>& entries() const { return m_entries; }

    // Value to key, built in entry order: when two keys share a value the
    // later key wins.
    JSONKeyMap inverted() const
    {
        JSONKeyMap r;
        for (const Entry& e : m_entries) r.set(e.second, e.first);
        return r;
    }

private:
    std::vector<Entry> m_entries;
};
