/*
 * Binds a window's tagged controls to one flat JSON document and moves values between them.
 * Registration collects controls of a kind kindOf knows; set applies each control's member, get
 * reads every control back into the same member, and clear and validate walk the same list. load
 * reads the file through FormFiles and marks unusable files, so save and saveValue refuse to
 * overwrite them. writeData either writes the whole document or, for BoundKeysOnly forms, merges
 * the members into the file under a shared lock while pauseForLock keeps the event loop turning.
 * isLoading brackets set and clear so changeHandler does not count their changes as edits.
 */
#include "forms/JSONFormController.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <set>
#include <stdexcept>

#include "app/AsciiCase.h"
#include "app/AtomicFile.h"
#include "app/Delay.h"
#include "app/DialogTool.h"
#include "app/OS.h"
#include "app/ProgramLog.h"
#include "forms/FormFiles.h"
#include "forms/JSONBinding.h"
#include "forms/JSONChoice.h"
#include "forms/JSONControls.h"
#include "forms/JSONSwitchButton.h"
#include "jsonlist/JSONListbox.h"
#include "platform/FileLock.h"

namespace {

enum class Kind { None, TextField, TextArea, Checkbox, PopupMenu, ComboBox, Slider, Listbox,
                  DateTimePicker, Widget, Switch };

// The kind of a control, tested in the one fixed order. `anyPicker`: every
// date/time picker of the toolkit counts, not only the bound one.
Kind kindOf(QWidget* c, bool anyPicker)
{
    if (!c) return Kind::None;
    if (dynamic_cast<JSONTextField*>(c)) return Kind::TextField;
    if (dynamic_cast<JSONTextArea*>(c)) return Kind::TextArea;
    if (dynamic_cast<JSONCheckbox*>(c)) return Kind::Checkbox;
    if (dynamic_cast<JSONPopupMenu*>(c)) return Kind::PopupMenu;
    if (dynamic_cast<JSONComboBox*>(c)) return Kind::ComboBox;
    if (dynamic_cast<JSONSlider*>(c)) return Kind::Slider;
    // The listbox is tested with qobject_cast, and formTagOf and keyOf read its FormTag and
    // JSONKey apart from JSONBinding.
    if (qobject_cast<JSONListbox*>(c)) return Kind::Listbox;
    // With anyPicker a plain QDateTimeEdit counts: registerControl, clear and validate accept it,
    // while applyTo, writeFrom and registerByTag test with false and skip it.
    if (anyPicker ? qobject_cast<QDateTimeEdit*>(c) != nullptr
                  : dynamic_cast<JSONDateTimePicker*>(c) != nullptr)
        return Kind::DateTimePicker;
    if (dynamic_cast<JSONWidgetBinding*>(c)) return Kind::Widget;
    if (dynamic_cast<JSONSwitchButton*>(c)) return Kind::Switch;
    return Kind::None;
}

QString formTagOf(QWidget* c)
{
    if (auto* b = dynamic_cast<JSONBinding*>(c)) return b->FormTag;
    if (auto* l = qobject_cast<JSONListbox*>(c)) return l->FormTag;
    return QString();
}

std::string keyOf(QWidget* c)
{
    if (auto* b = dynamic_cast<JSONBinding*>(c)) return FormJson::toStd(b->JSONKey);
    if (auto* l = qobject_cast<JSONListbox*>(c)) return FormJson::toStd(l->JSONKey);
    return std::string();
}

QStringList excludedNames(const QString& fields)
{
    // An empty string gives no names at all, rather than one empty name.
    return fields.isEmpty() ? QStringList() : fields.split(QLatin1Char(','));
}

// Once a run for each lock file: the drive it lies on refuses locks, and its document is written
// without one (as before there was a lock).
void logLockRefused(const FileLock& lock)
{
    // Function-local static: the paths already reported are shared by every controller for the
    // whole run.
    static QSet<QString> told;
    if (told.contains(lock.path())) return;
    told.insert(lock.path());
    ProgramLog::write(QStringLiteral("Das Laufwerk lässt die Sperrdatei „%1“ nicht sperren (%2). Quorix schreibt die "
                                     "Datei deshalb ohne Sperre, wie vor der Einführung der Sperre.")
                          .arg(QDir::toNativeSeparators(lock.path()), lock.refused()));
}

bool answersTrue(const Json& v)
{
    // Only a JSON true or the exact string "true" counts; "TRUE", 1 or null count as false.
    if (v.is_boolean()) return v.get<bool>();
    return v.is_string() && v.get_ref<const std::string&>() == "true";
}

} // namespace

