#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>

#include "forms/CryptoTool.h"
#include "forms/FormJson.h"

class QWidget;

// How a window uses it (the configuration form as the example):
//
//   auto* cfg = new JSONFormController(this);
//   cfg->ValidationIntro = QStringLiteral("Folgende Felder müssen ausgefüllt sein:");
//   connect(cfg, &JSONFormController::onFormChanged, this, [cfg] { /* cfg->isDirty */ });
//   cfg->initEncryption(CryptoTool::fieldKey());
//   cfg->registerByTag(this, QStringLiteral("config"));   // again on every load: no duplicates
//   switch (cfg->load(QStringLiteral("config.json"), false, true)) {
//   case FileLoadStatus::Loaded: case FileLoadStatus::Missing:
//       cfg->save(QStringLiteral("config.json"), true);  // first start: writes the defaults
//       break;
//   default:                                              // there but unusable: left alone,
//       MsgBox(cfg->lastLoadProblem());                   // and save() refuses to replace it
//   }
//   if (cfg->validate() && !cfg->save(QStringLiteral("config.json"), true)) { /* not written */ }
//
// Bound controls are the classes of JSONControls.h, JSONChoice.h,
// JSONSwitchButton.h, JSONWidget.h and the program's JSONListbox; each carries
// JSONKey and FormTag. Bare file names always mean the program folder.
//
// Owns one form: the bound controls of a window that carry the same form tag,
// and the flat JSON document that holds their values (`data`). Applies the
// document to the controls (set), reads them back (get), empties and
// validates them, and loads and saves the document's file.
class JSONFormController : public QObject {
    Q_OBJECT
public:
    explicit JSONFormController(QObject* parent = nullptr);
    ~JSONFormController() override;

    // The form's controls in registration order; each one once.
    QList<QPointer<QWidget>> registeredControls;
    // The form document. set() and load() replace it; get() fills it in place.
    Json data = Json::object();
    // First line of the validation message; may be empty.
    QString ValidationIntro;
    // The field cipher for text fields marked Encrypted; made by initEncryption.
    std::unique_ptr<CryptoTool> cryptoTool;
    // Comma-separated member names removed from the document before the
    // controls are written (names taken exactly, blanks included).
    QString ExcludeFields;
    // A form of a few members of a larger document (a sync job's status
    // document, which holds the job's memory beside the dates the window
    // shows): load() builds only the members its registered controls are
    // bound to, and save() and saveValue() write the form's members into the
    // document as it is on disk at that moment, its other members kept as
    // they are there, under the lock the job writes the document under
    // (FormFiles::sharedDocumentLock).
    bool BoundKeysOnly = false;
    // How long such a save waits for the job to let go of the lock. The job
    // holds it for one write of the document: the article job's memory of
    // 33 MB took 1.8 s on a quiet PC and 9 to 22 s on a busy one. 25 s
    // outlasts the longest of these; a lock held longer is no write of the
    // job (a stray process, a job that hangs), and the save then gives up.
    int SharedLockWaitMs = 25000;
    // A change was reported outside loading since the document was applied.
    bool isDirty = false;
    // True while set() or clear() apply values to the controls.
    bool isLoading = false;

    // Registers `control` when it is of a bound kind; a control already
    // registered stays registered once. Links the controls that report
    // changes to this controller.
    virtual void registerControl(QWidget* control);
    // Registers every bound control of `window`, in the window's order.
    virtual void registerAll(QWidget* window);
    // Registers the bound controls of `window` whose FormTag equals `tag`
    // (A-Z case ignored). Calling it again registers nothing twice.
    virtual void registerByTag(QWidget* window, const QString& tag);

    // Makes `json` the form document and gives every registered control whose
    // key it holds that value. Values that do not fit a control are dropped
    // for that control. Leaves the form not dirty and raises no onFormChanged.
    virtual void set(Json json);
    // Writes every registered control's value into `data` and returns it.
    // Throws when a control cannot be read (an encrypted field without a
    // cipher, a widget page that fails); what was written before stays.
    virtual Json& get();
    // Empties every registered control; not counted as an edit.
    virtual void clear();
    // True when no required control is empty; otherwise shows the list of
    // hints in one message box and returns false.
    virtual bool validate();

