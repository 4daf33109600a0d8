/*
 * Tests CryptoTool from its cipher up to where it gets its key. The cipher is checked against
 * fixed hex vectors. Stored text is cipher bytes as Base64 with CRLF after every 76 characters,
 * and it must round-trip. Values enciphered under another key, or that are not Base64, must be
 * told apart. The field key comes from QUORIX_FIELD_KEY, then python/engine.json, then a default.
 * Each test builds its own tools; the key test sets the environment variable, so it clears it
 * again at its end.
 */
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QStringList>
#include <gtest/gtest.h>

#include "common/QtPrinters.h"
#include "forms/CryptoTool.h"

namespace {

TEST(CryptoTool, Rc4MatchesPublishedVectors)
{
    struct Case { const char* key; const char* plain; const char* cipherHex; };
    const Case cases[] = {
        {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
        {"Wiki", "pedia", "1021BF0420"},
        {"Secret", "Attack at dawn", "459448701A190F4FA514250A38D4"},
    };
    for (const Case& c : cases) {
        // doCrypt is its own inverse, so the second check deciphers by enciphering the output
        // again with the same key.
        const QByteArray out = CryptoTool::doCrypt(c.plain, c.key);
        EXPECT_EQ(out.toHex().toUpper(), QByteArray(c.cipherHex)) << c.key;
        EXPECT_EQ(CryptoTool::doCrypt(out, c.key), QByteArray(c.plain)) << c.key;
    }
    // An empty key is rejected with std::invalid_argument instead of yielding output.
    EXPECT_THROW(CryptoTool::doCrypt("x", QByteArray()), std::invalid_argument);
}

TEST(CryptoTool, StoredTextRoundTripsAndBreaksLinesAfter76)
{
    const CryptoTool tool(CryptoTool::defaultFieldKey());
    struct Case { QString text; qsizetype storedChars; QList<qsizetype> lines; };
    // storedChars counts Base64 characters without breaks. 57 bytes make 19 groups of three,
    // giving 76 characters and one line. 58 bytes need 20 groups, giving 80 characters split as 76
    // and 4.
    const Case cases[] = {
        {QString(), 0, {}},
        {QStringLiteral("ü"), 4, {4}},                       // two UTF-8 bytes
        {QString(57, QLatin1Char('a')), 76, {76}},          // one full line
        {QString(58, QLatin1Char('a')), 80, {76, 4}},       // spills onto a second line
        {QStringLiteral("ck_0123456789abcdef\"'\\\n€"), -1, {}},
    };
    for (const Case& c : cases) {
        const QString stored = tool.encrypt(c.text);
        EXPECT_EQ(tool.decrypt(stored), c.text);
        ASSERT_TRUE(tool.tryDecrypt(stored).has_value());
        EXPECT_EQ(*tool.tryDecrypt(stored), c.text);
        // The case with -1 checks only the round trip through encrypt and decrypt.
        if (c.storedChars < 0) continue;
        QString compact = stored;
        compact.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        EXPECT_EQ(compact.size(), c.storedChars) << c.text.toStdString();
        // Splitting an empty string would give one empty line, so an empty stored text counts as
        // no lines.
        const QStringList lines = stored.isEmpty() ? QStringList() : stored.split(QStringLiteral("\r\n"));
        QList<qsizetype> lengths;
        for (const QString& l : lines) lengths << l.size();
        EXPECT_EQ(lengths, c.lines) << c.text.toStdString();
    }
    // The same text always gives the same stored text; line breaks anywhere
    // between the groups do not change what comes back.
    const QString text(100, QLatin1Char('x'));
    // Equal output for equal input shows encrypt adds no random part.
    EXPECT_EQ(tool.encrypt(text), tool.encrypt(text));
    QString compact = tool.encrypt(text);
    compact.remove(QStringLiteral("\r\n"));
    EXPECT_EQ(tool.decrypt(compact), text);
    QString rebroken = compact;
    // A bare LF and a CRLF at positions that are not line ends show decrypt skips both kinds of
    // break.
    rebroken.insert(10, QLatin1Char('\n')).insert(40, QStringLiteral("\r\n"));
    EXPECT_EQ(tool.decrypt(rebroken), text);
}

TEST(CryptoTool, ForeignValuesAreToldApart)
{
    const CryptoTool ours(CryptoTool::defaultFieldKey());
    const CryptoTool other(QStringLiteral("0000000000000000"));
    const QString secret = QStringLiteral("cs_geheimes_passwort");
    // Text enciphered under another key deciphers to something other than the secret, without
    // failing.
    EXPECT_NE(ours.decrypt(other.encrypt(secret)), secret);
    // Bytes that are not UTF-8 after deciphering, and text that is not Base64.
    const QString garbage = QString::fromLatin1(
        CryptoTool::doCrypt("\xFF\xFE\xFD", CryptoTool::defaultFieldKey().toUtf8()).toBase64());
    // tryDecrypt gives no value when the deciphered bytes are not UTF-8, the text is not Base64,
    // or it holds characters outside Base64.
    EXPECT_FALSE(ours.tryDecrypt(garbage).has_value());
    EXPECT_FALSE(ours.tryDecrypt(QStringLiteral("kein base64!")).has_value());
    EXPECT_FALSE(ours.tryDecrypt(QStringLiteral("äöü")).has_value());
}

TEST(CryptoTool, FieldKeyComesFromTheEngineSettingWithTheOldDefault)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("python")));
    auto settingsFile = [&](const QByteArray& text) {
        QFile f(folder.filePath(QStringLiteral("python/engine.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    struct Case { const char* env; QByteArray file; const char* key; };
    const Case cases[] = {
        {nullptr, QByteArray(), "5e20a7d13c84f6b9"},                      // no settings file
        {nullptr, "{\"fieldKey\": \"aaaabbbbccccdddd\"}", "aaaabbbbccccdddd"},
        {nullptr, "{\"fieldKey\": \"\"}", "5e20a7d13c84f6b9"},
        {nullptr, "{kaputt", "5e20a7d13c84f6b9"},
        {"0123456789abcdef", "{\"fieldKey\": \"aaaabbbbccccdddd\"}", "0123456789abcdef"}, // the variable wins
        {"", QByteArray(), "5e20a7d13c84f6b9"},
    };
    // A non-empty variable beats the file. An empty variable, a missing file, an empty fieldKey or
    // unparsable JSON all fall back to the default.
    for (const Case& c : cases) {
        if (c.env) qputenv("QUORIX_FIELD_KEY", c.env);
        else qunsetenv("QUORIX_FIELD_KEY");
        // Removing the file each round keeps one case's settings out of the next.
        QFile::remove(folder.filePath(QStringLiteral("python/engine.json")));
        if (!c.file.isEmpty()) settingsFile(c.file);
        EXPECT_EQ(CryptoTool::fieldKey(folder.path()), QString::fromLatin1(c.key)) << c.file.toStdString();
    }
    // Cleared so later tests see no key from the environment.
    qunsetenv("QUORIX_FIELD_KEY");
    // Constructing a CryptoTool with an empty key also throws.
    EXPECT_THROW(CryptoTool{QString()}, std::invalid_argument);
}

} // namespace
