// The connection tests of the API page: the shop's WooCommerce API, the
// WordPress REST API and the set-up of the accounting database's ODBC access.
// Each sends the fields' current texts to the engine, tells the outcome and
// then saves through the API page's checks; a save that wrote config.json is
// followed, as the page's own save is, by the profile and the shown shop.
#include <QApplication>
#include <functional>

#include "app/AsciiCase.h"
#include "app/BoundedJson.h"
#include "app/DialogTool.h"
#include "app/OS.h"
#include "mainwindow/winMain.h"
#include "mainwindow/settingspages/ConfigSupport.h"

using namespace ConfigSupport;

namespace {

// Keeps the pressed button disabled (and, for the API tests, the wait
// cursor on over the whole program, fields included) until the handler
// ends, whichever way it ends.
class BusyButton {
public:
    explicit BusyButton(QWidget* button) : m_button(button)
    {
        if (m_button) m_button->setEnabled(false);
    }
    ~BusyButton()
    {
        if (m_waiting) QApplication::restoreOverrideCursor();
        if (m_button) m_button->setEnabled(true);
    }
    void waitCursor()
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_waiting = true;
    }

private:
    QPointer<QWidget> m_button;
    bool m_waiting = false;
};

// The notice before an API test; true when the user chose "Weiter".
bool confirmLongTest()
{
    const QString answer = dialogs().ConfirmDialog(
        QStringLiteral("Der Test kann einige Minuten dauern.") + OS::CRLF() +
            QStringLiteral("Bitte beenden Sie die App nicht. Auch nicht dann, wenn Sie nicht zu reagieren scheint."),
        QStringLiteral("Weiter"), QStringLiteral("Cancel"));
    return asciiEquals(answer, QStringLiteral("Weiter"));
}

const QString kApiSuccess = QStringLiteral("Die WooCommerce API wurde erfolgreich konfiguriert!");

// Sends `command` with the three fields' texts under their keys and returns
// the answer with the secrets among them masked.
QString runTest(winMainWindow& w, const char* command, const std::vector<std::pair<const char*, QLineEdit*>>& fields,
                const QStringList& secrets)
{
    Json params = Json::object();
    for (const auto& [key, field] : fields) params[key] = field->text().toStdString();
    return maskSecrets(resultText(w.PythonEngineV21()->run(QString::fromLatin1(command), params)), secrets);
}

// The save after a test: the API page's checks, and when config.json was
// written, the shop's profile and the current shop as the page's save
// button leaves them (the unsaved-changes marks are the checks' business).
void saveAfterTest(winMainWindow& w)
{
    if (!saveConfigChecked(w)) return;
    w.createProfile();
    refreshCurrentShop(w);
}

// The steps both API tests share: the notice, the request with the busy
// button and wait cursor, the outcome, the save.
void runApiTest(winMainWindow& w, DesktopBevelButton* button, const char* command,
                const std::vector<std::pair<const char*, QLineEdit*>>& fields, const QStringList& secrets,
                const std::function<QString(const QString&)>& failure)
{
    BusyButton busy(button);
    if (!confirmLongTest()) return;
    busy.waitCursor();
    const QString reply = runTest(w, command, fields, secrets);
    MsgBox(asciiEquals(reply, QStringLiteral("OK")) ? kApiSuccess : failure(reply));
    saveAfterTest(w);
}

} // namespace

namespace ConfigSupport {

OdbcOutcome applyOdbcReply(winMainWindow& w, const QString& reply)
{
    const Json answer = BoundedJson::parse(reply.toUtf8()).value_or(Json());
    if (!answer.is_object() || !answer.contains("dbUser")) return OdbcOutcome::Unusable;
    const QString dbUser = resultText(answer["dbUser"]);
    if (dbUser.isEmpty()) {
        QString text = QStringLiteral("Die Datenbank konnte nicht initialisiert werden:") + OS::CR() +
                       QStringLiteral("Bitte prüfen Sie, ob Lexware auf diesem Rechner gestartet ist, der Benutzer "
                                      "Quorix korrekt angelegt wurde, alle Rechte besitzt und an jedem Mandanten "
                                      "angemeldet wurde.");
        // The engine's own reason (a missing driver, say) follows when it gives one.
        const QString reason = answer.contains("reason") ? resultText(answer["reason"]).trimmed() : QString();
        if (!reason.isEmpty()) text += OS::CR() + OS::CR() + QStringLiteral("Grund: ") + reason;
        MsgBox(text);
        return OdbcOutcome::Failed;
    }
    w.txtAPIUser()->setText(dbUser);
    if (!answer.contains("dsName")) return OdbcOutcome::Unusable;
    w.txtAPIDSName()->setText(resultText(answer["dsName"]));
    w.lblODBCReady()->setVisible(true);
    return OdbcOutcome::Ready;
}

} // namespace ConfigSupport

void winMain::btnTestWooAPI_Pressed(DesktopBevelButton* button)
{
    runApiTest(*this, button, "testWooAPI",
               {{"woo.api.url", txtAPIURL()}, {"woo.api.key", txtAPIKey()}, {"woo.api.secret", txtAPISecret()}},
               {txtAPIKey()->text(), txtAPISecret()->text()}, [](const QString& reply) {
                   const QString crlf = OS::CRLF();
                   return QStringLiteral("ERROR: Bitte prüfen Sie URL, Consumer Key und Consumer Secret, sowie Ihre "
                                         "Einstellungen in Wordpress.") +
                          crlf + crlf + QStringLiteral("Antwort der WooCommerce API:") + crlf + reply;
               });
}

void winMain::btnTestRestAPI_Pressed(DesktopBevelButton* button)
{
    runApiTest(*this, button, "testRESTAPI",
               {{"woo.api.url", txtAPIURL()}, {"woo.api.restUsr", txtRESTUsr()}, {"woo.api.restPwd", txtRESTPwd()}},
               {txtRESTPwd()->text()}, [](const QString& reply) {
                   return reply.isEmpty()
                              ? QStringLiteral("Die WordPress REST API konnte nicht geprüft werden: Es kam keine Antwort.")
                              : reply;
               });
}

void winMain::btnTestODBC_Pressed(DesktopBevelButton* button)
{
    BusyButton busy(button);
    if (txtAPICompany()->text().isEmpty()) {
        MsgBox(QStringLiteral("Das Feld Mandant muss ausgefüllt sein."));
        return;
    }
    Json params = Json::object();
    params["lexware.api.company"] = txtAPICompany()->text().toStdString();
    params["lexware.api.password"] = txtAPIPwd()->text().toStdString();
    params["lexware.api.dsName"] = txtAPIDSName()->text().toStdString();
    const QString reply = resultText(PythonEngineV21()->run(QStringLiteral("initODBC"), params));
    // An unusable answer ends here without a save (the engine client has
    // shown its own error, if any).
    if (applyOdbcReply(*this, reply) == OdbcOutcome::Unusable) return;
    saveAfterTest(*this);
}
