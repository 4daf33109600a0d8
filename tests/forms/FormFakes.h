#pragma once
// A widget page stand-in that records its calls and answers from a map.
#include <QStringList>
#include <QWidget>
#include <map>

#include "common/QtPrinters.h"
#include "forms/JSONBinding.h"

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
