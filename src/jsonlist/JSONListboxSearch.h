#pragma once
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "jsonlist/JSONListbox.h"

class QLineEdit;

// The search box of a JSONListbox: a white rounded box, 28 pixels high, with
// a magnifier, a borderless text field "Input", a placeholder while it is
// empty and a clear icon while it holds text. Every change of the text sets
// the bound list's `filter`; refilling the list is the owner's call.
class JSONListboxSearch : public QWidget {
    Q_OBJECT
public:
    explicit JSONListboxSearch(QWidget* parent = nullptr);

    // Base64 PNG texts of the icons. Decoded once, by the constructor:
    // changing them later does not change the icons drawn.
    QString imgSearch;
    QImage iconSearch;
    QString imgClear;
    QImage iconClear;
    QString Placeholder = QStringLiteral("Search ...");
    // The list whose filter follows the text; none leaves the text alone.
    QPointer<JSONListbox> list;

    QLineEdit* Input() const;

    // The default icon texts: PNGs built into the program.
    static QString defaultSearchIcon();
    static QString defaultClearIcon();

    // What the next paint draws besides the white box: the magnifier always,
    // the clear icon while the field holds text (null rectangle otherwise),
    // the placeholder while it is empty (null text otherwise) with its
    // baseline start and font.
    struct BoxPaint {
        QRect searchIcon;
        QRect clearIcon;
        QString placeholder;
        QPoint placeholderAt;
        QFont placeholderFont;
    };
    BoxPaint boxPaint() const;

signals:
    void onTextChanged(const QString& text);
    void onEnter(const QString& text);
    void onClear();
    void Opening();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Input_TextChanged();
    void layoutInput();
    QLineEdit* m_input = nullptr;
    bool m_opened = false;
    QString m_spokenPlaceholder;
};
