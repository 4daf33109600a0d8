#pragma once
// A dialog backend for tests: records every text shown and answers from a
// script instead of blocking.
#include <QStringList>
#include <deque>

#include "app/DialogTool.h"

class RecordingDialogs : public DialogBackend {
public:
    struct Shown {
        QString kind;   // "message", "confirm", "folder", "file", "files"
        QString text;   // message text, or the chooser's title
        QStringList captions;
        QStringList orders; // of a message: the orders it asks to deal with
    };

    RecordingDialogs() { Dialogs::setBackend(this); }
    ~RecordingDialogs() override { Dialogs::setBackend(nullptr); }

    // Scripted answers, taken in order; an empty queue answers "" (closed).
    std::deque<QString> answers;
    std::vector<Shown> shown;

    QStringList messages() const
    {
        QStringList r;
        for (const auto& s : shown)
            if (s.kind == QLatin1String("message")) r << s.text;
        return r;
    }

    void message(const QString& text, const QString& title, const QStringList& orders) override
    {
        shown.push_back({QStringLiteral("message"), text, {title}, orders});
    }
    QString confirm(const QString& message, const QString& action, const QString& cancel) override
    {
        shown.push_back({QStringLiteral("confirm"), message, {action, cancel}});
        return next();
    }
    QString selectFolder(const QString& initial, const QString& title, const QString& action,
                         const QString& cancel) override
    {
        shown.push_back({QStringLiteral("folder"), title, {initial, action, cancel}});
        return next();
    }
    QStringList selectFiles(const QString& initial, const QString& title, const QString& prompt,
                            const QString& action, const QString& cancel, bool multiple) override
    {
        shown.push_back({multiple ? QStringLiteral("files") : QStringLiteral("file"), title,
                         {initial, prompt, action, cancel}});
        const QString a = next();
        return a.isEmpty() ? QStringList() : a.split(QLatin1Char('\n'));
    }

private:
    QString next()
    {
        if (answers.empty()) return QString();
        QString a = answers.front();
        answers.pop_front();
        return a;
    }
};