    // Reads the document file and applies it with set(). A missing or
    // unreadable file gives an empty document ("No such file: ",
    // "Error accessing file: " + path unless `silent`). Text that is not
    // valid JSON changes nothing and returns Invalid. After Unreadable or
    // Invalid the controller refuses to save over that file until a later
    // load of it succeeds, so defaults never replace a configuration that
    // could not be read.
    virtual FileLoadStatus load(const QString& path, bool relative, bool silent);
    // get(), then writes the document pretty-printed and atomically. False
    // when the file could not be written, when a control could not be read,
    // or when the save was refused (see load). Leaves isDirty as it was.
    //
    // A form of BoundKeysOnly waits for the document's lock with the event
    // loop turning: the window answers meanwhile (waitingForLock()). A save
    // or saveValue() of this form called while it waits waits no second
    // time: what it would write goes with the waiting save, and it returns
    // false (lastSaveProblem() says that a save is still waiting). When the
    // waiting save writes nothing (the lock stays held past SharedLockWaitMs,
    // it cannot be opened, the file cannot be written, endLockWait()), the
    // form is emptied and loaded again: its controls show what the file
    // holds (nothing where it holds no value). When it has written and the
    // form was loaded meanwhile (the job's own write), the controls show
    // what it wrote.
    virtual bool save(const QString& path, bool relative);
    // Sets `key` to `value` in the form document and writes the document as
    // save() does, without reading the controls: what lands in the file is
    // the value given, whatever a control shows at this moment.
    bool saveValue(const QString& path, bool relative, const QString& key, const QString& value);
    // A save of this form waits for the document's lock (see save()).
    bool waitingForLock() const { return m_waiting; }
    // Ends a running wait for the lock at once: that save writes nothing,
    // and its lastSaveProblem() is `why` (the first one given, when ended
    // twice). Nothing happens when none waits.
    void endLockWait(const QString& why);
    // Why the last save() or saveValue() wrote nothing, in German (the cause
    // below a caller's own message: a full disk, missing write permission);
    // empty after a save that wrote the file.
    QString lastSaveProblem() const { return m_lastSaveProblem; }
    // The resolved path load() and save() use.
    QString resolvePath(const QString& path, bool relative) const;
    // The program folder, ending with a separator.
    virtual QString getAppResourcesPath() const;
    // Typographic quotation marks replaced by ASCII ones.
    virtual QString fixJSON(const QString& text) const;

    // A new field cipher with `key` (see CryptoTool::fieldKey()).
    virtual void initEncryption(const QString& key);
    // What a bound control calls on each change of its value.
    virtual void changeHandler();
    // Raises onFormChanged; isDirty and isLoading stay.
    virtual void raiseChangedEvent();
    // Waits `ticks` sixtieths of a second with the event loop running.
    virtual void delay(int ticks);

    // The result of the last load().
    FileLoadStatus lastLoadStatus() const { return m_lastLoadStatus; }
    // For the user, when the last load found the file there but unusable: a
    // German message naming the file and saying it is left as it is; empty
    // otherwise. load() itself shows only its two messages.
    QString lastLoadProblem() const { return m_lastLoadProblem; }
    // Why the file of the last load could not be used, as FormFiles::unusableText
    // gives it; empty after a load that found it usable or missing.
    QString lastLoadUnusable() const { return m_lastLoadUnusable; }

signals:
    void onFormChanged();

private:
    void applyTo(QWidget* control);
    void writeFrom(QWidget* control);
    FileLoadStatus m_lastLoadStatus = FileLoadStatus::Loaded;
    QString m_lastLoadProblem;
    QString m_lastLoadUnusable;
    QString m_lastSaveProblem;
    bool writeData(const QString& file);
    // Between two tries for the lock: lets the event loop turn for a moment.
    // False once the wait has been ended (endLockWait).
    bool pauseForLock();
    QSet<QString> m_refusedPaths; // files whose last load found them unusable
    bool m_waiting = false;       // a save waits for the lock
    Json m_waitingValues;         // what that save writes once it has the lock
    QString m_waitEnded;          // why the wait was ended (endLockWait)
    quint64 m_loads = 0;          // loads so far (did one come while a save waited?)
};
