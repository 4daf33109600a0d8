#pragma once
#include <QString>
#include <memory>
#include <optional>

// Read-only access to the Windows registry by full key path, such as
// "HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\ODBC". A path is opened exactly as
// given: no 32/64-bit redirection, the caller writes any "Wow6432Node\" part
// itself. Key and value names ignore the case of A-Z, as the registry does.
//
// Windows: the real registry. Elsewhere: a JSON file standing in for it, one
// object whose members are full key paths, each holding an object of value
// names and values (texts, or numbers read as their decimal text):
//
//   { "HKEY_LOCAL_MACHINE\\SOFTWARE\\Lexware\\Server\\Verzeichnisse":
//         { "DatenRoot": "C:\\ProgramData\\Lexware\\Daten\\" } }
//
// A key exists when it is a member, or when a member lies below it.
class RegistryReader {
public:
    virtual ~RegistryReader() = default;

    // True when the key at `keyPath` can be opened for reading.
    virtual bool keyExists(const QString& keyPath) const = 0;
    // The value `valueName` of the key at `keyPath` as text; nothing when the
    // key or the value is absent, cannot be read, or has no text form.
    virtual std::optional<QString> readText(const QString& keyPath, const QString& valueName) const = 0;

    // The machine's registry: the real one on Windows, elsewhere the JSON
    // stand-in at standInPath(programFolder).
    static std::shared_ptr<const RegistryReader> system(const QString& programFolder);
    // Where the stand-in lives: the environment variable
    // QUORIX_REGISTRY_FILE when set and not empty, else "registryFile" of
    // python/engine.json in the program folder, else "registry.json" in the
    // program folder. `programFolder` is the program folder.
    static QString standInPath(const QString& programFolder);
};

// The JSON stand-in (on every platform, so tests run everywhere). A missing
// or broken file is an empty registry: every key is absent.
class JsonRegistryReader : public RegistryReader {
public:
    explicit JsonRegistryReader(const QString& file);

    bool keyExists(const QString& keyPath) const override;
    std::optional<QString> readText(const QString& keyPath, const QString& valueName) const override;

    // False when the file was there but could not be read as a JSON object.
    bool isUsable() const { return m_usable; }

private:
    struct Data;
    std::shared_ptr<const Data> m_data;
    bool m_usable = true;
};
