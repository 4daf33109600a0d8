#pragma once
// The orders list's memory: each shop's fetched orders stay listed until
// they are exported, also over a restart, and its exported ones are never
// listed again. They are kept in one file in the program folder, one entry
// per shop (ShopProfiles::sameShop); an entry stays under the key it was
// first written with.
//
// Plain data in and out: a list document is {"rows": [one object per
// order]}, as the orders list and the engine's fetch result hold it; the
// window shows what comes out.
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>

class KeptOrders {
public:
    using Json = nlohmann::ordered_json;
    using ShapeCheck = std::function<QString(const Json&)>;
    // Reads the file at `path`: its document, or an empty object when there
    // is none or it cannot be used (`shapeProblem` names why a document does
    // not have the file's layout; `consequence` is what the user misses when
    // a damaged file had to be put aside).
    using ReadFile = std::function<Json(const QString& path, const ShapeCheck& shapeProblem, const QString& consequence)>;
    // Whether the file at `path` may be written (not when it is damaged and
    // could not be put aside).
    using MayWrite = std::function<bool(const QString& path)>;

    // `folder` holds the file (ending in a separator); empty: the program
    // folder, as it is at each use.
    KeptOrders(ReadFile read, MayWrite mayWrite, QString folder = QString());

    static QString fileName(); // "sync-orders-kept.json"
    QString path() const;
    // Why a document does not have the layout this file is written in; empty when it has.
    static QString shapeProblem(const Json& document);

    // The shop whose kept orders were read last.
    const QString& shop() const { return m_shop; }
    // Whether those are the kept orders of `shop` (ShopProfiles::sameShop).
    bool belongsTo(const QString& shop) const;

    // Reads `shop`'s entry: its exported numbers, and its kept orders that
    // are not exported as the list document returned. From now on the kept
    // orders are that shop's.
    Json load(const QString& shop);
    // Writes the shop's entry (removed when it holds nothing), the other
    // shops' entries as they are, atomically and for the owner alone: the
    // orders of `listed` and the exported numbers. An empty text, or why the
    // file could not be written.
    QString store(const Json& listed) const;

    // What the engine reads again from the shop before a fetch, as
    // comma-separated numbers: the orders of `listed` in their order, and
    // the exported numbers sorted.
    static QString listedNumbers(const Json& listed);
    QString exportedNumbers() const;
    const QSet<QString>& exported() const { return m_exported; }

    // A fetch result (`fetched`: "rows", and when the engine read the kept
    // orders again "kept" and "openExported") added to the orders of
    // `listed`; returns the list document to show. `closedFetched`: the fetch
    // asked for the closed orders too.
    Json merge(const Json& listed, const Json& fetched, bool closedFetched);
    // The orders `ids` were exported: their numbers are kept, and `listed`
    // without them is returned.
    Json takeOut(const Json& listed, const QStringList& ids);

    // The engine's record of one export (a file of its own beside this one,
    // written before the export file gets its name and again once it has
    // it): the orders it put into which file, for which shop.
    struct Export {
        QString record;     // the record's own file
        QString shop;
        QStringList orders;
        QString file;       // the export file (found by its content when the name was not confirmed)
        bool written;       // the file is complete: its orders count as exported
        QString job;        // the export job that wrote it ("orderJob"); empty when the request named none
        qint64 size = -1;   // the file's size in bytes as the record names it; -1: not named
        // A complete file is no longer found (not under its name, nor by its
        // content in its folder): moved elsewhere, imported or deleted.
        bool gone = false;
        // Where the file is not found: the size of the file that lies under
        // its name instead (-1: none), and whether that is the earlier export
        // file that lay there before the export (by its size).
        qint64 atName = -1;
        bool earlierAtName = false;
        // Empty files the engine made to hold a name for a rename, left by an
        // end before the rename, that could not be removed.
        QStringList emptyLeft;
        // Names the record gives as such empty files that are none of the
        // export's own (not in its folder, or not an export file's name): left
        // alone.
        QStringList foreignHeld;
        QDateTime time;     // when the record was last written: when the export ran
        // What the engine tells of the earlier export files it renamed to make
        // room for this one, as far as they lie under their new names now
        // (empty: none, or the engine ended before the rename); told when the
        // export's end was not.
        QString notice;
        // A record that cannot be read: why (empty: it was read), and where
        // it was set aside (empty: it could not be moved, `asideProblem` says why).
        QString damage;
        QString aside;
        QString asideProblem;
    };
    static QString exportRecordPrefix(); // "sync-orders-export-"
    // A damaged record set aside is deleted this many days after it was set aside.
    static constexpr int kDamagedRecordDays = 30;
    // Why a record's document does not have the layout the engine writes;
    // empty when it has.
    static QString recordShapeProblem(const Json& document);
    // Takes in the engine's export records, whatever became of the engine
    // and the program after them: the orders of a written file are kept as
    // exported, taken out of `listed` for this shop and out of its entry for
    // another one; a record whose file was never given its name changes
    // nothing. The file is written, then the records are removed (they stay
    // for the next time when it cannot be written: `problem` says why). A
    // record that cannot be read is set aside unchanged (setAside)
    // and returned with its damage: its orders are not known; records set
    // aside more than kDamagedRecordDays ago are deleted.
    // Returns the records taken in.
    QList<Export> absorbExports(Json& listed, QString* problem);

private:
    Json readFile() const;
    QString writeFile(Json doc, const Json& listed) const;

    ReadFile m_read;
    MayWrite m_mayWrite;
    QString m_folder;
    QString m_shop;
    QSet<QString> m_exported;
};