JSONFormController::JSONFormController(QObject* parent) : QObject(parent) {}

JSONFormController::~JSONFormController() = default;

void JSONFormController::registerControl(QWidget* control)
{
    if (kindOf(control, true) == Kind::None) return;
    if (!registeredControls.contains(control)) registeredControls.append(control);
    // JSONPopupMenu derives from JSONBinding only, so it is registered without a link and its
    // changes never reach changeHandler.
    if (auto* linked = dynamic_cast<JSONLinkedBinding*>(control)) linked->controller = this;
}

void JSONFormController::registerAll(QWidget* window)
{
    // A null window throws instead of registering nothing.
    if (!window) throw std::invalid_argument("registerAll: no window");
    for (QWidget* c : window->findChildren<QWidget*>())
        registerControl(c);
}

void JSONFormController::registerByTag(QWidget* window, const QString& tag)
{
    if (!window) throw std::invalid_argument("registerByTag: no window");
    // findChildren searches all descendants, so controls inside nested containers are found too.
    for (QWidget* c : window->findChildren<QWidget*>()) {
        // Tested with anyPicker false, so a plain date/time picker is never registered by tag,
        // unlike with registerAll.
        if (kindOf(c, false) == Kind::None) continue;
        if (asciiEquals(formTagOf(c), tag)) registerControl(c);
    }
}

void JSONFormController::applyTo(QWidget* c)
{
    const Kind kind = kindOf(c, false);
    if (kind == Kind::None) return;
    const std::string key = keyOf(c);
    // A control whose key the document lacks keeps what it shows; set() does not empty it.
    if (!data.is_object() || !data.contains(key)) return;
    const Json& v = data[key];
    switch (kind) {
    case Kind::TextField: {
        auto* f = static_cast<JSONTextField*>(c);
        // Reset first, so a value kept from an earlier document never outlives a new one.
        f->keptStoredValue.reset();
        if (!f->Encrypted) {
            f->setText(FormJson::toText(v));
            break;
        }
        // The throw reaches set(), which drops the value for this field only.
        if (!cryptoTool) throw std::runtime_error("no field cipher");
        const QString stored = FormJson::toText(v);
        if (const auto clear = cryptoTool->tryDecrypt(stored)) {
            f->setText(*clear);
        } else {
            // Not ours to decipher: show nothing, keep the stored value.
            f->setText(QString());
            // Assigned after setText: outside loading, the field's textChanged handler resets
            // keptStoredValue, so the other order could lose it.
            f->keptStoredValue = stored;
        }
        break;
    }
    case Kind::TextArea:
        static_cast<JSONTextArea*>(c)->setPlainText(FormJson::toText(v));
        break;
    case Kind::Checkbox:
        static_cast<JSONCheckbox*>(c)->setChecked(FormJson::toBool(v));
        break;
    case Kind::PopupMenu: {
        auto* m = static_cast<JSONPopupMenu*>(c);
        const QString text = FormJson::toText(v);
        // An empty list or empty text leaves the current row as it is.
        if (m->count() == 0 || text.isEmpty()) break;
        for (int i = 0; i < m->count(); ++i) {
            // Rows are matched by shown text, A-Z case ignored, not by tag; with PrependPrimaryKey
            // the stored text must carry the identifier prefix, as writeFrom stores it.
            if (asciiEquals(m->itemText(i), text)) {
                m->setCurrentIndex(i);
                // The first matching row wins.
                return;
            }
        }
        // set() catches this, so the menu keeps the row it had.
        throw std::runtime_error("no row with that text");
    }
    case Kind::ComboBox:
        static_cast<JSONComboBox*>(c)->setCurrentText(FormJson::toText(v));
        break;
    case Kind::Slider:
        // Clamped to int first: 5000000000 becomes 2147483647, and setValue then bounds it to the
        // slider's own range.
        static_cast<JSONSlider*>(c)->setValue(int(std::clamp<qint64>(FormJson::toInteger(v), INT_MIN, INT_MAX)));
        break;
    case Kind::Listbox:
        // null, object or array are accepted; a string or number throws, and the listbox keeps its
        // rows.
        if (!v.is_null() && !v.is_object() && !v.is_array())
            throw std::runtime_error("list value is no document");
        static_cast<JSONListbox*>(c)->populate(v, QStringLiteral("rows"));
        break;
    case Kind::DateTimePicker:
        static_cast<JSONDateTimePicker*>(c)->setDateTime(FormJson::toDateTime(v));
        break;
    case Kind::Widget: {
        auto* w = dynamic_cast<JSONWidgetBinding*>(c);
        w->runWithText(QStringLiteral("pomuWidgetSet"), FormJson::toWidgetText(v));
        w->raiseChangedEvent();
        break;
    }
    case Kind::Switch: {
        auto* s = static_cast<JSONSwitchButton*>(c);
        // A non-boolean switch turns on only for the integer 1; 0 or 2 turn it off.
        s->setValue(s->isBoolean ? FormJson::toBool(v) : FormJson::toInteger(v) == 1);
        break;
    }
    case Kind::None:
        break;
    }
}

