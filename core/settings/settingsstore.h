#pragma once
// settings.ini, shared by every running copy of the program.
//
// Nothing keeps the file open. load() reads the whole file into a snapshot;
// write() rereads the whole file under a lock file, changes only the keys it
// was given and replaces the file atomically, so two copies writing at the
// same moment keep each other's sections and a crash never leaves a torn
// file.
//
// The file belongs to the user as much as to the program: a write changes the
// lines of the keys whose values changed, puts a new key at the end of its
// section and a new section at the end of the file, and keeps every other
// byte as it was (comments, junk lines, duplicated sections, NUL bytes, CR LF
// or CR line ends, UTF-16 text). A file that holds text but no section at all
// is not a settings file: the first write keeps it beside the new one as
// settings.ini.bad-<date> and says so through takeNotice().
//
// Reading: section and key names ignore letter case; spaces around names and
// values do not count; a key written twice reads as its first line, wherever
// in the file the section appears again. Values are UTF-8, or Western
// single-byte text where they are not valid UTF-8.
//
// Failures never stop the program: the snapshot falls back to the defaults,
// a failed write leaves the old file in place, and lastError() says why.
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class SettingsSnapshot {
public:
    SettingsSnapshot();

    // A missing key gives def; an empty value is returned as it is.
    QString readString(const QString& section, const QString& key, const QString& def) const;
    // Decimal 32-bit integer; missing, empty or unparsable gives def.
    int readInteger(const QString& section, const QString& key, int def) const;
    // As above, and a number outside [min, max] gives def too.
    int readInteger(const QString& section, const QString& key, int def, int min, int max) const;
    // True exactly when the value begins with '1'; missing or empty gives def.
    bool readBool(const QString& section, const QString& key, bool def) const;
    // Whether the key is in the file at all, empty or not.
    bool contains(const QString& section, const QString& key) const;
    // False when there was no file to read: new defaults apply.
    bool fileExisted() const;
    // Every section's name as first written, in file order.
    QStringList sections() const;
    // A section's keys (names as first written) and values, in file order.
    QList<QPair<QString, QString>> keysOf(const QString& section) const;
    // How many keys a section holds.
    int keyCount(const QString& section) const;
    // This snapshot with one section's keys set to keyValues: with replace,
    // the section holds nothing else; else the other keys stay.
    SettingsSnapshot withSection(const QString& section,
                                 const QList<QPair<QString, QString>>& keyValues,
                                 bool replace) const;

    struct Data;

private:
    friend class SettingsStore;
    std::shared_ptr<const Data> d;
};

// One line for the user when stored entries past a limit were not read, e.g.
// "Only the first 32 colour rules in settings.ini are used; 1 more were left
// out and stay in the file."
QString LeftOutNotice(int limit, qint64 leftOut, const char* what);

class SettingsStore {
public:
    explicit SettingsStore(const QString& iniPath);

    QString path() const { return m_path; }

    // A missing file is not an error: every read gives its default.
    SettingsSnapshot load() const;
    // Sets each key of one section. Line breaks inside a value are written as
    // spaces so a value can never start a key of its own. A write that would
    // change nothing leaves the file untouched.
    bool write(const QString& section, const QList<QPair<QString, QString>>& keyValues);
    // Under the lock: check (if given) looks at the file as it is now and
    // returns why nothing may be written, or empty; then every section named
    // in remove and every section in replace is taken out wherever it
    // appears, and each of replace is written anew at the end of the file.
    struct Section {
        QString name;
        QList<QPair<QString, QString>> keyValues;
    };
    bool replaceSections(const QList<Section>& replace, const QStringList& remove,
                         const std::function<QString(const SettingsSnapshot& now)>& check = {});
    // Why the last operation failed; empty after a successful one.
    QString lastError() const { return m_lastError; }
    // What the user should be told once (a file kept aside), then empty.
    QString takeNotice();

    static QString boolText(bool value) {
        return value ? QStringLiteral("1") : QStringLiteral("0");
    }

private:
    // Whether writing keyValues would leave the cached file as it is.
    bool cachedUnchanged(const QString& section,
                         const QList<QPair<QString, QString>>& keyValues) const;
    // A snapshot of a file that was read; keys lower-case.
    static SettingsSnapshot snapshotOf(std::shared_ptr<SettingsSnapshot::Data> data);

    QString m_path;
    mutable QString m_lastError;
    QString m_notice;
    // The file as last read or written, and what it holds: a big file is
    // parsed once, not again by every window that loads it or writes keys
    // that did not change.
    mutable QByteArray m_cachedBytes;
    mutable SettingsSnapshot m_cached;
};
