#include "jsonlist/JSONListboxSearch.h"

#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include "app/LayoutFont.h"

static void initSearchIcons() { Q_INIT_RESOURCE(jsonlist); }

namespace {

// The icons are built into the program, so no missing or damaged file in the
// program folder can take them away.
QString iconText(const char* name)
{
    initSearchIcons();
    QFile f(QStringLiteral(":/quorix/jsonlist/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLatin1(f.readAll().toBase64());
}

QImage decode(const QString& base64)
{
    return QImage::fromData(QByteArray::fromBase64(base64.toLatin1()), "PNG");
}

// Where Input sits in the box: 33 from the left, 38 from the right, 6 from
// the top, 2 from the bottom.
constexpr int InputLeft = 33, InputRight = 38, InputTop = 6, InputBottom = 2;

} // namespace

QString JSONListboxSearch::defaultSearchIcon() { return iconText("ListboxSearch.png"); }
QString JSONListboxSearch::defaultClearIcon() { return iconText("ListboxClear.png"); }

JSONListboxSearch::JSONListboxSearch(QWidget* parent)
    : QWidget(parent), imgSearch(defaultSearchIcon()), imgClear(defaultClearIcon())
{
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    resize(174, 28);

    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("Input"));
    m_input->setFrame(false);
    m_input->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette pal = m_input->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    pal.setColor(QPalette::Text, Qt::black);
    m_input->setPalette(pal);
    m_input->setAutoFillBackground(false);
    m_input->setFocusPolicy(Qt::StrongFocus);
    m_input->installEventFilter(this);
    connect(m_input, &QLineEdit::textChanged, this, [this] { Input_TextChanged(); });
    layoutInput();

    setFixedHeight(28);
    iconClear = decode(imgClear);
    iconSearch = decode(imgSearch);
}

QLineEdit* JSONListboxSearch::Input() const { return m_input; }

void JSONListboxSearch::layoutInput()
{
    m_input->setGeometry(InputLeft, InputTop, qMax(0, width() - InputLeft - InputRight),
                         qMax(0, height() - InputTop - InputBottom));
}

void JSONListboxSearch::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    layoutInput();
}

void JSONListboxSearch::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // The painted placeholder is no text of the field: screen readers get it
    // as the field's name, unless the owner has named the field itself.
    if (m_input->accessibleName().isEmpty() || m_input->accessibleName() == m_spokenPlaceholder) {
        m_spokenPlaceholder = Placeholder;
        m_input->setAccessibleName(Placeholder);
    }
    if (!m_opened) {
        m_opened = true;
        emit Opening();
    }
}

void JSONListboxSearch::Input_TextChanged()
{
    const QString text = m_input->text();
    if (list) list->filter = text;
    repaint();
    emit onTextChanged(text);
}

bool JSONListboxSearch::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_input && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        // Return and the keypad's Enter; the field still gets the key.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) emit onEnter(m_input->text());
    }
    return QWidget::eventFilter(watched, e);
}

void JSONListboxSearch::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    const bool inClearArea = pos.y() > 4 && pos.y() < height() - 4 && pos.x() > width() - 20;
    e->ignore();
    if (!inClearArea) return;
    m_input->setText(QString());
    update();
    emit onClear();
}

JSONListboxSearch::BoxPaint JSONListboxSearch::boxPaint() const
{
    BoxPaint bp;
    bp.searchIcon = QRect(6, 6, 16, 16);
    if (!m_input->text().isEmpty()) {
        bp.clearIcon = QRect(width() - 25, 4, 20, 20);
    } else {
        bp.placeholder = Placeholder;
        bp.placeholderAt = QPoint(33, 20);
        bp.placeholderFont = layoutFont(QString(), 13, false, font());
    }
    return bp;
}

void JSONListboxSearch::paintEvent(QPaintEvent*)
{
    const BoxPaint bp = boxPaint();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Nothing is painted outside the rounded box: what lies behind the box
    // shows in its corners.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    if (!iconSearch.isNull()) p.drawImage(bp.searchIcon, iconSearch);
    if (!bp.clearIcon.isNull() && !iconClear.isNull()) p.drawImage(bp.clearIcon, iconClear);
    if (!bp.placeholder.isNull()) {
        p.setFont(bp.placeholderFont);
        p.setPen(QColor(0xB0, 0xB0, 0xB0));
        p.drawText(bp.placeholderAt, bp.placeholder);
    }
}