void JSONFormController::set(Json json)
{
    // Set before any control changes, so changeHandler ignores the signals raised by the setters
    // below and isDirty stays false.
    isLoading = true;
    isDirty = false;
    data = std::move(json);
    // Iterates over a copy, so registrations made during the loop do not disturb it; a destroyed
    // control comes through as null and kindOf skips it.
    for (const auto& c : QList<QPointer<QWidget>>(registeredControls)) {
        try {
            applyTo(c);
        } catch (const std::exception&) {
            // A value that does not fit this control is dropped for it alone.
        }
    }
    isLoading = false;
}

void JSONFormController::writeFrom(QWidget* c)
{
    const Kind kind = kindOf(c, false);
    if (kind == Kind::None) return;
    const std::string key = keyOf(c);
    // Each case fills value; Kind::None returns before the assignment below, so no member is
    // created.
    Json value;
    switch (kind) {
    case Kind::TextField: {
        auto* f = static_cast<JSONTextField*>(c);
        if (!f->Encrypted) {
            value = FormJson::toStd(f->text());
        } else if (f->keptStoredValue) {
            value = FormJson::toStd(*f->keptStoredValue);
        } else {
            if (!cryptoTool) throw std::runtime_error("no field cipher");
            value = FormJson::toStd(cryptoTool->encrypt(f->text()));
        }
        break;
    }
    case Kind::TextArea:
        value = FormJson::toStd(static_cast<JSONTextArea*>(c)->toPlainText());
        break;
    case Kind::Checkbox:
        value = static_cast<JSONCheckbox*>(c)->isChecked();
        break;
    case Kind::PopupMenu: {
        auto* m = static_cast<JSONPopupMenu*>(c);
        // With no selected row the member becomes an empty string, not null.
        value = FormJson::toStd(m->currentIndex() >= 0 ? m->itemText(m->currentIndex()) : QString());
        break;
    }
    case Kind::ComboBox:
        value = FormJson::toStd(static_cast<JSONComboBox*>(c)->currentText());
        break;
    case Kind::Slider:
        value = qint64(static_cast<JSONSlider*>(c)->value());
        break;
    case Kind::Listbox:
        value = static_cast<JSONListbox*>(c)->getJSON(QStringLiteral("rows"), false);
        break;
    case Kind::DateTimePicker: {
        const QDate d = static_cast<JSONDateTimePicker*>(c)->date();
        // In save() this throw becomes the unreadable-field problem.
        if (!d.isValid()) throw std::runtime_error("the picker holds no date");
        // Only the date is stored; the time the picker shows is dropped.
        value = FormJson::toStd(d.toString(QStringLiteral("yyyy-MM-dd")));
        break;
    }
    case Kind::Widget:
        value = dynamic_cast<JSONWidgetBinding*>(c)->evaluate(QStringLiteral("pomuWidgetGet()"));
        break;
    case Kind::Switch: {
        auto* s = static_cast<JSONSwitchButton*>(c);
        if (s->isBoolean) value = s->Value();
        else value = s->Value() ? 1 : 0;
        break;
    }
    case Kind::None:
        return;
    }
    data[key] = std::move(value);
}

