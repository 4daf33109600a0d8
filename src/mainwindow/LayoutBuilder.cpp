/*
 * Turns the layout's control descriptions into styled Qt widgets. designFont resolves the names
 * "System", "SmallSystem" or a font family against the interface font, and setTextColor and
 * setBaseColor write palette colours for the active and inactive groups. Builder::make creates
 * each control on its page widget, registers it with the window and calls place, which shifts page
 * controls from window to page coordinates, stores the TabIndex and TabPanelIndex properties, sets
 * visibility and enabled state and hands the locks to the window's anchors. Each per-kind method
 * then applies that kind's defaults, and the caller connects the handlers afterwards.
 */
#include "mainwindow/LayoutBuilder.h"

#include <QApplication>
#include <QFontDatabase>
#include <QValidator>

#include "mainwindow/Anchors.h"

namespace layout {

namespace {
// The interface font. Windows and macOS give theirs (Segoe UI 9 pt on
// Windows, the font the layout was drawn for). Elsewhere the platform font
// is often far wider (DejaVu Sans) and would cut captions, so a font with the
// Windows font's widths is taken when installed, at the same 12 pixels.
QFont interfaceFont()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
#else
    // The family is chosen once per process by this static lambda; the list order decides, so
    // Liberation Sans wins over Arial when both are installed, and the system font's family is the
    // fallback when none is.
    static const QString family = [] {
        for (const char* name : {"Liberation Sans", "Arial", "Arimo"})
            if (QFontDatabase::hasFamily(QString::fromLatin1(name))) return QString::fromLatin1(name);
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    QFont f(family);
    // A pixel size, so designFont's SmallSystem branch takes the pixel path on these platforms (12
    // becomes 11).
    f.setPixelSize(12);
    return f;
#endif
}
} // namespace

QFont designFont(const QString& name, int size, bool bold, bool underline)
{
    QFont f;
    // An empty name is handled like "System" and gets the interface font.
    if (name.isEmpty() || name == QLatin1String("System")) {
        f = interfaceFont();
    } else if (name == QLatin1String("SmallSystem")) {
        // The small interface font: the interface font one step smaller.
        f = interfaceFont();
        // pixelSize() is -1 when the size was set in points, which picks the branch: 12 px becomes
        // 11 px, while a system font of 9 pt becomes 8 pt.
        if (f.pixelSize() > 0) f.setPixelSize(f.pixelSize() - 1);
        else f.setPointSizeF(f.pointSizeF() - 1.0);
    } else {
        // A named family takes the interface font's size, in the same unit, so it matches the
        // surrounding text unless a size is given.
        f = QFont(name);
        const QFont base = interfaceFont();
        if (base.pixelSize() > 0) f.setPixelSize(base.pixelSize());
        else f.setPointSizeF(base.pointSizeF());
    }
    // A positive size overrides in pixels for every branch, so a heading label with "System" 15
    // gets 15 px.
    if (size > 0) f.setPixelSize(size);
    f.setBold(bold);
    f.setUnderline(underline);
    return f;
}

void setTextColor(QWidget* w, const QColor& c)
{
    QPalette pal = w->palette();
    // The Disabled group is left alone so disabled text keeps the style's grey; the three roles
    // cover labels (WindowText), fields (Text) and buttons (ButtonText).
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(g, QPalette::WindowText, c);
        pal.setColor(g, QPalette::Text, c);
        pal.setColor(g, QPalette::ButtonText, c);
    }
    w->setPalette(pal);
}

void setBaseColor(QWidget* w, const QColor& c)
{
    QPalette pal = w->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
        pal.setColor(g, QPalette::Base, c);
    w->setPalette(pal);
}

