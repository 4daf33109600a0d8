#include "mainwindow/behaviour/OrderJobCore.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <QUuid>

#include "app/AsciiCase.h"
#include "app/JsonText.h"
#include "app/OS.h"
#include "settings/ShopProfiles.h"

using Json = OrderJobCore::Json;

namespace {

QString member(const Json& doc, const char* key)
{
    if (!doc.is_object()) return QString();
    const auto it = doc.find(key);
    return it == doc.end() || it->is_null() ? QString() : jsonText(*it).trimmed();
}

QString numbers(const QStringList& ids) { return ids.join(QStringLiteral(", ")); }

// The orders an engine error asks the user to deal with: its "errorOrders",
// order numbers beside its text.
QStringList ordersOf(const Json& error)
{
    static const QRegularExpression number(QStringLiteral("^\\d{1,18}$"));
    QStringList out;
    if (!error.is_object()) return out;
    const auto it = error.find("errorOrders");
    if (it == error.end() || !it->is_array()) return out;
    for (const Json& n : *it)
        if (const QString text = jsonText(n).trimmed(); number.match(text).hasMatch()) out << text;
    return out;
}

// A message put together from parts, a blank line between them, with the
// orders each part asks the user to deal with: in the order they are named,
// each once.
class Told {
public:
    Told& add(const QString& text, const QStringList& orders = {})
    {
        if (text.isEmpty()) return *this;
        m_parts << text;
        for (const QString& n : orders)
            if (!m_seen.contains(n)) {
                m_seen.insert(n);
                m_orders << n;
            }
        return *this;
    }
    void into(OrderJobCore::Step& step) const
    {
        step.message = m_parts.join(OS::CR() + OS::CR());
        step.orders = m_orders;
    }

private:
    QStringList m_parts, m_orders;
    QSet<QString> m_seen;
};

// What lies under the name of a record's file where the file is not found:
// the earlier export file, another file, or nothing (no text); an empty file
// left holding that name is told as such (emptyLeftText).
QString atNameText(const KeptOrders::Export& e)
{
    if (e.atName < 0 || e.emptyLeft.contains(e.file)) return QString();
    return (e.earlierAtName ? QStringLiteral(" Unter „%1“ liegt weiter die frühere Exportdatei (%2 Bytes), die dort schon "
                                             "vor dem Export lag.")
                            : QStringLiteral(" Unter „%1“ liegt jetzt eine andere Datei (%2 Bytes)."))
        .arg(QDir::toNativeSeparators(e.file), QString::number(e.atName));
}

// The empty files the engine left to hold a name that could not be removed.
QString emptyLeftText(const KeptOrders::Export& e)
{
    QStringList parts;
    for (const QString& name : e.emptyLeft)
        parts << QStringLiteral("Die leere Datei „%1“ hielt nur einen Namen für den Export frei und enthält keine "
                                "Bestellungen; sie ließ sich nicht löschen. Bitte löschen Sie sie.")
                     .arg(QDir::toNativeSeparators(name));
    return parts.join(QLatin1Char(' '));
}

// The names a record gives as empty files holding a name for the export that
// are none of the export's own: left alone.
QString foreignHeldText(const KeptOrders::Export& e)
{
    QStringList parts;
    for (const QString& name : e.foreignHeld)
        parts << QStringLiteral("Das Protokoll dieses Exports nennt „%1“ als leere Datei, die einen Namen für die "
                                "Exportdatei freigehalten habe. Das ist keine solche Datei: Sie liegt nicht im "
                                "Export-Pfad der Exportdatei oder trägt nicht den Namen einer Exportdatei. Deshalb wurde "
                                "nach diesem Protokoll keine Datei gelöscht.")
                     .arg(QDir::toNativeSeparators(name));
    return parts.join(QLatin1Char(' '));
}

// What the record of a complete file proves: which file holds which orders,
// and where that file is now.
QString writtenText(const KeptOrders::Export& e)
{
    if (e.gone)
        return QStringLiteral("Die Exportdatei „%1“ mit den Bestellungen %2 des Shops %3 wurde vollständig gespeichert, "
                              "ist aber nicht mehr da: Sie wurde verschoben, von der Buchhaltung importiert oder "
                              "gelöscht.%4 Diese Bestellungen gelten als exportiert und werden nicht mehr aufgelistet. "
                              "Bitte prüfen Sie im Import der Buchhaltung, ob sie gebucht sind; fehlen sie dort, holen "
                              "Sie sie mit „Abgeschlossene Bestellungen abholen.“ wieder in die Liste und exportieren "
                              "Sie sie noch einmal.")
            .arg(QDir::toNativeSeparators(e.file), numbers(e.orders), e.shop, atNameText(e));
    return QStringLiteral("Die Exportdatei „%1“ mit den Bestellungen %2 des Shops %3 wurde vollständig "
                          "gespeichert. Diese Bestellungen gelten als exportiert und werden nicht mehr aufgelistet.")
        .arg(QDir::toNativeSeparators(e.file), numbers(e.orders), e.shop);
}

// When an export ran, as the operator reads it: "am 05.01.2026 um 10:00 Uhr".
QString whenRan(const QDateTime& time)
{
    if (!time.isValid()) return QString();
    return QStringLiteral(" vom %1 um %2 Uhr")
        .arg(time.toString(QStringLiteral("dd.MM.yyyy")), time.toString(QStringLiteral("HH:mm")));
}

} // namespace

