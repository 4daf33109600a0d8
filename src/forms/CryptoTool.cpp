/*
 * Turns configuration field texts into stored text and back under one key. encrypt runs the UTF-8
 * bytes through doCrypt and wraps the Base64 at 76 characters with CR LF. decrypt and tryDecrypt
 * strip those breaks, decode the Base64 and run doCrypt again, since the cipher is its own
 * inverse. fieldKey picks the key from the engine settings and falls back to defaultFieldKey.
 */
#include "forms/CryptoTool.h"

#include "app/OS.h"
#include "platform/EngineSettings.h"

#include <QStringDecoder>
#include <array>
#include <stdexcept>

CryptoTool::CryptoTool(const QString& key) : m_key(key)
{
    // The same check doCrypt makes, done here so that an empty key fails when the object is built
    // rather than at the first encrypt or decrypt.
    if (key.isEmpty()) throw std::invalid_argument("CryptoTool: empty key");
}

QString CryptoTool::defaultFieldKey() { return QStringLiteral("5e20a7d13c84f6b9"); }

QString CryptoTool::fieldKey() { return fieldKey(OS::app_resources_path()); }

QString CryptoTool::fieldKey(const QString& programFolder)
{
    const QString key = EngineSettings::value(programFolder, "QUORIX_FIELD_KEY", QStringLiteral("fieldKey"));
    // An empty setting counts as unset.
    return key.isEmpty() ? defaultFieldKey() : key;
}

QByteArray CryptoTool::doCrypt(const QByteArray& data, const QByteArray& key)
{
    if (key.isEmpty()) throw std::invalid_argument("CryptoTool: empty key");
    std::array<quint8, 256> s{};
    for (int i = 0; i < 256; ++i) s[size_t(i)] = quint8(i);
    const auto k = reinterpret_cast<const quint8*>(key.constData());
    const qsizetype klen = key.size();
    quint8 j = 0;
    // Key schedule: step i mixes in key byte i % klen, so a short key repeats across the 256
    // steps; the quint8 casts keep j within 0 to 255.
    for (int i = 0; i < 256; ++i) {
        j = quint8(j + s[size_t(i)] + k[i % klen]);
        std::swap(s[size_t(i)], s[j]);
    }
    QByteArray out(data.size(), Qt::Uninitialized);
    quint8 a = 0;
    j = 0;
    // Each byte is XORed with the next keystream byte; a and j wrap at 256. Running the output
    // through again with the same key restores the input.
    for (qsizetype m = 0; m < data.size(); ++m) {
        a = quint8(a + 1);
        j = quint8(j + s[a]);
        std::swap(s[a], s[j]);
        out[m] = char(quint8(data[m]) ^ s[quint8(s[a] + s[j])]);
    }
    return out;
}

QString CryptoTool::encrypt(const QString& text) const
{
    const QByteArray b64 = doCrypt(text.toUtf8(), m_key.toUtf8()).toBase64();
    QByteArray lines;
    // Reserves room for the CR LF pairs: 200 Base64 characters give 200 / 76 = 2, so 4 extra
    // bytes, which covers the two breaks between three lines.
    lines.reserve(b64.size() + b64.size() / 76 * 2);
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        // Breaks go only between lines, with none at the end; empty input leaves the loop unrun
        // and gives the empty text.
        if (i > 0) lines += "\r\n";
        lines += b64.mid(i, 76);
    }
    return QString::fromLatin1(lines);
}

namespace {
// The Base64 text without the line breaks (and other blanks) between groups.
QByteArray compactBase64(const QString& text)
{
    QByteArray b = text.toLatin1();
    b.removeIf([](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; });
    return b;
}
}

QString CryptoTool::decrypt(const QString& text) const
{
    const QByteArray raw = QByteArray::fromBase64(compactBase64(text));
    return QString::fromUtf8(doCrypt(raw, m_key.toUtf8()));
}

std::optional<QString> CryptoTool::tryDecrypt(const QString& text) const
{
    // Rejects non-ASCII text before compactBase64 converts it to Latin-1.
    for (QChar c : text)
        if (c.unicode() > 0x7F) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(compactBase64(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const QByteArray plain = doCrypt(*decoded, m_key.toUtf8());
    // A stateless decoder reports invalid UTF-8 in the deciphered bytes through hasError instead
    // of silently replacing them as decrypt does.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = utf8.decode(plain);
    if (utf8.hasError()) return std::nullopt;
    return result;
}
