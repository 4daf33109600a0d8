#include "app/winProgress.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "app/Delay.h"
#include "app/SingleInstance.h"

void ProgressBar::setMaximumValue(int max)
{
    m_max = max;
    if (!m_indeterminate) setRange(0, qMax(0, max));
    if (!m_indeterminate) setValue(qBound(0, m_value, qMax(0, max)));
}

void ProgressBar::setIndeterminate(bool on)
{
    m_indeterminate = on;
    if (on) {
        setRange(0, 0);
    } else {
        setRange(0, qMax(0, m_max));
        setValue(qBound(0, m_value, qMax(0, m_max)));
    }
}

void ProgressBar::setCurrentValue(int v)
{
    m_value = v;
    if (!m_indeterminate) setValue(qBound(0, v, qMax(0, m_max)));
}

winProgress* winProgress::instance()
{
    return SingleInstance<winProgress>::get([] { return new winProgress(); });
}

winProgress::winProgress()
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Status"));
    setModal(true);
    // A movable modal window without close, minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(400, 119);

    m_bar = new ProgressBar(this);
    m_bar->setGeometry(20, 20, 360, 20);
    m_bar->setMaximumValue(100);
    m_bar->setCurrentValue(0);
    m_bar->setTextVisible(false);

    auto makeLabel = [this](int top) {
        auto* l = new QLabel(QStringLiteral("-----"), this);
        l->setGeometry(20, top, 360, 20);
        l->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        l->setTextInteractionFlags(Qt::NoTextInteraction);
        return l;
    };
    m_status = makeLabel(50);
    m_counter = makeLabel(79);
}

int winProgress::showModal() { return exec(); }

void winProgress::delay(int ticks) { ::delay(ticks); }

bool winProgress::close()
{
    allowClose();
    return QDialog::close();
}

void winProgress::closing()
{
    Event_Closing();
    SingleInstance<winProgress>::release(this);
}

void winProgress::Event_Closing()
{
    if (m_closing) return;
    m_closing = true;
    // The counter is rebuilt from the bar's maximum, never from its last text.
    const int max = m_bar->maximumValue();
    m_bar->setIndeterminate(false);
    m_bar->setCurrentValue(max);
    m_counter->setText(QString::number(max) + QStringLiteral(" / ") + QString::number(max));
    if (isVisible()) repaint();
}
