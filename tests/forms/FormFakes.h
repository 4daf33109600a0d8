#pragma once
// Stand-ins for the two bound kinds that live outside plain widgets: a list
// on a tree widget and a widget page that answers from a map.
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>
#include <map>

#include "forms/JSONBinding.h"

class FakeList : public QTreeWidget, public JSONBoundList {
public:
    explicit FakeList(QWidget* parent = nullptr) : QTreeWidget(parent)
    {
        setColumnCount(2);
        setHeaderLabels({QStringLiteral("name"), QStringLiteral("qty")});
    }
    QString key, tag;
    QString boundJSONKey() const override { return key; }
    QString boundFormTag() const override { return tag; }
    void populate(const Json& json, const QString& k) override
    {
        clear();
        if (json.is_null()) return;
        const Json* src = k.isEmpty() ? &json : nullptr;
        if (!k.isEmpty() && json.is_object() && json.contains(k.toStdString())) src = &json[k.toStdString()];
        if (!src || !src->is_array()) return;
        for (const Json& row : *src)
            addTopLevelItem(new QTreeWidgetItem(
                {QString::fromStdString(row.value("name", "")), QString::fromStdString(row.value("qty", ""))}));
    }
    Json getJSON(const QString& k, bool) const override
    {
        Json rows = Json::array();
        for (int i = 0; i < topLevelItemCount(); ++i)
            rows.push_back({{"name", topLevelItem(i)->text(0).toStdString()},
                            {"qty", topLevelItem(i)->text(1).toStdString()}});
        return k.isEmpty() ? rows : Json{{k.toStdString(), rows}};
    }
    void removeAllRows() override { clear(); }
};

class FakeWidget : public QWidget, public JSONWidgetBinding {
public:
    explicit FakeWidget(QWidget* parent = nullptr) : QWidget(parent) {}
    QStringList calls;                 // every script handed to the page, in order
    std::map<QString, Json> answers;   // evaluate(script) answers
    int changedEvents = 0;
    void runAsync(const QString& script) override { calls << script; }
    void runWithText(const QString& func, const QString& text) override
    {
        calls << func + QStringLiteral("|") + text;
    }
    Json evaluate(const QString& script) override
    {
        calls << script;
        auto it = answers.find(script);
        return it == answers.end() ? Json() : it->second;
    }
    void raiseChangedEvent() override { ++changedEvents; }
};
