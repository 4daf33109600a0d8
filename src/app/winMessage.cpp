#include "app/winMessage.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "app/OS.h"
#include "app/SingleInstance.h"

winMessage* winMessage::instance()
{
    return SingleInstance<winMessage>::get([] { return new winMessage(); });
}

QString winMessage::noticeText()
{
    const QString crlf = OS::CRLF();
    return QStringLiteral("Lexware wird bis spätestes 2. Quartal 2026 alle Installationen auf ein neues Datenbanksystem umziehen: Aus Sybase wird dann PostgreSQL.") +
           crlf + crlf +
           QStringLiteral("Falls Sie von Lexware 2025 oder älter auf 2026 geupdated haben, benutzen SIe aktuell weiterhin die alte Sybase Datenbank. In dem Fall läuft alles wie gewohnt.") +
           crlf + crlf +
           QStringLiteral("Sollten Sie erst 2026 mit Lexware begonnen haben, werden Lager- und Artikelsync erst funktionieren, wenn diese an PostgreSQL angepasst wurden.") +
           crlf + crlf + QStringLiteral("Das Update dazu ist aktuell in Vorbereitung.") + crlf;
}

winMessage::winMessage()
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Wichtiger Hinweis"));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(472, 311);

    m_text = new QTextEdit(this);
    m_text->setGeometry(20, 20, 432, 237);
    m_text->setReadOnly(true);
    m_text->setAcceptRichText(true);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setLineWrapMode(QTextEdit::WidgetWidth);
    m_text->setTabChangesFocus(true);
    m_text->setPlainText(noticeText());
    QPalette pal = m_text->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    m_text->setPalette(pal);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setGeometry(335, 261, 117, 30);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &winMessage::btnSelect_Pressed);

    setTabOrder(m_ok, m_text);
    m_ok->setFocus();
}

void winMessage::btnSelect_Pressed()
{
    // "OK" is the user's only way out.
    allowClose();
    close();
}

void winMessage::closing() { SingleInstance<winMessage>::release(this); }