namespace {
// Black on white in the "System" font, reachable with Tab: every text field.
void styleTextField(QLineEdit* f)
{
    setBaseColor(f, Qt::white);
    setTextColor(f, Qt::black);
    f->setFont(designFont(QStringLiteral("System")));
    f->setFocusPolicy(Qt::StrongFocus);
}

// Refuses an edit that makes the text longer than `max`; the text set by code
// is never checked, and an edit that does not lengthen the text passes.
class TypingLimit : public QValidator {
public:
    // m_length starts at the field's current length, so the first edit is measured against the
    // text set before the validator was installed.
    TypingLimit(QLineEdit* field, int max) : QValidator(field), m_max(max), m_length(int(field->text().size()))
    {
        // textChanged also fires for text set by code, so such a text becomes the baseline: with
        // max 10 and 15 characters set by code, typing a 16th is refused while deleting down to 14
        // passes.
        connect(field, &QLineEdit::textChanged, this, [this](const QString& t) { m_length = int(t.size()); });
    }
    State validate(QString& input, int&) const override
    {
        // Both tests are needed: with max 5 and 3 characters, a paste giving 7 is refused, whereas
        // a shorter result or one no longer than max is accepted; Invalid makes QLineEdit drop the
        // edit.
        if (input.size() > m_max && input.size() > m_length) return Invalid;
        return Acceptable;
    }

private:
    int m_max;
    int m_length; // of the text before the edit being checked
};
} // namespace

void limitTyping(QLineEdit* field, int max)
{
    field->setValidator(new TypingLimit(field, max));
    // The limit is also kept as the dynamic property MaximumCharactersAllowed on the field.
    field->setProperty("MaximumCharactersAllowed", max);
}

void Builder::place(QWidget* c, const Place& p)
{
    QRect r = p.rect;
    // Pages sit at (172, 25) inside containerMain, so a rect at (200, 40) lands at (28, 15) on its
    // page; OnWindow (-1) is not shifted.
    if (p.page >= 0) r.translate(-172, -25); // page coordinates inside containerMain
    c->setGeometry(r);
    c->setProperty("TabIndex", p.tab);
    // Stored one-based: OnWindow becomes 0, page 0 becomes 1.
    c->setProperty("TabPanelIndex", p.page + 1);
    c->setVisible(p.visible);
    c->setEnabled(p.enabled);
    // The anchors receive the control once its geometry, visibility and enabled state are set.
    m_w.anchors()->add(c, p.locks);
}

