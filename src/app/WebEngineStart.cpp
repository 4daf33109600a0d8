#include "app/WebEngineStart.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

namespace WebEngineStart {

void prepare(bool asRoot)
{
    if (asRoot && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    const QByteArray own = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!own.startsWith(quietChromiumFlags()))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", own.isEmpty() ? quietChromiumFlags() : quietChromiumFlags() + ' ' + own);
    // The toolkit's and the web engine's notes (their graphics, the
    // sandbox, missing runtime folders) are for developers; the web engine's
    // processes inherit the rule.
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES")) qputenv("QT_LOGGING_RULES", quietLoggingRules());
    // This process may have read its rules already; a user's own
    // QT_LOGGING_RULES still take precedence over these.
    QLoggingCategory::setFilterRules(QString::fromLatin1(quietLoggingRules()).replace(QLatin1Char(';'), QLatin1Char('\n')));
}

void allowAccessibility()
{
    // It builds the pages' accessibility only while QAccessible::isActive(),
    // so without an assistive technology this costs nothing.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
}

QByteArray quietChromiumFlags() { return QByteArrayLiteral("--disable-logging --log-level=3"); }

QByteArray quietLoggingRules() { return QByteArrayLiteral("*.debug=false;*.info=false;*.warning=false"); }

} // namespace WebEngineStart
