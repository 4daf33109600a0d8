#pragma once
// SwitchButton: the program's on/off switch.
//
// Usage:
//     auto* sw = new SwitchButton(parent);
//     sw->setLabelText(QStringLiteral("Bestellungen automatisch abholen"));
//     sw->setIsFlat(true);
//     sw->setValue(true);                       // from code: raises nothing
//     QObject::connect(sw, &SwitchButton::onChanged, owner, [sw] {
//         bool on = sw->Value();                // already the new state
//     });
//
// The switch paints a 36 x 16 pill (green when on, grey when off, light grey
// when disabled) with a knob overlay and a one-line label to its right.
// A left press inside the area 0..32 x 0..16 flips it and raises onChanged();
// every press raises MouseDown(x, y) afterwards. Setting Value() from code
// repaints but never raises onChanged(). A disabled switch ignores presses.
//
// Keyboard: the switch is a tab stop and Space flips it like a press on the
// pill (onChanged, no MouseDown). Screen readers see a check box named by
// the label, checked while the switch is on.
//
// Subclasses that must act on a user's flip before the owner hears of it
// (the form-bound switch) override userChanged(); the default just emits
// onChanged().
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

class SwitchButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Value READ Value WRITE setValue)
    Q_PROPERTY(QString LabelText READ LabelText WRITE setLabelText)
    Q_PROPERTY(QColor ColorBackgroundOff READ ColorBackgroundOff WRITE setColorBackgroundOff)
    Q_PROPERTY(QColor ColorBackgroundOn READ ColorBackgroundOn WRITE setColorBackgroundOn)
    Q_PROPERTY(int LabelFontSize READ LabelFontSize WRITE setLabelFontSize)
    Q_PROPERTY(QColor ColorBackgroundDisabled READ ColorBackgroundDisabled WRITE setColorBackgroundDisabled)
    Q_PROPERTY(QColor ColorLabel READ ColorLabel WRITE setColorLabel)
    Q_PROPERTY(QColor ColorLabelDisabled READ ColorLabelDisabled WRITE setColorLabelDisabled)
    Q_PROPERTY(bool IsFlat READ IsFlat WRITE setIsFlat)

public:
    explicit SwitchButton(QWidget* parent = nullptr);
    ~SwitchButton() override;

    // The switch's state. Setting it repaints and raises no event, also when
    // the state does not change.
    bool Value() const { return m_status; }
    void setValue(bool v);

    QString LabelText() const { return m_labelText; }
    void setLabelText(const QString& t);
    QColor ColorBackgroundOff() const { return m_colorOff; }
    void setColorBackgroundOff(const QColor& c);
    QColor ColorBackgroundOn() const { return m_colorOn; }
    void setColorBackgroundOn(const QColor& c);
    // Label size in the layout's pixel units (app/LayoutFont.h), the scale the
    // label's fixed baseline (y = 12) and the 16-pixel pill were drawn for.
    int LabelFontSize() const { return m_labelFontSize; }
    void setLabelFontSize(int size);
    QColor ColorBackgroundDisabled() const { return m_colorDisabled; }
    void setColorBackgroundDisabled(const QColor& c);
    QColor ColorLabel() const { return m_colorLabel; }
    void setColorLabel(const QColor& c);
    QColor ColorLabelDisabled() const { return m_colorLabelDisabled; }
    void setColorLabelDisabled(const QColor& c);
    bool IsFlat() const { return m_isFlat; }
    void setIsFlat(bool flat);

    // Geometry of the drawing, in control coordinates.
    static constexpr int PillWidth = 36;
    static constexpr int PillHeight = 16;
    static constexpr int LabelX = 45;
    static constexpr int LabelBaseline = 12;
    // A press flips the switch when x <= PressRight and y <= PressBottom.
    static constexpr int PressRight = 32;
    static constexpr int PressBottom = 16;

    // The overlay currently laid over the pill (for tests and subclasses).
    const QImage& currentOverlay() const;
    // The pill colour and label colour for the current state.
    QColor currentPillColor() const;
    QColor currentLabelColor() const;

    QSize sizeHint() const override;

    // A flip by the user, as a press on the pill or Space does it: stores the
    // new state, repaints and raises onChanged(). Does nothing while disabled.
    void toggleByUser();

signals:
    // The user flipped the switch; Value() already holds the new state.
    void onChanged();
    // Every press on the control, in control coordinates, after onChanged().
    void MouseDown(int x, int y);

protected:
    // Called after a user's flip has been stored and a repaint requested.
    virtual void userChanged();

    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    // The second press of a quick pair is a press like any other.
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void handlePress(int x, int y);
    void renderPill(QPainter& g, const QColor& c, const QImage& overlay);
    QFont labelFont() const;

    QString m_labelText;
    QColor m_colorOff{0x60, 0x60, 0x60};
    QColor m_colorOn{0x3E, 0xA3, 0x3F};
    int m_labelFontSize = 12;
    QColor m_colorDisabled{0xEB, 0xEB, 0xED};
    QImage m_overlayON;
    QImage m_overlayOFF;
    bool m_status = false;
    QColor m_colorLabel{0x00, 0x00, 0x00};
    QColor m_colorLabelDisabled{0xB0, 0xB0, 0xB0};
    bool m_isFlat = false;
    QImage m_overlayFlatON;
    QImage m_overlayFlatOFF;
};