Json& JSONFormController::get()
{
    // Excluded members are erased before the controls write, so a control bound to an excluded
    // name puts its member back.
    for (const QString& name : excludedNames(ExcludeFields)) {
        const std::string k = FormJson::toStd(name);
        if (data.is_object() && data.contains(k)) data.erase(k);
    }
    // A throw from writeFrom stops the loop: controls after it are not written, and those before
    // stay written.
    for (const auto& c : QList<QPointer<QWidget>>(registeredControls))
        writeFrom(c);
    return data;
}

void JSONFormController::clear()
{
    isLoading = true;
    isDirty = false;
    // Unlike set, this leaves data untouched; the document keeps its values until the next set or
    // get.
    for (const auto& cp : QList<QPointer<QWidget>>(registeredControls)) {
        QWidget* c = cp;
        // anyPicker true: plain date/time pickers registered by registerAll are reset too.
        switch (kindOf(c, true)) {
        case Kind::TextField: {
            auto* f = static_cast<JSONTextField*>(c);
            f->keptStoredValue.reset();
            f->setText(QString());
            break;
        }
        case Kind::TextArea:
            static_cast<JSONTextArea*>(c)->setPlainText(QString());
            break;
        case Kind::Checkbox:
            static_cast<JSONCheckbox*>(c)->setChecked(false);
            break;
        case Kind::PopupMenu:
            static_cast<JSONPopupMenu*>(c)->setCurrentIndex(-1);
            break;
        case Kind::ComboBox:
            static_cast<JSONComboBox*>(c)->setCurrentText(QString());
            break;
        case Kind::Slider:
            static_cast<JSONSlider*>(c)->setValue(0);
            break;
        case Kind::Listbox:
            static_cast<JSONListbox*>(c)->RemoveAllRows();
            break;
        case Kind::DateTimePicker:
            // Pickers get a fixed early date with the current time rather than an empty value.
            static_cast<QDateTimeEdit*>(c)->setDateTime(
                QDateTime(QDate(1911, 11, 11), QTime::currentTime()));
            break;
        case Kind::Widget:
            dynamic_cast<JSONWidgetBinding*>(c)->runAsync(QStringLiteral("pomuWidgetClear()"));
            break;
        case Kind::Switch:
            static_cast<JSONSwitchButton*>(c)->setValue(false);
            break;
        case Kind::None:
            break;
        }
    }
    isLoading = false;
}

bool JSONFormController::validate()
{
    QStringList hints;
    for (const auto& cp : QList<QPointer<QWidget>>(registeredControls)) {
        QWidget* c = cp;
        const Kind kind = kindOf(c, true);
        // Listboxes and date/time pickers are never checked, whatever Required says.
        if (kind == Kind::None || kind == Kind::Listbox || kind == Kind::DateTimePicker) continue;
        auto* b = dynamic_cast<JSONBinding*>(c);
        // Required lives on JSONBinding, so a control without that base is never checked.
        if (!b || !b->Required) continue;
        bool empty = false;
        switch (kind) {
        case Kind::TextField: empty = static_cast<JSONTextField*>(c)->text().isEmpty(); break;
        case Kind::TextArea: empty = static_cast<JSONTextArea*>(c)->toPlainText().isEmpty(); break;
        case Kind::Checkbox: empty = !static_cast<JSONCheckbox*>(c)->isChecked(); break;
        case Kind::PopupMenu: {
            auto* m = static_cast<JSONPopupMenu*>(c);
            empty = m->currentIndex() < 0 || m->itemText(m->currentIndex()).isEmpty();
            break;
        }
        case Kind::ComboBox: empty = static_cast<JSONComboBox*>(c)->currentText().isEmpty(); break;
        // A slider at 0 counts as empty, so 0 can never satisfy a required slider.
        case Kind::Slider: empty = static_cast<JSONSlider*>(c)->value() == 0; break;
        case Kind::Widget:
            empty = !answersTrue(dynamic_cast<JSONWidgetBinding*>(c)->evaluate(
                QStringLiteral("pomuWidgetValidate()")));
            break;
        case Kind::Switch: empty = !static_cast<JSONSwitchButton*>(c)->Value(); break;
        default: break;
        }
        // Hints follow registration order, one for each empty required control.
        if (empty) hints << b->ValidationHint;
    }
    if (hints.isEmpty()) return true;
    const QString cr = OS::CR();
    QString message;
    // With two hints and an intro the message is intro, CR, CR, hint 1, CR, hint 2, CR.
    if (!ValidationIntro.isEmpty()) message = ValidationIntro + cr + cr;
    for (const QString& h : hints) message += h + cr;
    MsgBox(message);
    return false;
}