QString OrderJobCore::exportsText(const QList<KeptOrders::Export>& records, QStringList* orders)
{
    QStringList parts;
    for (const KeptOrders::Export& e : records) {
        if (!e.damage.isEmpty()) continue;
        if (orders) *orders << e.orders;
        if (e.written)
            parts << writtenText(e) +
                         QStringLiteral(" Ob ihr Status im Shop auf „Fertiggestellt“ gesetzt wurde, ist nicht "
                                        "sicher: Bitte prüfen Sie ihn im Shop.")
                  << e.notice;
        else
            // The record was written once the file's content was complete,
            // before the file got its name: that name was never confirmed, and
            // no file in the folder has its content.
            parts << QStringLiteral("Die Exportdatei mit den Bestellungen %2 des Shops %3 (%4 Bytes) war vollständig "
                                    "geschrieben, als der Export abbrach. Dass sie ihren Namen „%1“ bekam, wurde nicht "
                                    "mehr bestätigt, und im Export-Pfad liegt sie unter keinem Namen: Sie bekam ihn "
                                    "nicht, oder sie wurde seither verschoben oder von der Buchhaltung importiert.%5 Die "
                                    "Bestellungen bleiben in der Liste. Bitte prüfen Sie im Import der Buchhaltung, ob "
                                    "sie schon gebucht sind, bevor Sie sie noch einmal exportieren.")
                         .arg(QDir::toNativeSeparators(e.file), numbers(e.orders), e.shop, QString::number(e.size),
                              atNameText(e))
                  << e.notice;
        parts << emptyLeftText(e) << foreignHeldText(e);
    }
    parts.removeAll(QString());
    return parts.join(OS::CR() + OS::CR());
}

QString OrderJobCore::damagedText(const QList<KeptOrders::Export>& records, const QString& exportFolder)
{
    QStringList parts;
    const QString folder = exportFolder.trimmed().isEmpty()
                               ? QStringLiteral("im Export-Pfad")
                               : QStringLiteral("im Export-Pfad „%1“").arg(QDir::toNativeSeparators(exportFolder));
    for (const KeptOrders::Export& e : records) {
        if (e.damage.isEmpty()) continue;
        QString text = QStringLiteral("Das Protokoll des Exports%1 ist beschädigt. Welche Bestellungen dieser Export in "
                                      "welche Datei geschrieben hat, ist deshalb nicht bekannt:")
                           .arg(whenRan(e.time)) +
                       OS::CR() + e.damage + OS::CR();
        text += QStringLiteral("Die Bestellungen dieses Exports werden weiter aufgelistet. Bitte prüfen Sie %1 die "
                               "Exportdateien%2 und im Import der Buchhaltung, ob sie schon gebucht sind, bevor Sie "
                               "Bestellungen noch einmal exportieren.")
                    .arg(folder, e.time.isValid() ? QStringLiteral(" dieser Zeit") : QString()) +
                OS::CR();
        if (e.aside.isEmpty())
            text += QStringLiteral("Das beschädigte Protokoll „%1“ konnte nicht beiseitegelegt werden (Grund: %2); bitte "
                                   "löschen Sie es, sobald Sie den Export-Pfad geprüft haben.")
                        .arg(QDir::toNativeSeparators(e.record), e.asideProblem);
        else
            text += QStringLiteral("Das beschädigte Protokoll wurde unverändert als „%1“ beiseitegelegt; es wird nach %2 "
                                   "Tagen gelöscht.")
                        .arg(QDir::toNativeSeparators(e.aside))
                        .arg(KeptOrders::kDamagedRecordDays);
        parts << text;
    }
    return parts.join(OS::CR() + OS::CR());
}

