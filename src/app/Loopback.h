#pragma once
#include <QHostAddress>
#include <QString>

// Whether a host names this computer, so that nothing sent there leaves it:
// "localhost" (any letter case) or a loopback address (127.0.0.0/8, ::1, also
// as an IPv4-mapped IPv6 address). The script engine's shop client and update
// check follow the same rule (tests/common/loopback_urls.json holds the cases
// both sides are tested with).
inline bool isLoopbackHost(QString host)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    if (!address.setAddress(host)) return false;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) return QHostAddress(v4).isLoopback();
    return address.isLoopback();
}