QString JSONFormController::resolvePath(const QString& path, bool relative) const
{
    return FormFiles::resolve(getAppResourcesPath(), path, relative);
}

QString JSONFormController::getAppResourcesPath() const { return OS::app_resources_path(); }

FileLoadStatus JSONFormController::load(const QString& path, bool relative, bool silent)
{
    const QString file = resolvePath(path, relative);
    // Counted before reading, failed loads included, so writeData can tell that a load ran while
    // it waited.
    ++m_loads;
    Json doc;
    QString parseError;
    std::set<std::string> bound;
    // Only the keys of controls registered at this moment are passed on; a control registered
    // later gets nothing from this load.
    if (BoundKeysOnly)
        for (const auto& c : registeredControls)
            if (kindOf(c, false) != Kind::None) bound.insert(keyOf(c));
    const FileLoadStatus status =
        FormFiles::read(file, silent, doc, &parseError, FormFiles::MaxDocumentBytes, BoundKeysOnly ? &bound : nullptr);
    m_lastLoadStatus = status;
    m_lastLoadProblem.clear();
    m_lastLoadUnusable = FormFiles::unusableText(file, status, parseError);
    if (status == FileLoadStatus::Unreadable || status == FileLoadStatus::Invalid) {
        // "Die Datei „…“ … ." [CR "Grund: …"]: the promise goes after the first sentence.
        const QString& text = m_lastLoadUnusable;
        // The promise not to overwrite is inserted before the first line break, or appended when
        // the text has none.
        const qsizetype end = text.indexOf(OS::CR());
        m_lastLoadProblem = (end < 0 ? text : text.left(end)) +
                            QStringLiteral(" Sie wird nicht überschrieben, damit keine Einstellungen verloren gehen.") +
                            (end < 0 ? QString() : text.mid(end));
    }
    // Any status other than Loaded or Missing marks the file refused until a later load of it
    // returns one of these two.
    if (status == FileLoadStatus::Loaded || status == FileLoadStatus::Missing)
        m_refusedPaths.remove(file);
    else
        m_refusedPaths.insert(file);
    // Invalid returns before set(), so the controls and data keep their previous values.
    if (status == FileLoadStatus::Invalid) return status;
    set(std::move(doc));
    return status;
}

bool JSONFormController::save(const QString& path, bool relative)
{
    const QString file = resolvePath(path, relative);
    m_lastSaveProblem.clear();
    // A refused file returns the load's message without calling get(), so data is not refreshed
    // from the controls.
    if (m_refusedPaths.contains(file)) {
        m_lastSaveProblem = m_lastLoadProblem;
        return false;
    }
    try {
        get();
    } catch (const std::exception&) {
        m_lastSaveProblem = QStringLiteral("Ein Feld des Formulars konnte nicht gelesen werden.");
        return false;
    }
    return writeData(file);
}

bool JSONFormController::saveValue(const QString& path, bool relative, const QString& key, const QString& value)
{
    const QString file = resolvePath(path, relative);
    m_lastSaveProblem.clear();
    if (m_refusedPaths.contains(file)) {
        m_lastSaveProblem = m_lastLoadProblem;
        return false;
    }
    // A document that is no object is replaced by an empty one first, dropping whatever it held.
    if (!data.is_object()) data = Json::object();
    // The value is always stored as a JSON string.
    data[FormJson::toStd(key)] = FormJson::toStd(value);
    return writeData(file);
}