QString OrderJobCore::keptProblem(const QString& cause) const
{
    if (cause.isEmpty()) return QString();
    return QStringLiteral("Die Liste der offenen Bestellungen konnte nicht gespeichert werden:") + OS::CR() +
           QDir::toNativeSeparators(m_kept.path()) + OS::CR() + QStringLiteral("Grund: ") + cause;
}

QString OrderJobCore::storeKept(const Json& listed) const { return keptProblem(m_kept.store(listed)); }

OrderJobCore::Step OrderJobCore::takeInExports(const QString& shop, const Json& listed, bool tell,
                                               QList<KeptOrders::Export>* taken)
{
    Step step;
    step.listed = listed;
    if (!m_kept.belongsTo(shop) || !listed.is_object()) {
        step.listed = m_kept.load(shop);
        step.listChanged = true;
    }
    QString problem;
    const QList<KeptOrders::Export> records = m_kept.absorbExports(step.listed, &problem);
    if (taken) *taken = records;
    if (records.isEmpty()) return step;
    step.listChanged = true;
    // A damaged record is told whatever else was said: nobody else knows it.
    Told told;
    told.add(damagedText(records, exportFolder ? exportFolder() : QString()));
    if (tell) {
        QStringList exported;
        const QString text = exportsText(records, &exported);
        told.add(text, exported);
    }
    told.add(keptProblem(problem)).into(step);
    return step;
}

OrderJobCore::Step OrderJobCore::settle(const QString& shop, const Json& listed)
{
    return takeInExports(shop, listed, true);
}

QString OrderJobCore::beginFetch(const QString& shop, bool listsClosed)
{
    m_kind = Kind::Fetch;
    m_shop = shop;
    m_exporting.clear();
    m_listsClosed = listsClosed;
    m_delivered = false;
    m_job = QStringLiteral("%1-%2").arg(++m_count).arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    return m_job;
}

QString OrderJobCore::beginExport(const QString& shop, const QStringList& ids)
{
    beginFetch(shop, false);
    m_kind = Kind::Export;
    m_exporting = ids;
    return m_job;
}

void OrderJobCore::end()
{
    m_kind = Kind::None;
    m_exporting.clear();
}

OrderJobCore::Step OrderJobCore::fetched(const Json& result, const QString& currentShop, const Json& listed,
                                         const QString& now)
{
    Step step;
    step.listed = listed;
    if (m_kind != Kind::Fetch) {
        step.dropped = QStringLiteral("Das Ergebnis eines Abrufs kam, als kein Abruf darauf wartete; verworfen.");
        return step;
    }
    const QString job = member(result, "job"), shop = member(result, "shop");
    if (!job.isEmpty() && job != m_job) {
        step.dropped = QStringLiteral("Das Ergebnis des früheren Abrufs %1 kam während des Abrufs %2; verworfen.")
                           .arg(job, m_job);
        return step;
    }
    if (job.isEmpty() && !shop.isEmpty() && !ShopProfiles::sameShop(shop, m_shop)) {
        // A result naming no job (as from an engine that does not send it)
        // for another shop than the one asked is an earlier fetch's: the
        // waiting fetch's own may still come.
        step.dropped = QStringLiteral("Das Ergebnis eines Abrufs für den Shop %1 kam während des Abrufs für den Shop "
                                      "%2; verworfen.")
                           .arg(ShopProfiles::shownAddress(shop), ShopProfiles::shownAddress(m_shop));
        return step;
    }
    if (!ShopProfiles::sameShop(currentShop, m_shop)) {
        // Never listed or kept under another shop than the one asked.
        step.dropped = QStringLiteral("Das Ergebnis eines Abrufs für den Shop %1 kam für den Shop %2, während %3 "
                                      "aktiv ist; verworfen.")
                           .arg(ShopProfiles::shownAddress(shop), ShopProfiles::shownAddress(m_shop),
                                ShopProfiles::shownAddress(currentShop));
        step.ended = true;
        end();
        return step;
    }
    step.taken = true;
    step.ended = true;
    const bool listsClosed = m_listsClosed;
    end();
    if (!result.is_object()) {
        step.message = QStringLiteral("Die abgerufenen Bestellungen konnten nicht von der Script-Engine gelesen "
                                      "werden.");
        return step;
    }
    Step settled = takeInExports(currentShop, listed, true);
    step.listed = m_kept.merge(settled.listed, result, listsClosed);
    step.listChanged = true;
    step.fetchTime = now;
    m_delivered = true;
    Told().add(settled.message, settled.orders).add(storeKept(step.listed)).into(step);
    return step;
}

