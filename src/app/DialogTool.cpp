#include "app/DialogTool.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <utility>

#include "app/ProgramLog.h"

namespace {

QWidget* dialogParent()
{
    QWidget* w = QApplication::activeWindow();
    return w;
}

// A dialog shown over the active window, as its child. It lives on the heap
// and is deleted here, unless the window below was deleted meanwhile and took
// it along: a dialog is never owned twice (one on the stack would be deleted
// by its parent and again as the stack unwinds).
template <class Dialog>
class OverActiveWindow {
public:
    template <class... Args>
    explicit OverActiveWindow(Args&&... args) : m_dialog(new Dialog(dialogParent(), std::forward<Args>(args)...))
    {
    }
    ~OverActiveWindow() { delete m_dialog.data(); }
    OverActiveWindow(const OverActiveWindow&) = delete;
    OverActiveWindow& operator=(const OverActiveWindow&) = delete;
    Dialog* operator->() const { return m_dialog.data(); }
    Dialog* get() const { return m_dialog.data(); }
    // False once the dialog has gone with its parent: it counts as cancelled.
    bool alive() const { return !m_dialog.isNull(); }

private:
    QPointer<Dialog> m_dialog;
};

// A list of more numbers than this ("101, 102, …", as the order messages
// name their orders) is shown shortened in a box.
constexpr int kListShownWhole = 12;
constexpr int kListHead = 5;

// Each long list of numbers shortened to its first few and its last one,
// with their count.
QString shortenedLists(const QString& text)
{
    static const QRegularExpression list(QStringLiteral("\\d+(?:, \\d+)+"));
    QString out;
    qsizetype from = 0;
    for (auto it = list.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QStringList numbers = m.captured().split(QStringLiteral(", "));
        if (numbers.size() <= kListShownWhole) continue;
        out += text.mid(from, m.capturedStart() - from);
        out += QStringList(numbers.mid(0, kListHead)).join(QStringLiteral(", ")) + QStringLiteral(" … ") +
               numbers.last() + QStringLiteral(" (insgesamt %1)").arg(numbers.size());
        from = m.capturedEnd();
    }
    return out + text.mid(from);
}

// A button of `box` that puts `numbers` on the clipboard and leaves the box
// open: numbers shown shortened, to copy whole.
void addCopyButton(QMessageBox* box, const QString& numbers)
{
    QPushButton* copy = box->addButton(QStringLiteral("Alle Nummern kopieren"), QMessageBox::ActionRole);
    // Not a button that answers the box: it does not close it.
    if (auto* buttons = box->findChild<QDialogButtonBox*>())
        QObject::disconnect(copy, &QAbstractButton::clicked, buttons, nullptr);
    QObject::connect(copy, &QAbstractButton::clicked, copy, [copy, numbers] {
        QGuiApplication::clipboard()->setText(numbers);
        copy->setText(QStringLiteral("Nummern kopiert"));
    });
}

// Puts `text` into `box` so that the box fits on its screen with its buttons,
// also with its details shown: long lists of numbers shortened, and no more
// lines than half the screen's height; the whole text is then in the box's
// details, where it scrolls. A box shown shortened offers to copy `orders`
// (the orders it asks the user to deal with) on one line.
void setBoxText(QMessageBox* box, const QString& text, const QStringList& orders)
{
    // Texts from a shop or the engine must never turn into markup or links.
    box->setTextFormat(Qt::PlainText);
    const QString whole = Dialogs::displayText(text);
    QString shown = shortenedLists(whole);
    const QScreen* screen = box->screen() ? box->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // What the box leaves its text: its width as it wraps a long text
        // (less its margins), and half the screen's height, so that title
        // bar, buttons and the opened details fit beside it.
        const QRect area = screen->availableGeometry();
        const int width = qMax(200, qMin(area.width() / 2, 500) - 60);
        const int height = qMax(120, qMin(area.height() / 2, area.height() - 360));
        const QFontMetrics metrics(box->font());
        auto fits = [&](const QString& t) {
            return metrics.boundingRect(QRect(0, 0, width, 1 << 24), Qt::TextWordWrap, t).height() <= height;
        };
        if (!fits(shown)) {
            const QString more = QStringLiteral("\n…");
            qsizetype lo = 0, hi = shown.size();
            while (lo < hi) {
                const qsizetype mid = (lo + hi + 1) / 2;
                if (fits(shown.left(mid) + more)) lo = mid;
                else hi = mid - 1;
            }
            // The longest beginning that fits, cut after a line where one
            // ends in its second half, else after a word.
            qsizetype cut = shown.lastIndexOf(QLatin1Char('\n'), lo - 1);
            if (cut < lo / 2) {
                cut = lo;
                while (cut > 0 && !shown.at(cut - 1).isSpace()) --cut;
            }
            shown = (cut > 0 ? shown.left(cut) : shown.left(lo)).trimmed() + more;
        }
    }
    box->setText(shown);
    if (shown != whole) box->setDetailedText(whole);
    if (shown != whole && !orders.isEmpty()) addCopyButton(box, orders.join(QStringLiteral(", ")));
}

class QtDialogBackend final : public DialogBackend {
public:
    void message(const QString& text, const QString& title, const QStringList& orders) override
    {
        OverActiveWindow<QMessageBox> box;
        box->setWindowTitle(title.isEmpty() ? QApplication::applicationDisplayName() : title);
        setBoxText(box.get(), text, orders);
        box->setStandardButtons(QMessageBox::Ok);
        box->setEscapeButton(QMessageBox::Ok);
        box->exec();
    }