bool JSONFormController::writeData(const QString& file)
{
    // A form document can hold the shop's access data (encrypted fields with
    // the program's own key): only its owner may read it.
    if (!BoundKeysOnly) return FormFiles::write(file, data, FileAccess::OwnerOnly, &m_lastSaveProblem);
    // The members to write are copied, because a load during the wait may replace data.
    const Json values = data.is_object() ? data : Json::object();
    if (m_waiting) {
        // Called from an event handled while the save below waits: no wait inside that wait.
        for (const auto& [name, value] : values.items()) m_waitingValues[name] = value;
        m_lastSaveProblem = QStringLiteral("Eine vorige Speicherung dieser Datei wartet noch darauf, dass ein "
                                           "anderer Vorgang sie freigibt.");
        return false;
    }
    // A status document is shared with its sync job, which writes it under this lock: the members go
    // into the document as the job last wrote it, and no write of the job falls between. The values are
    // kept aside while the lock is awaited: a load meanwhile (the job's own write) replaces `data`.
    m_waiting = true;
    m_waitingValues = values;
    m_waitEnded.clear();
    // Compared after the write to see whether a load replaced data meanwhile.
    const quint64 loadsBefore = m_loads;
    QString problem;
    FileLock lock(FormFiles::sharedDocumentLock(file));
    bool locked = false;
    {
        // The guard clears m_waiting even when lock() throws, so later saves are not turned away
        // as waiting.
        const auto waited = qScopeGuard([this] { m_waiting = false; });
        locked = lock.lock(SharedLockWaitMs, &problem, [this] { return pauseForLock(); });
    }
    // Taken by exchange: it includes values merged in by calls made during the wait, and leaves
    // m_waitingValues empty for the next save.
    const Json written = std::exchange(m_waitingValues, Json());
    bool saved = false;
    if (!locked) {
        // A reason given to endLockWait comes before the lock's own problem text.
        if (!m_waitEnded.isEmpty()) problem = m_waitEnded;
        else if (!lock.isOpen()) problem += QLatin1Char(' ') + writeFailureCause(lock.path(), 0);
    } else {
        // A drive that refuses locks still gets the write; the refusal is only logged.
        if (!lock.refused().isEmpty()) logLockRefused(lock);
        std::set<std::string> dropped;
        // Excluded names are passed on as members to drop from the file.
        for (const QString& name : excludedNames(ExcludeFields)) dropped.insert(FormJson::toStd(name));
        saved = FormFiles::writeMembers(file, written, dropped, FileAccess::OwnerOnly, &problem);
        lock.unlock();
    }
    // After a load during the wait, the written values are applied again, so the controls show
    // what was written.
    if (saved && m_loads != loadsBefore) set(written);
    // What the file holds, not what it was meant to hold (a field whose member it lacks shows nothing).
    if (!saved) {
        // On failure the controls are emptied and reloaded silently from the already resolved
        // path.
        clear();
        load(file, false, true);
    }
    m_lastSaveProblem = saved ? QString() : problem;
    return saved;
}

bool JSONFormController::pauseForLock()
{
    // Turns the event loop also when the wait has been ended already: a lock that went on waiting would
    // otherwise spin with the window frozen.
    if (QCoreApplication::instance()) {
        // Sleeps in the event loop until an event comes, a timer's at the latest.
        QTimer wake;
        wake.setSingleShot(true);
        // WaitForMoreEvents blocks until an event comes; this timer makes sure one comes within 20
        // ms.
        wake.start(20);
        // Posted events first, as pumpOnce() takes them (inside a posted event's own handler).
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } else {
        // Without an application object no events can run, so the pause is a plain 20 ms sleep.
        QThread::msleep(20);
    }
    // False once an event handled above has called endLockWait.
    return m_waitEnded.isEmpty();
}

void JSONFormController::endLockWait(const QString& why)
{
    // The first reason stays: it is what ended the wait.
    if (m_waiting && m_waitEnded.isEmpty()) m_waitEnded = why.isEmpty() ? QStringLiteral("Das Warten wurde beendet.") : why;
}

QString JSONFormController::fixJSON(const QString& text) const { return FormJson::fixQuotes(text); }

void JSONFormController::initEncryption(const QString& key)
{
    cryptoTool = std::make_unique<CryptoTool>(key);
}

void JSONFormController::changeHandler()
{
    // Changes reported during set or clear are ignored, so loading never marks the form dirty.
    if (isLoading) return;
    isDirty = true;
    emit onFormChanged();
}

void JSONFormController::raiseChangedEvent() { emit onFormChanged(); }

void JSONFormController::delay(int ticks) { ::delay(ticks); }
