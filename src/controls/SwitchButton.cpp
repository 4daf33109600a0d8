#include "controls/SwitchButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QtMath>
#include <QPainter>
#include <QPainterPath>

#include "app/LayoutFont.h"
#include "controls/GraphicsExtensions.h"
#include "controls/TextMeasure.h"

namespace {

// The switch as screen readers see it: a check box named by its label.
class SwitchAccessible : public QAccessibleWidget {
public:
    explicit SwitchAccessible(SwitchButton* sw) : QAccessibleWidget(sw, QAccessible::CheckBox)
    {
        addControllingSignal(QStringLiteral("onChanged()"));
    }
    SwitchButton* button() const { return static_cast<SwitchButton*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        QString own = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && own.isEmpty()) return button()->LabelText();
        return own;
    }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.checkable = true;
        st.checked = button()->Value();
        return st;
    }
    QStringList actionNames() const override
    {
        return button()->isEnabled() ? QStringList{toggleAction()} + QAccessibleWidget::actionNames()
                                     : QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        if (name == toggleAction() || name == pressAction()) button()->toggleByUser();
        else QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    // Asked for every class of an object's line, so subclasses (the
    // form-bound switch) get this answer too.
    if (className == QLatin1String("SwitchButton"))
        if (auto* sw = qobject_cast<SwitchButton*>(object)) return new SwitchAccessible(sw);
    return nullptr;
}

// The overlays are drawn at three times the pill's size and scaled down when
// painted. Relief: shaded track and a raised knob; flat: outline and a plain
// knob. Transparent parts let the pill colour show through.
enum class Overlay { ReliefOn, ReliefOff, FlatOn, FlatOff };

QPainterPath pillPath(const QRectF& r)
{
    QPainterPath p;
    p.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return p;
}

QImage makeOverlay(Overlay kind)
{
    const bool on = kind == Overlay::ReliefOn || kind == Overlay::FlatOn;
    const QSize size(109, on ? 48 : 49);
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF track(0, 0, size.width(), size.height());
    const qreal h = size.height();

    if (kind == Overlay::ReliefOn || kind == Overlay::ReliefOff) {
        if (kind == Overlay::ReliefOn) {
            // Shadow along the top and left inner edge, and a light glaze.
            p.save();
            p.setClipPath(pillPath(track));
            QLinearGradient shadow(0, 0, 0, h * 0.45);
            shadow.setColorAt(0, QColor(0, 0, 0, 110));
            shadow.setColorAt(1, QColor(0, 0, 0, 0));
            p.fillRect(track, shadow);
            QLinearGradient left(0, 0, h * 0.5, 0);
            left.setColorAt(0, QColor(0, 0, 0, 70));
            left.setColorAt(1, QColor(0, 0, 0, 0));
            p.fillRect(track, left);
            QLinearGradient glaze(0, h * 0.5, 0, h);
            glaze.setColorAt(0, QColor(255, 255, 255, 0));
            glaze.setColorAt(1, QColor(255, 255, 255, 60));
            p.fillRect(track, glaze);
            p.restore();
        } else {
            // A grey rim around the whole pill; the track stays clear.
            p.setPen(QPen(QColor(70, 70, 70, 150), 3));
            p.setBrush(Qt::NoBrush);
            p.drawPath(pillPath(track.adjusted(1.5, 1.5, -1.5, -1.5)));
        }
        const qreal r = h / 2 - 2;
        const QPointF c(on ? size.width() - h / 2 : h / 2, h / 2);
        QRadialGradient knob(c - QPointF(r * 0.3, r * 0.4), r * 1.4);
        knob.setColorAt(0, QColor(0xFA, 0xFA, 0xFA));
        knob.setColorAt(1, QColor(0xCC, 0xCC, 0xCC));
        p.setBrush(knob);
        p.setPen(QPen(QColor(0x8C, 0x8C, 0x8C), 2));
        p.drawEllipse(c, r, r);
    } else {
        p.setPen(QPen(QColor(0, 0, 0, 60), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(pillPath(track.adjusted(1, 1, -1, -1)));
        const qreal r = h / 2 - 6;
        const QPointF c(on ? size.width() - h / 2 - 1 : h / 2 + 1, h / 2);
        // A faint shadow beneath the knob lifts it off the track.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 45));
        p.drawEllipse(c + QPointF(0, 1.5), r + 0.5, r + 0.5);
        p.setBrush(on ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xF4, 0xF4, 0xF2));
        p.setPen(QPen(QColor(0, 0, 0, 55), 1.5));
        p.drawEllipse(c, r, r);
    }
    p.end();
    return img;
}

} // namespace

SwitchButton::SwitchButton(QWidget* parent) : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
    m_overlayON = makeOverlay(Overlay::ReliefOn);
    m_overlayOFF = makeOverlay(Overlay::ReliefOff);
    m_overlayFlatON = makeOverlay(Overlay::FlatOn);
    m_overlayFlatOFF = makeOverlay(Overlay::FlatOff);
    setAutoFillBackground(false);
}

SwitchButton::~SwitchButton() = default;

