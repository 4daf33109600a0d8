#pragma once
// The decisions of the order jobs (a fetch or an export) on plain data: which
// engine answer belongs to the job that waits, what it makes of the listed
// and kept orders, and what the user is told. The window (OrderJob) sends the
// requests, waits, and shows what comes out here.
//
// In: the request (its kind, the shop it is for, the exported numbers), the
// engine's answer or message, the kept orders (KeptOrders, with the engine's
// export records beside them) and the current shop. Out: the list document
// to show, the kept and exported numbers (in KeptOrders and its file), the
// fetch time and the message.
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>

#include "mainwindow/behaviour/KeptOrders.h"

class OrderJobCore {
public:
    using Json = nlohmann::ordered_json;
    enum class Kind { None, Fetch, Export };

    // What one event makes of the job.
    struct Step {
        bool taken = false;       // the event was the waiting job's own
        bool ended = false;       // the job is over: its wait ends
        bool listChanged = false; // `listed` is the list document to show now
        Json listed;
        QString fetchTime;        // a fetch delivered: the fetch time to keep
        QString message;          // for the user; empty: nothing to tell
        QStringList orders;       // the orders `message` asks the user to deal with, in the order it names them
        QString dropped;          // why the event was not the job's (for the log); empty: it was
    };

    explicit OrderJobCore(KeptOrders& kept) : m_kept(kept) {}

    Kind waiting() const { return m_kind; }
    // The name sent with the job's request ("orderJob"), which the engine
    // gives back with its result and its error.
    const QString& job() const { return m_job; }
    const QString& shop() const { return m_shop; }
    bool delivered() const { return m_delivered; }
    // The orders of the export that waits.
    const QStringList& exporting() const { return m_exporting; }

    // The kept orders follow `shop` (read when `listed` holds another shop's)
    // and the engine's export records are taken in. Before a fetch or an
    // export, and when the kept orders are shown.
    Step settle(const QString& shop, const Json& listed);

    // A fetch for `shop` (asking for the closed orders too: `listsClosed`) is
    // about to be sent; returns the job's name. An export of `ids` likewise.
    QString beginFetch(const QString& shop, bool listsClosed);
    QString beginExport(const QString& shop, const QStringList& ids);

    // Whether a fetch waits for its result (else "listOrdersDone" is dropped
    // unread).
    bool wantsFetchResult() const { return m_kind == Kind::Fetch; }
    // "listOrdersDone": `result` is the fetch result read back from the
    // engine (not an object when it could not be read); `now` the fetch time.
    Step fetched(const Json& result, const QString& currentShop, const Json& listed, const QString& now);
    // Whether an export's message naming `job` ("orderJob") is to be taken:
    // one naming a job only by the export of that job that waits; one naming
    // none (as from an engine that does not send it) as it comes.
    bool ownsExportMessage(const QString& job) const;
    // "exportOrders" with `step`, naming `job`; only the waiting export's own
    // "done" ends it. Another job's step is dropped (a late "done" of an
    // earlier export whose wait ended never ends a later export's wait).
    // `notice`: what the engine tells the user with a "done" (an earlier
    // export file it renamed to make room); told whoever's end it is, as it
    // is about files on the drive.
    Step exportStep(const QString& step, const QString& job, const QString& currentShop, const Json& listed,
                    const QString& notice = QString());
    // "error": `error` is the message's object (null when it could not be
    // read), `text` the message shown for it; the orders it asks the user to
    // deal with come beside its text ("errorOrders").
    Step failed(const Json& error, const QString& text, const QString& currentShop, const Json& listed);
    // The wait ended without the job's closing message (`text` says why: the
    // engine fell silent or ended). For an export whose file the engine's
    // record proves written, that file and its orders are told first;
    // otherwise `unsure` (what the user should check) follows `text`.
    Step abandoned(const QString& text, const QString& unsure, const QString& currentShop, const Json& listed);

    // What the user is told of export records taken in; empty when nothing.
    // The damaged ones are told apart (damagedText), always. `orders`
    // receives the orders it asks the user to check, in the order it names
    // them.
    static QString exportsText(const QList<KeptOrders::Export>& records, QStringList* orders = nullptr);
    // `exportFolder`: the export folder to check (the one the settings name now).
    static QString damagedText(const QList<KeptOrders::Export>& records, const QString& exportFolder);

    // The export folder the settings name now (told with a damaged record).
    std::function<QString()> exportFolder;

private:
    // Follows `shop` and takes the export records in; `tell`: the records
    // are told (not when the export's own end said it already).
    // `taken` receives the records taken in.
    Step takeInExports(const QString& shop, const Json& listed, bool tell, QList<KeptOrders::Export>* taken = nullptr);
    QString keptProblem(const QString& cause) const;
    QString storeKept(const Json& listed) const;
    void end();

    KeptOrders& m_kept;
    Kind m_kind = Kind::None;
    QString m_job;
    QString m_shop;
    QStringList m_exporting;
    bool m_listsClosed = false;
    bool m_delivered = false;
    unsigned m_count = 0;
};