bool OrderJobCore::ownsExportMessage(const QString& job) const
{
    // A message naming no job is taken as it comes, for its effect on the
    // progress window; one naming a job only by that job's export.
    return job.isEmpty() || (m_kind == Kind::Export && job == m_job);
}

OrderJobCore::Step OrderJobCore::exportStep(const QString& step, const QString& job, const QString& currentShop,
                                            const Json& listed, const QString& notice)
{
    if (asciiEquals(step, QStringLiteral("done")) && !notice.isEmpty()) {
        Step out = exportStep(step, job, currentShop, listed);
        Told().add(notice).add(out.message, out.orders).into(out);
        return out;
    }
    Step out;
    out.listed = listed;
    const bool owns = ownsExportMessage(job);
    const QString whose = job.isEmpty() ? QString() : QStringLiteral(" des Exports ") + job;
    const QString waiting = m_kind == Kind::Export ? QStringLiteral("während des Exports ") + m_job
                                                   : QStringLiteral("als kein Export darauf wartete");
    if (!asciiEquals(step, QStringLiteral("done"))) {
        out.taken = owns;
        if (!owns) out.dropped = QStringLiteral("Der Schritt „%1“%2 kam %3; verworfen.").arg(step, whose, waiting);
        return out;
    }
    if (m_kind == Kind::Export) {
        if (!owns) {
            // The waiting export's own end takes in what any export wrote;
            // told now, its own file would be told as if its end had come.
            out.dropped = QStringLiteral("Das Ende%1 kam %2; verworfen.").arg(whose, waiting);
            return out;
        }
        end();
        out = takeInExports(currentShop, listed, false);
        out.taken = true;
        out.ended = true;
        return out;
    }
    // Not this job's end; what an export wrote is taken in all the same
    // (and told, as no export waits for it).
    out = takeInExports(currentShop, listed, true);
    out.dropped = QStringLiteral("Das Ende eines Exports%1 kam %2; verworfen.").arg(whose, waiting);
    return out;
}

OrderJobCore::Step OrderJobCore::failed(const Json& error, const QString& text, const QString& currentShop,
                                        const Json& listed)
{
    const QString job = member(error, "job");
    const bool ours = m_kind != Kind::None && (job.isEmpty() || job == m_job);
    const bool exporting = ours && m_kind == Kind::Export;
    Step out;
    if (ours) end();
    // A refused status update comes after the file: the engine's text names
    // its orders already.
    const bool saidByEngine = asciiEquals(member(error, "errorCode"), QStringLiteral("update_status"));
    out = takeInExports(currentShop, listed, !(exporting && saidByEngine));
    Told().add(text, ordersOf(error)).add(out.message, out.orders).into(out);
    out.taken = ours;
    out.ended = ours;
    if (!ours)
        out.dropped = QStringLiteral("Der Fehler eines früheren Auftrags (%1) kam%2; er wird nur angezeigt.")
                          .arg(job, m_kind == Kind::None ? QString() : QStringLiteral(" während des Auftrags ") + m_job);
    return out;
}

OrderJobCore::Step OrderJobCore::abandoned(const QString& text, const QString& unsure, const QString& currentShop,
                                           const Json& listed)
{
    const bool exporting = m_kind == Kind::Export;
    const QString job = m_job, shop = m_shop;
    const QStringList ids = m_exporting;
    end();
    QList<KeptOrders::Export> records;
    Step out = takeInExports(currentShop, listed, false, &records);
    // The export's own file, when its record proves it complete: named by the
    // job, or (a record naming none) by its shop and orders.
    const auto own = std::find_if(records.begin(), records.end(), [&](const KeptOrders::Export& e) {
        if (!exporting || !e.written) return false;
        if (!e.job.isEmpty()) return e.job == job;
        return ShopProfiles::sameShop(e.shop, shop) &&
               QSet<QString>(e.orders.begin(), e.orders.end()) == QSet<QString>(ids.begin(), ids.end());
    });
    Told told;
    if (own != records.end()) {
        told.add(writtenText(*own) + QStringLiteral(" ") + text +
                     QStringLiteral(" Nur der Status dieser Bestellungen im Shop wurde deshalb möglicherweise nicht "
                                    "auf „Fertiggestellt“ gesetzt: Bitte prüfen Sie ihn im Shop."),
                 own->orders)
            .add(own->notice);
        records.erase(own);
    } else {
        told.add(unsure.isEmpty() ? text : text + QStringLiteral(" ") + unsure);
    }
    QStringList exported;
    const QString others = exportsText(records, &exported);
    told.add(others, exported).add(out.message, out.orders).into(out);
    out.taken = true;
    out.ended = true;
    return out;
}
