#pragma once
// settings.ini, shared by every running copy of the program.
//
// Nothing keeps the file open. load() reads the whole file into a snapshot;
// write() rereads the whole file under a lock file, changes only the keys it
// was given and replaces the file atomically, so two copies writing at the
// same moment keep each other's sections and a crash never leaves a torn
// file. Everything the program does not own (comments, other sections, keys
// in another order) survives a write.
//
// Failures never stop the program: the snapshot falls back to the defaults,
// a failed write leaves the old file in place, and lastError() says why.
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

class SettingsSnapshot {
public:
    SettingsSnapshot();

    // A missing key gives def; an empty value is returned as it is.
    QString readString(const QString& section, const QString& key, const QString& def) const;
    // Decimal 32-bit integer; missing, empty or unparsable gives def.
    int readInteger(const QString& section, const QString& key, int def) const;
    // True exactly when the value begins with '1'; missing or empty gives def.
    bool readBool(const QString& section, const QString& key, bool def) const;

private:
    friend class SettingsStore;
    struct Data;
    std::shared_ptr<const Data> d;
};

class SettingsStore {
public:
    explicit SettingsStore(const QString& iniPath);

    QString path() const { return m_path; }

    // A missing file is not an error: every read gives its default.
    SettingsSnapshot load() const;
    // Sets each key of one section, existing keys in place, new ones in the
    // given order at the end of the section. Line breaks inside a value are
    // written as spaces so a value can never start a key of its own.
    bool write(const QString& section, const QList<QPair<QString, QString>>& keyValues);
    // Empty after a successful operation.
    QString lastError() const { return m_lastError; }

    static QString boolText(bool value) {
        return value ? QStringLiteral("1") : QStringLiteral("0");
    }

private:
    QString m_path;
    mutable QString m_lastError;
};