    QString confirm(const QString& message, const QString& actionCaption,
                    const QString& cancelCaption) override
    {
        OverActiveWindow<QMessageBox> box;
        box->setWindowTitle(QApplication::applicationDisplayName());
        setBoxText(box.get(), message, {});
        QPushButton* action = box->addButton(actionCaption, QMessageBox::AcceptRole);
        QPushButton* cancel = box->addButton(cancelCaption, QMessageBox::RejectRole);
        box->setDefaultButton(action);
        box->setEscapeButton(cancel);
        box->exec();
        if (!box.alive()) return QString();
        if (box->clickedButton() == action) return actionCaption;
        if (box->clickedButton() == cancel) return cancelCaption;
        return QString();
    }

    QString selectFolder(const QString& initialFolder, const QString& title,
                         const QString& actionCaption, const QString& cancelCaption) override
    {
        OverActiveWindow<QFileDialog> d(title, initialFolder);
        d->setFileMode(QFileDialog::Directory);
        d->setOption(QFileDialog::ShowDirsOnly, true);
        if (!actionCaption.isEmpty()) d->setLabelText(QFileDialog::Accept, actionCaption);
        if (!cancelCaption.isEmpty()) d->setLabelText(QFileDialog::Reject, cancelCaption);
        if (d->exec() != QDialog::Accepted || !d.alive() || d->selectedFiles().isEmpty()) return QString();
        return d->selectedFiles().constFirst();
    }

    QStringList selectFiles(const QString& initialFolder, const QString& title,
                            const QString& prompt, const QString& actionCaption,
                            const QString& cancelCaption, bool multiple) override
    {
        OverActiveWindow<QFileDialog> d(title, initialFolder);
        d->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        if (!prompt.isEmpty()) d->setLabelText(QFileDialog::FileName, prompt);
        if (!actionCaption.isEmpty()) d->setLabelText(QFileDialog::Accept, actionCaption);
        if (!cancelCaption.isEmpty()) d->setLabelText(QFileDialog::Reject, cancelCaption);
        if (d->exec() != QDialog::Accepted || !d.alive()) return {};
        return d->selectedFiles();
    }
};

QtDialogBackend& qtBackend()
{
    static QtDialogBackend b;
    return b;
}

// A start without a window: nobody could answer a dialog, so none is shown.
// Messages go to the standard error output and the program's log; questions
// and choosers count as cancelled.
int& messagesWithoutWindow()
{
    static int n = 0;
    return n;
}

class HeadlessDialogBackend final : public DialogBackend {
public:
    void message(const QString& text, const QString&, const QStringList&) override
    {
        Dialogs::tellWithoutWindow(text);
    }
    QString confirm(const QString& message, const QString&, const QString& cancelCaption) override
    {
        ProgramLog::write(message + QStringLiteral("\n(ohne Fenster beantwortet mit: ") + cancelCaption +
                          QStringLiteral(")"));
        return QString();
    }
    QString selectFolder(const QString&, const QString&, const QString&, const QString&) override { return {}; }
    QStringList selectFiles(const QString&, const QString&, const QString&, const QString&, const QString&,
                            bool) override
    {
        return {};
    }
};

HeadlessDialogBackend*& headlessBackend()
{
    static HeadlessDialogBackend* b = nullptr;
    return b;
}

DialogBackend*& current()
{
    static DialogBackend* b = nullptr;
    return b;
}

} // namespace

namespace Dialogs {

DialogBackend& backend()
{
    if (current()) return *current();
    if (headlessBackend()) return *headlessBackend();
    return qtBackend();
}

void useHeadless()
{
    if (!headlessBackend()) headlessBackend() = new HeadlessDialogBackend;
}

void tellWithoutWindow(const QString& text)
{
    ++messagesWithoutWindow();
    ProgramLog::toStandardError(text);
    ProgramLog::write(text);
}

int headlessMessageCount() { return messagesWithoutWindow(); }

bool isHeadless() { return headlessBackend() != nullptr; }

void report(const QString& text)
{
    // The headless backend writes its messages to the log itself.
    if (&backend() != headlessBackend()) ProgramLog::write(text);
    MsgBox(text);
}

void setBackend(DialogBackend* b) { current() = b; }

QString displayText(const QString& text)
{
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

} // namespace Dialogs

void MsgBox(const QString& text, const QString& title, const QStringList& orders)
{
    Dialogs::backend().message(text, title, orders);
}

QString DialogTool::ConfirmDialog(const QString& message, const QString& actionCaption,
                                  const QString& cancelCaption)
{
    return Dialogs::backend().confirm(message, actionCaption, cancelCaption);
}

QString DialogTool::SelectFolderDialog(const QString& initialFolder, const QString& title,
                                       const QString& actionCaption, const QString& cancelCaption)
{
    return Dialogs::backend().selectFolder(initialFolder, title, actionCaption, cancelCaption);
}

QString DialogTool::SelectFileDialog(const QString& initialFolder, const QString& title,
                                     const QString& prompt, const QString& actionCaption,
                                     const QString& cancelCaption)
{
    const QStringList files = Dialogs::backend().selectFiles(initialFolder, title, prompt,
                                                             actionCaption, cancelCaption, false);
    return files.isEmpty() ? QString() : files.constFirst();
}

QStringList DialogTool::SelectFileMultiDialog(const QString& initialFolder, const QString& title,
                                              const QString& prompt, const QString& actionCaption,
                                              const QString& cancelCaption)
{
    return Dialogs::backend().selectFiles(initialFolder, title, prompt, actionCaption,
                                          cancelCaption, true);
}