DesktopBevelButton* Builder::button(const char* name, const Place& p, const QString& caption)
{
    auto* b = make<DesktopBevelButton>(name, p);
    setTextColor(b, Qt::black); // background colour black, not painted
    b->setCaption(caption);
    b->setFont(designFont(QStringLiteral("SmallSystem")));
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

BevelButton* Builder::oldButton(const char* name, const Place& p, const QString& caption)
{
    auto* b = make<BevelButton>(name, p);
    b->setCaption(caption);
    b->setFont(designFont(QStringLiteral("SmallSystem")));
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

DesktopLabel* Builder::label(const char* name, const Place& p, const QString& text, const QString& font,
                             int size, bool bold, const QColor& color, Qt::Alignment align)
{
    auto* l = make<DesktopLabel>(name, p);
    setTextColor(l, color);
    l->setText(text);
    l->setFont(designFont(font, size, bold));
    l->setAlignment(align | Qt::AlignVCenter);
    return l;
}

DesktopLabel* Builder::link(const char* name, const Place& p, const QString& text, Qt::Alignment align)
{
    // label is called with size 0, so the link keeps the SmallSystem size; label passes no
    // underline flag, so the underline is added to the font it has set.
    DesktopLabel* l = label(name, p, text, QStringLiteral("SmallSystem"), 0, false, LinkColor, align);
    QFont f = l->font();
    f.setUnderline(true);
    l->setFont(f);
    // A link lying on its caption label gets the clicks: it stays above it.
    l->raise();
    return l;
}

JSONTextField* Builder::field(const char* name, const Place& p, const QString& key, const QString& text)
{
    auto* f = make<JSONTextField>(name, p);
    styleTextField(f);
    f->FormTag = QStringLiteral("config");
    f->JSONKey = key;
    f->setText(text);
    return f;
}

DesktopTextField* Builder::plainField(const char* name, const Place& p)
{
    auto* f = make<DesktopTextField>(name, p);
    styleTextField(f);
    return f;
}

DesktopTextArea* Builder::console(const char* name, const Place& p)
{
    auto* a = make<DesktopTextArea>(name, p);
    setBaseColor(a, Qt::white);
    setTextColor(a, Qt::black);
    a->setReadOnly(true);
    a->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    a->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    a->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    a->setFont(designFont(QStringLiteral("System")));
    return a;
}

JSONSwitchButton* Builder::toggle(const char* name, const Place& p, const QString& labelText, const QString& key,
                                  bool value)
{
    auto* s = make<JSONSwitchButton>(name, p);
    s->setFont(designFont(QStringLiteral("System")));
    s->setIsFlat(true);
    s->setLabelFontSize(12);
    s->setColorBackgroundOff(QColor(0x60, 0x60, 0x60));
    s->setColorBackgroundOn(QColor(0x3E, 0xA3, 0x3F));
    s->setColorBackgroundDisabled(QColor(0xEB, 0xEB, 0xED));
    s->setColorLabel(Qt::black);
    s->setColorLabelDisabled(QColor(0xB0, 0xB0, 0xB0));
    // Switches stay out of the Tab order, unlike fields, buttons and lists, which take
    // StrongFocus.
    s->setFocusPolicy(Qt::NoFocus);
    s->setAttribute(Qt::WA_TranslucentBackground);
    s->isBoolean = true;
    s->FormTag = QStringLiteral("config");
    s->JSONKey = key;
    s->setLabelText(labelText);
    s->setValue(value);
    return s;
}

JSONWidget* Builder::widget(const char* name, const Place& p, const QString& formTag, const QString& key,
                            const QString& hint, int renderer)
{
    auto* w = make<JSONWidget>(name, p);
    w->setRenderer(renderer);
    w->setDebug(false);
    w->FormTag = formTag;
    w->JSONKey = key;
    w->Required = false;
    w->ValidationHint = hint;
    return w;
}

JSONListbox* Builder::list(const char* name, const Place& p)
{
    auto* l = make<JSONListbox>(name, p);
    l->setHasHeader(true);
    // Data rows and the header row (HeaderRowHeight below) are both 25 high.
    l->setDefaultRowHeight(25);
    l->setGridLineStyle(0);
    l->setHasBorder(true);
    l->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    l->RequiresSelection = false;
    l->setRowSelectionType(0);
    // A named family, so designFont gives it the interface font's size.
    l->setFont(designFont(QStringLiteral("JetBrains Mono")));
    l->HeaderRowHeight = 25;
    // HeaderFont is set as a family name with its own size of 12 and does not pass through
    // designFont.
    l->HeaderFont = QStringLiteral("Arial");
    l->HeaderFontsize = 12;
    l->MarkEditable = false;
    l->MarkNotEditable = false;
    l->setFocusPolicy(Qt::StrongFocus);
    return l;
}

Splitter* Builder::splitter(const char* name, const Place& p)
{
    auto* s = make<Splitter>(name, p);
    s->MinBeforeArea = 30;
    s->MinAfterArea = 20;
    s->DockBefore = true;
    s->DockBeforeSize = 40;
    s->DockAfter = true;
    s->DockAfterSize = 40;
    s->DoubleClickAction = 0;
    s->HandleType = Splitter::Dots;
    s->HandleColor = QColor(0xB0, 0xB0, 0xB0);
    s->HasBackColor = false;
    s->setBackColor(Qt::black);
    s->setFocusPolicy(Qt::NoFocus);
    return s;
}

} // namespace layout