void SwitchButton::setValue(bool v)
{
    const bool changed = m_status != v;
    m_status = v;
    update();
    if (changed && QAccessible::isActive()) {
        QAccessible::State st;
        st.checked = true;
        QAccessibleStateChangeEvent ev(this, st);
        QAccessible::updateAccessibility(&ev);
    }
}

void SwitchButton::setLabelText(const QString& t)
{
    m_labelText = t;
    updateGeometry();
    update();
}

void SwitchButton::setColorBackgroundOff(const QColor& c) { m_colorOff = c; update(); }
void SwitchButton::setColorBackgroundOn(const QColor& c) { m_colorOn = c; update(); }
void SwitchButton::setLabelFontSize(int size)
{
    m_labelFontSize = size;
    updateGeometry();
    update();
}
void SwitchButton::setColorBackgroundDisabled(const QColor& c) { m_colorDisabled = c; update(); }
void SwitchButton::setColorLabel(const QColor& c) { m_colorLabel = c; update(); }
void SwitchButton::setColorLabelDisabled(const QColor& c) { m_colorLabelDisabled = c; update(); }
void SwitchButton::setIsFlat(bool flat) { m_isFlat = flat; update(); }

const QImage& SwitchButton::currentOverlay() const
{
    if (m_status) return m_isFlat ? m_overlayFlatON : m_overlayON;
    return m_isFlat ? m_overlayFlatOFF : m_overlayOFF;
}

QColor SwitchButton::currentPillColor() const
{
    if (!isEnabled()) return m_colorDisabled;
    return m_status ? m_colorOn : m_colorOff;
}

QColor SwitchButton::currentLabelColor() const
{
    return isEnabled() ? m_colorLabel : m_colorLabelDisabled;
}

QFont SwitchButton::labelFont() const
{
    return layoutFont(QString(), qMax(1, m_labelFontSize), false, font());
}

QSize SwitchButton::sizeHint() const
{
    const QFont f = labelFont();
    const int textW =
        m_labelText.isEmpty() ? 0 : qCeil(TextMeasure::standard().textWidth(f, m_labelText)) + 4;
    return QSize(LabelX + textW, 22);
}

void SwitchButton::userChanged()
{
    emit onChanged();
}

void SwitchButton::paintEvent(QPaintEvent*)
{
    // The parent's background shows through: Qt has already painted it
    // beneath this non-opaque widget, which is the clear to transparent.
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The pill on whole device pixels: on a screen scaled by a fraction the
    // switch may start inside a pixel, where the overlay, scaled to whole
    // pixels, would lie a part of a pixel off the pill and blur its edge.
    g.save();
    g.translate(GraphicsExtensions::devicePixelShift(g));
    renderPill(g, currentPillColor(), currentOverlay());
    if (hasFocus()) {
        // Keyboard focus: a dotted outline around the pill.
        g.setBrush(Qt::NoBrush);
        g.setPen(QPen(m_colorLabel, 1, Qt::DotLine));
        g.drawRoundedRect(QRectF(0.5, 0.5, PillWidth - 1, PillHeight - 1), (PillHeight - 1) / 2.0,
                          (PillHeight - 1) / 2.0);
    }
    g.restore();

    if (m_labelText.isEmpty()) return;
    g.setFont(labelFont());
    g.setPen(currentLabelColor());
    g.drawText(QPointF(LabelX, LabelBaseline), m_labelText);
}

void SwitchButton::renderPill(QPainter& g, const QColor& c, const QImage& overlay)
{
    const QRectF pill(0, 0, PillWidth, PillHeight);
    g.setPen(Qt::NoPen);
    g.setBrush(c);
    g.drawRoundedRect(pill, PillHeight / 2.0, PillHeight / 2.0);
    // Scale down by area averaging first: a plain bilinear draw of a picture
    // three times the size would look ragged. The size is the pill's in the
    // pixels it is drawn on (the screen's, or a picture's it is rendered to).
    const qreal scale = GraphicsExtensions::deviceScale(g);
    QImage scaled = overlay.scaled(qRound(PillWidth * scale), qRound(PillHeight * scale),
                                   Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(scale);
    g.drawImage(pill, scaled);
}

void SwitchButton::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    const QPoint pos = e->position().toPoint();
    handlePress(pos.x(), pos.y());
    e->accept();
}

void SwitchButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    mousePressEvent(e);
}

void SwitchButton::handlePress(int x, int y)
{
    // Qt delivers no presses to a disabled widget; the check keeps a switch
    // whose option does not apply from flipping however a press arrives.
    if (!isEnabled()) return;
    if (x <= PressRight && y <= PressBottom) toggleByUser();
    emit MouseDown(x, y);
}

void SwitchButton::toggleByUser()
{
    if (!isEnabled()) return;
    setValue(!m_status);
    userChanged();
}

void SwitchButton::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        toggleByUser();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void SwitchButton::focusInEvent(QFocusEvent* e)
{
    update();
    QWidget::focusInEvent(e);
}

void SwitchButton::focusOutEvent(QFocusEvent* e)
{
    update();
    QWidget::focusOutEvent(e);
}
