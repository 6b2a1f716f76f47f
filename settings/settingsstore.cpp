#include "settings/settingsstore.h"

#include "platform/codepage.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStringDecoder>

// Byte mode: SimpleIni copies bytes and never converts them.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <string>

namespace {

// Long enough for another copy to finish a write, short enough that a stuck
// lock never freezes the window for long.
constexpr int kLockWaitMs = 5000;

// Multi-key so that a key a user wrote twice keeps both lines; the first one
// is the one read, as with the INI functions of Windows.
struct IniText : CSimpleIniA {
    IniText() : CSimpleIniA(false, true, false) { SetSpaces(false); }
};

enum class ReadResult { Missing, Ok, Failed };

ReadResult readWholeFile(const QString& path, QByteArray* bytes, QString* error) {
    const QFileInfo info(path);
    if (!info.exists()) return ReadResult::Missing;
    if (info.isDir()) {
        *error = QStringLiteral("%1 is a folder, not a settings file").arg(path);
        return ReadResult::Failed;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return ReadResult::Failed;
    }
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return ReadResult::Failed;
    }
    if (bytes->startsWith("\xEF\xBB\xBF")) bytes->remove(0, 3);
    return ReadResult::Ok;
}

bool isContentLine(const QByteArray& line) {
    const QByteArray t = line.trimmed();
    return !t.isEmpty() && t.at(0) != ';' && t.at(0) != '#';
}

// SimpleIni keeps a comment by tying it to the entry that follows, so
// comments after the last entry of the file would be lost on saving. The
// file is split after its last entry; the tail is put back verbatim.
void splitTrailingComments(const QByteArray& text, QByteArray* head, QByteArray* tail) {
    qsizetype pos = text.size(); // start of the tail
    while (pos > 0) {
        const qsizetype lineEnd = text.at(pos - 1) == '\n' ? pos - 1 : pos;
        const qsizetype lastBreak = lineEnd > 0 ? text.lastIndexOf('\n', lineEnd - 1) : -1;
        const qsizetype lineStart = lastBreak + 1;
        if (isContentLine(text.mid(lineStart, lineEnd - lineStart))) break;
        pos = lineStart;
    }
    *head = text.left(pos);
    *tail = text.mid(pos);
}

QString decodeValue(const char* value) {
    const QByteArray bytes(value);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // A file edited by hand on Windows holds Western single-byte text.
    if (utf8.hasError()) text = FromAnsi(bytes);
    return text;
}

std::string encode(const QString& text) {
    return text.toUtf8().toStdString();
}

std::string encodeValue(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return encode(text);
}

} // namespace

struct SettingsSnapshot::Data {
    IniText ini;
};

SettingsSnapshot::SettingsSnapshot() : d(std::make_shared<Data>()) {}

QString SettingsSnapshot::readString(const QString& section, const QString& key,
                                     const QString& def) const {
    const char* value = d->ini.GetValue(encode(section).c_str(), encode(key).c_str(), nullptr);
    return value ? decodeValue(value) : def;
}

int SettingsSnapshot::readInteger(const QString& section, const QString& key, int def) const {
    const char* value = d->ini.GetValue(encode(section).c_str(), encode(key).c_str(), nullptr);
    if (!value) return def;
    bool ok = false;
    const int number = QByteArray(value).toInt(&ok, 10);
    return ok ? number : def;
}

bool SettingsSnapshot::readBool(const QString& section, const QString& key, bool def) const {
    const char* value = d->ini.GetValue(encode(section).c_str(), encode(key).c_str(), nullptr);
    if (!value || !*value) return def;
    return value[0] == '1';
}

SettingsStore::SettingsStore(const QString& iniPath) : m_path(iniPath) {}

SettingsSnapshot SettingsStore::load() const {
    m_lastError.clear();
    SettingsSnapshot snapshot;
    QByteArray bytes;
    if (readWholeFile(m_path, &bytes, &m_lastError) != ReadResult::Ok) return snapshot;
    auto data = std::make_shared<SettingsSnapshot::Data>();
    if (data->ini.LoadData(bytes.constData(), size_t(bytes.size())) < 0) {
        m_lastError = QStringLiteral("Cannot parse %1").arg(m_path);
        return snapshot;
    }
    snapshot.d = std::move(data);
    return snapshot;
}

bool SettingsStore::write(const QString& section, const QList<QPair<QString, QString>>& keyValues) {
    m_lastError.clear();
    QLockFile lock(m_path + QStringLiteral(".lock"));
    // A copy killed between creating the lock and writing its pid into it
    // leaves a lock nobody can prove stale; a write takes milliseconds, so a
    // lock this old is abandoned.
    lock.setStaleLockTime(2000);
    if (!lock.tryLock(kLockWaitMs)) {
        m_lastError = lock.error() == QLockFile::LockFailedError
                          ? QStringLiteral("%1 stays locked by another copy").arg(m_path)
                          : QStringLiteral("Cannot create the lock file for %1").arg(m_path);
        return false;
    }

    QByteArray bytes;
    // An existing file that cannot be read must not be replaced by our keys
    // alone: that would throw away every other section.
    if (readWholeFile(m_path, &bytes, &m_lastError) == ReadResult::Failed) return false;

    QByteArray head, tail;
    splitTrailingComments(bytes, &head, &tail);
    IniText ini;
    if (ini.LoadData(head.constData(), size_t(head.size())) < 0) {
        m_lastError = QStringLiteral("Cannot parse %1").arg(m_path);
        return false;
    }
    const std::string sectionName = encode(section);
    for (const auto& [key, value] : keyValues) {
        if (ini.SetValue(sectionName.c_str(), encode(key).c_str(), encodeValue(value).c_str(),
                         nullptr, true) < 0) {
            m_lastError = QStringLiteral("Out of memory writing %1").arg(m_path);
            return false;
        }
    }
    std::string out;
    if (ini.Save(out) < 0) {
        m_lastError = QStringLiteral("Cannot build the text of %1").arg(m_path);
        return false;
    }
    QByteArray text = QByteArray::fromStdString(out);
    if (!tail.isEmpty()) {
        // A file of comments only keeps them at its top.
        if (head.isEmpty())
            text.prepend(tail.endsWith('\n') ? tail + '\n' : tail + "\n\n");
        else
            text += text.endsWith('\n') ? tail : '\n' + tail;
    }

    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        m_lastError = QStringLiteral("Cannot write %1: %2").arg(m_path, file.errorString());
        return false;
    }
    return true;
}
