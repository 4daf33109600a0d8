// The element and form helpers of the viewer. Every value placed into a
// script goes through JsString, so ids, names, texts and templates holding
// quotes, backslashes or line breaks reach the page as they are.
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>

#include "app/AtomicFile.h"
#include "app/DialogTool.h"
#include "app/OS.h"
#include "webview/JSEngineV2.h"
#include "webview/JsString.h"
#include "app/JsonText.h"

namespace {

QString cr() { return OS::CR(); }
QString eq() { return QStringLiteral("===") + OS::CR(); }

QString lit(const QString& s) { return JsString::literal(s); }

QString byId(const QString& id) { return QStringLiteral("document.getElementById(") + lit(id) + u')'; }

QString formSelector(QString formId)
{
    if (!formId.startsWith(QLatin1Char('#'))) formId.prepend(QLatin1Char('#'));
    return formId;
}

} // namespace

void JSEngineV2::insertElement(const QString& id, const QString& templateFile,
                               const nlohmann::ordered_json& data, const QString& position)
{
    QString path = getAppResourcesPath() + templateFile;
    path = OS::nativeSeparators(path);

    QString templ;
    if (!QFileInfo::exists(path)) {
        MsgBox(QStringLiteral("No such file: ") + path);
    } else {
        QByteArray bytes;
        constexpr qint64 kMaxTemplateBytes = 4 * 1024 * 1024; // an element's HTML
        if (!readWholeFile(path, bytes, kMaxTemplateBytes)) {
            MsgBox(QStringLiteral("Error accessing file: ") + path);
        } else {
            QStringDecoder utf8(QStringDecoder::Utf8);
            templ = utf8(bytes);
        }
    }

    QString html = templ;
    html.remove(QChar(QChar::LineFeed));
    html.remove(QChar(QChar::CarriageReturn));
    if (data.is_object()) {
        for (auto it = data.begin(); it != data.end(); ++it)
            html.replace(QStringLiteral("{{") + QString::fromStdString(it.key()) + QStringLiteral("}}"),
                         jsonText(it.value()));
    }

    if (m_debug)
        trace(QStringLiteral(".insertElement():") + cr() + QStringLiteral("Appending element to ID #")
              + id + QStringLiteral(" at position '") + position + QStringLiteral("'") + cr() + cr()
              + QStringLiteral("Element: ") + cr() + cr() + html + cr() + cr()
              + QStringLiteral("Template:") + cr() + cr() + templ + cr() + cr()
              + QStringLiteral("Data:") + cr() + cr() + traceJson(data) + cr() + cr() + cr() + eq());

    ExecuteJavaScript(byId(id) + QStringLiteral(".insertAdjacentHTML(") + lit(position) + u','
                      + lit(html) + u')');
}

void JSEngineV2::emptyElement(const QString& id)
{
    if (m_debug)
        trace(QStringLiteral(".emptyElement():") + cr()
              + QStringLiteral("Cleared all child elements of ID #") + id + cr() + cr() + eq());
    ExecuteJavaScript(byId(id) + QStringLiteral(".innerHTML=''"));
}

void JSEngineV2::addClass(const QString& id, const QString& className)
{
    if (m_debug)
        trace(QStringLiteral(".addClass():") + cr() + QStringLiteral("Adding class '") + className
              + QStringLiteral("' to id #") + id + cr() + cr() + eq());
    ExecuteJavaScript(byId(id) + QStringLiteral(".classList.add(") + lit(className) + u')');
}

void JSEngineV2::removeClass(const QString& id, const QString& className)
{
    if (m_debug)
        trace(QStringLiteral(".removeClass():") + cr() + QStringLiteral("Removing class '")
              + className + QStringLiteral("' from id #") + id + cr() + cr() + eq());
    ExecuteJavaScript(byId(id) + QStringLiteral(".classList.remove(") + lit(className) + u')');
}

void JSEngineV2::setAttribute(const QString& id, const QString& name, const QString& value)
{
    if (m_debug)
        trace(QStringLiteral(".setAttribute():") + cr() + QStringLiteral("Setting attribute '") + name
              + QStringLiteral("' with value '") + value + QStringLiteral("' on id #") + id + cr()
              + cr() + eq());
    ExecuteJavaScript(byId(id) + QStringLiteral(".setAttribute(") + lit(name) + QStringLiteral(", ")
                      + JsString::literal(value, u'"') + u')');
}

void JSEngineV2::removeAttribute(const QString& id, const QString& name)
{
    if (m_debug)
        trace(QStringLiteral(".removeAttribute():") + cr() + QStringLiteral("Removing attribute '")
              + name + QStringLiteral("' from id #") + id + cr() + cr() + eq());
    ExecuteJavaScript(byId(id) + QStringLiteral(".removeAttribute(") + lit(name) + u')');
}

void JSEngineV2::showElement(const QString& id)
{
    if (m_debug)
        trace(QStringLiteral(".showElement():") + cr() + QStringLiteral("Showing element with id #")
              + id + cr() + cr() + eq());
    ExecuteJavaScript(byId(id) + QStringLiteral(".style.display = ''"));
}

