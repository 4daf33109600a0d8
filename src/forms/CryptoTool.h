#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// The field cipher of the form binding: RC4 over the UTF-8 bytes of a text,
// stored as Base64 broken into lines of 76 characters (CR LF between lines).
// Existing configuration files are written in this format, so it stays.
class CryptoTool {
public:
    // Throws std::invalid_argument for an empty key.
    explicit CryptoTool(const QString& key);

    // The key of the encrypted configuration fields, from the same setting the
    // script engine reads: the environment variable QUORIX_FIELD_KEY when set
    // and not empty, else "fieldKey" of python/engine.json in the program
    // folder, else the key every existing installation was written with.
    static QString fieldKey();
    static QString fieldKey(const QString& programFolder);
    static QString defaultFieldKey();

    const QString& key() const { return m_key; }

    // The stored text for `text`; the empty text stays empty.
    QString encrypt(const QString& text) const;
    // The clear text of a stored text. Bytes that are not UTF-8 are replaced;
    // use tryDecrypt to tell such values apart.
    QString decrypt(const QString& text) const;
    // The clear text, or nothing when the stored text is not Base64 or does
    // not decipher to valid UTF-8 (a value written under another key or by
    // hand).
    std::optional<QString> tryDecrypt(const QString& text) const;

    // RC4 of `data` under `key`, from the first keystream byte. Its own
    // inverse. Throws std::invalid_argument for an empty key.
    static QByteArray doCrypt(const QByteArray& data, const QByteArray& key);

private:
    QString m_key;
};
