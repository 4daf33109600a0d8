#pragma once
// The record every sidebar row carries: what the row is, its icon, its badge
// and whether it takes presses.
#include <QColor>
#include <QImage>
#include <QString>
#include <QVariant>

class VerticalMenuRowTag {
public:
    explicit VerticalMenuRowTag(const QString& type) : type(type) {}

    // "menu" (section heading), "link" (entry), "external" (entry whose press
    // leaves the sidebar's selection as it is) or "space" (spacer).
    QString type;
    // The entry's icon as read, made no larger than the sidebar draws it on
    // the densest screen; null when the entry has none.
    QImage icon;
    // The icon at the size it was last drawn (scaled once for that size and
    // screen, not at every paint).
    QImage shownIcon;
    // Shown in the badge by its text form; the text "0" shows no badge.
    QVariant badgeData = 0;
    QColor badgeColor{0xC4, 0xC4, 0xC4};
    QColor badgeColorFont{0xF5, 0xF5, 0xF5};
    // false: presses on the row are ignored and it is painted disabled.
    bool enabled = true;
};