void JSEngineV2::hideElement(const QString& id)
{
    if (m_debug)
        trace(QStringLiteral(".hideElement():") + cr() + QStringLiteral("Hiding element with id #")
              + id + cr() + cr() + eq());
    ExecuteJavaScript(byId(id) + QStringLiteral(".style.display = 'none'"));
}

void JSEngineV2::removeElement(const QString& id)
{
    if (m_debug)
        trace(QStringLiteral(".removeElement():") + cr() + QStringLiteral("Removing with id #") + id
              + cr() + cr() + eq());
    ExecuteJavaScript(byId(id) + QStringLiteral(".remove()"));
}

QString JSEngineV2::getDoc()
{
    QPointer<JSEngineV2> self(this);
    const QString doc = ExecuteJavaScriptSync(QStringLiteral("document.documentElement.innerHTML"));
    if (self && m_debug)
        trace(QStringLiteral(".getDoc():") + cr() + QStringLiteral("HTML DOCUMENT DUMP:") + cr() + cr()
              + doc + cr() + cr() + eq());
    return doc;
}

void JSEngineV2::designMode(bool on)
{
    const QString v = on ? QStringLiteral("text") : QStringLiteral("none");
    const QString style = QStringLiteral("document.getElementsByTagName('body')[0].style='"
                                         "-webkit-user-select:%1;-moz-user-select:%1;"
                                         "-ms-user-select:%1;user-select:%1'")
                              .arg(v);
    ExecuteJavaScript(style);
    if (on) {
        ExecuteJavaScript(QStringLiteral(
            "document.querySelectorAll('div:focus').forEach(function(e){ e.style.outline='none'; })"));
        ExecuteJavaScript(QStringLiteral("document.designMode = 'on'"));
    } else {
        ExecuteJavaScript(QStringLiteral("document.designMode = 'off'"));
    }
    if (m_debug)
        trace((on ? QStringLiteral(".designMode(): ON") : QStringLiteral(".designMode(): OFF")) + cr()
              + cr() + eq());
}

// --- forms ---------------------------------------------------------------------

nlohmann::ordered_json JSEngineV2::getFormData(const QString& formId)
{
    const QString sel = formSelector(formId);
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    QPointer<JSEngineV2> self(this);
    const QString text = ExecuteJavaScriptSync(
        QStringLiteral("JSON.stringify($(") + lit(sel)
        + QStringLiteral(").serializeArray().reduce(function(json, {name,value}){json[name]=value;"
                         "return json;},{}))"));
    if (!self) return result;
    const auto parsed = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) result = parsed;
    if (m_debug)
        trace(QStringLiteral(".getFormData() returned:") + cr() + cr() + traceJson(result) + cr() + eq());
    return result;
}

bool JSEngineV2::setCheckbox(const QString& id, const QString& value)
{
    // The value becomes script text: only the two Boolean words are taken.
    if (value != QLatin1String("true") && value != QLatin1String("false")) {
        qWarning("JSEngineV2::setCheckbox: refused value that is neither true nor false");
        return false;
    }
    if (m_debug)
        trace(QStringLiteral(".setCheckbox():") + cr()
              + QStringLiteral("Setting checked property to value '") + value
              + QStringLiteral("' on id #") + id + cr() + cr() + eq());
    ExecuteJavaScript(byId(id) + QStringLiteral(".checked = ") + value);
    return true;
}

void JSEngineV2::fillForm(const QString& formId, const nlohmann::ordered_json& values, bool byIdKeys)
{
    const QString sel = JsString::escape(formSelector(formId));
    if (values.is_object()) {
        for (auto it = values.begin(); it != values.end(); ++it)
            if (it.value().is_boolean())
                setCheckbox(QString::fromStdString(it.key()),
                            it.value().get<bool>() ? QStringLiteral("true") : QStringLiteral("false"));
    }
    const QString json = JsString::json(values.is_null() ? nlohmann::ordered_json::object() : values);
    QString script;
    if (!byIdKeys)
        script = QStringLiteral("_pomu_data=") + json
                 + QStringLiteral(";for (let key in _pomu_data){$('input[name=\"'+key+'\"]','") + sel
                 + QStringLiteral("').val(_pomu_data[key]).trigger('input');$('textarea[name=\"'+key+'\"]','")
                 + sel + QStringLiteral("').val(_pomu_data[key]);};delete _pomu_data;");
    else
        script = QStringLiteral("_pomu_data=") + json
                 + QStringLiteral(";for (let key in _pomu_data){$('#'+key,'") + sel
                 + QStringLiteral("').val(_pomu_data[key]).trigger('input')};delete _pomu_data;");
    QPointer<JSEngineV2> self(this);
    ExecuteJavaScriptSync(script);
    if (self && m_debug)
        trace(QStringLiteral(".setFormData() with:") + cr() + cr() + traceJson(values) + cr() + eq());
}

void JSEngineV2::setFormData(const QString& formId, const nlohmann::ordered_json& values)
{
    fillForm(formId, values, false);
}

void JSEngineV2::setFormDataById(const QString& formId, const nlohmann::ordered_json& values)
{
    fillForm(formId, values, true);
}
