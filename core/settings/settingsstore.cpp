#include "core/settings/settingsstore.h"

#include "core/platform/codepage.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace {

// Long enough for another copy to finish a write, short enough that a stuck
// lock never freezes the window for long.
constexpr int kLockWaitMs = 5000;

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
    return ReadResult::Ok;
}

// The file as a list of lines that keep their exact bytes. Lines the program
// changes or adds are encoded like the rest of the file: UTF-8 in a byte
// file, UTF-16 of the same byte order in a UTF-16 one, with the file's own
// line end.
class IniText {
public:
    struct Line {
        enum Kind { Blank, Comment, Section, Key, Other };
        QByteArray body; // the line's bytes without its line end
        QByteArray end;  // its line end; empty on a last line that has none
        QString text;    // body as text
        Kind kind = Blank;
        QString name;  // section or key name
        QString value; // a key's value
    };

    static IniText parse(const QByteArray& bytes);

    QByteArray bytes() const;
    const QList<Line>& lines() const { return m_lines; }
    // Holds text, but no section a program could have written.
    bool notSettings() const;
    // Sets many keys of one section in one pass over the file, as if each
    // were set in turn; true when anything changed.
    bool setMany(const QString& section, const QList<QPair<QString, QString>>& keyValues);
    // Takes out every appearance of a section, its header and its lines up
    // to the next section; true when there was one.
    bool removeSection(const QString& section);

private:
    enum class Encoding { Bytes, Utf16LE, Utf16BE };

    static Line makeLine(QString text);
    QByteArray encode(const QString& text) const;
    void insert(qsizetype at, const QString& text);
    void append(const QString& text);
    static void setValue(Line& line, const QString& value, const IniText& ini);

    Encoding m_encoding = Encoding::Bytes;
    QByteArray m_bom;
    QByteArray m_newline = "\n";
    QList<Line> m_lines;
};

IniText::Line IniText::makeLine(QString text) {
    Line line;
    line.text = text;
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        line.kind = Line::Blank;
    } else if (t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'))) {
        line.kind = Line::Comment;
    } else if (t.startsWith(QLatin1Char('[')) && t.indexOf(QLatin1Char(']')) > 0) {
        line.kind = Line::Section;
        line.name = t.mid(1, t.indexOf(QLatin1Char(']')) - 1).trimmed();
    } else if (t.indexOf(QLatin1Char('=')) > 0) {
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        line.kind = Line::Key;
        line.name = t.left(eq).trimmed();
        line.value = t.mid(eq + 1).trimmed();
    } else {
        line.kind = Line::Other;
    }
    return line;
}

IniText IniText::parse(const QByteArray& bytes) {
    IniText ini;
    const auto u = [&](qsizetype i) { return uchar(bytes.at(i)); };
    qsizetype pos = 0;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        pos = 3;
    } else if (bytes.startsWith("\xFF\xFE")) {
        ini.m_encoding = Encoding::Utf16LE;
        pos = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        ini.m_encoding = Encoding::Utf16BE;
        pos = 2;
    } else if (bytes.size() >= 4 && bytes.size() % 2 == 0) {
        // UTF-16 without a byte order mark: ASCII text has a zero in every
        // other byte.
        const qsizetype pairs = std::min<qsizetype>(bytes.size(), 4096) / 2;
        qsizetype zeroLow = 0, zeroHigh = 0;
        for (qsizetype i = 0; i < pairs; ++i) {
            zeroLow += u(2 * i) == 0;
            zeroHigh += u(2 * i + 1) == 0;
        }
        if (zeroHigh * 3 > pairs && zeroLow * 20 < pairs)
            ini.m_encoding = Encoding::Utf16LE;
        else if (zeroLow * 3 > pairs && zeroHigh * 20 < pairs)
            ini.m_encoding = Encoding::Utf16BE;
    }
    ini.m_bom = bytes.left(pos);

    const qsizetype unit = ini.m_encoding == Encoding::Bytes ? 1 : 2;
    const auto unitAt = [&](qsizetype i) -> char16_t {
        switch (ini.m_encoding) {
        case Encoding::Utf16LE: return char16_t(u(i) | (u(i + 1) << 8));
        case Encoding::Utf16BE: return char16_t((u(i) << 8) | u(i + 1));
        case Encoding::Bytes: break;
        }
        return u(i);
    };
    bool newlineSeen = false;
    while (pos < bytes.size()) {
        qsizetype bodyEnd = pos, next = bytes.size();
        for (; bodyEnd + unit <= bytes.size(); bodyEnd += unit) {
            const char16_t c = unitAt(bodyEnd);
            if (c == u'\n') {
                next = bodyEnd + unit;
                break;
            }
            if (c == u'\r') {
                const bool pair =
                    bodyEnd + 2 * unit <= bytes.size() && unitAt(bodyEnd + unit) == u'\n';
                next = bodyEnd + (pair ? 2 : 1) * unit;
                break;
            }
        }
        if (bodyEnd + unit > bytes.size()) bodyEnd = bytes.size(); // last line, maybe an odd byte
        const QByteArray body = bytes.mid(pos, bodyEnd - pos);
        QString text;
        if (ini.m_encoding == Encoding::Bytes) {
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            text = utf8.decode(body);
            // A file edited by hand on Windows holds Western single-byte text.
            if (utf8.hasError()) text = FromAnsi(body);
        } else {
            for (qsizetype i = 0; i + 1 < body.size(); i += 2)
                text.append(QChar(char16_t(ini.m_encoding == Encoding::Utf16LE
                                               ? uchar(body[i]) | (uchar(body[i + 1]) << 8)
                                               : (uchar(body[i]) << 8) | uchar(body[i + 1]))));
        }
        Line line = makeLine(text);
        line.body = body;
        line.end = bytes.mid(bodyEnd, next - bodyEnd);
        if (!newlineSeen && !line.end.isEmpty()) {
            ini.m_newline = line.end;
            newlineSeen = true;
        }
        ini.m_lines.append(line);
        pos = next;
    }
    if (!newlineSeen) ini.m_newline = ini.encode(QStringLiteral("\n"));
    return ini;
}

QByteArray IniText::bytes() const {
    QByteArray out = m_bom;
    for (const Line& line : m_lines)
        out += line.body + line.end;
    return out;
}

bool IniText::notSettings() const {
    bool content = false;
    for (const Line& line : m_lines) {
        if (line.kind == Line::Section) return false;
        content = content || line.kind == Line::Key || line.kind == Line::Other;
    }
    return content;
}

QByteArray IniText::encode(const QString& text) const {
    if (m_encoding == Encoding::Bytes) return text.toUtf8();
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        if (m_encoding == Encoding::Utf16LE)
            out.append(lo).append(hi);
        else
            out.append(hi).append(lo);
    }
    return out;
}

void IniText::insert(qsizetype at, const QString& text) {
    if (at > 0 && m_lines[at - 1].end.isEmpty()) m_lines[at - 1].end = m_newline;
    Line line = makeLine(text);
    line.body = encode(text);
    line.end = m_newline;
    m_lines.insert(at, line);
}

void IniText::append(const QString& text) {
    insert(m_lines.size(), text);
}

void IniText::setValue(Line& line, const QString& value, const IniText& ini) {
    // The key keeps its spelling, spacing and place; only the value changes.
    qsizetype at = line.text.indexOf(QLatin1Char('=')) + 1;
    while (at < line.text.size() && line.text.at(at).isSpace())
        ++at;
    const QString text = line.text.left(at) + value;
    const QByteArray end = line.end;
    line = makeLine(text);
    line.body = ini.encode(text);
    line.end = end;
}

bool IniText::setMany(const QString& section, const QList<QPair<QString, QString>>& keyValues) {
    // One look at every line finds the section's keys (the first line of a
    // key wins, wherever the section appears again) and where new keys go;
    // a write then costs in proportion to the file, not to keys times lines.
    const QString wanted = section.toCaseFolded();
    qsizetype header = -1;
    qsizetype last = -1; // the last entry of the section's first appearance
    bool inside = false;
    bool first = false; // inside the section's first appearance
    QHash<QString, qsizetype> keys;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        if (line.kind == Line::Section) {
            inside = line.name.toCaseFolded() == wanted;
            first = inside && header < 0;
            if (first) header = last = i;
            continue;
        }
        if (!inside) continue;
        if (line.kind == Line::Key) {
            const QString id = line.name.toCaseFolded();
            if (!keys.contains(id)) keys.insert(id, i);
        }
        if (first && (line.kind == Line::Key || line.kind == Line::Other)) last = i;
    }
    bool changed = false;
    QList<Line> added;
    QHash<QString, qsizetype> addedAt;
    for (const auto& [key, value] : keyValues) {
        const QString id = key.toCaseFolded();
        if (const auto it = keys.constFind(id); it != keys.constEnd()) {
            Line& line = m_lines[*it];
            if (line.value == value) continue;
            setValue(line, value, *this);
            changed = true;
        } else if (const auto at = addedAt.constFind(id); at != addedAt.constEnd()) {
            Line& line = added[*at];
            if (line.value == value) continue;
            setValue(line, value, *this);
        } else {
            const QString text = key + QLatin1Char('=') + value;
            Line line = makeLine(text);
            line.body = encode(text);
            line.end = m_newline;
            addedAt.insert(id, added.size());
            added.append(std::move(line));
            changed = true;
        }
    }
    if (added.isEmpty()) return changed;
    if (header < 0) {
        const bool blankBefore = std::any_of(m_lines.begin(), m_lines.end(),
                                             [](const Line& l) { return l.kind != Line::Blank; }) &&
                                 m_lines.last().kind != Line::Blank;
        if (blankBefore) append(QString());
        append(QLatin1Char('[') + section + QLatin1Char(']'));
        last = m_lines.size() - 1;
    }
    // After the section's last entry: comments and blank lines that follow
    // it belong to what comes next.
    const qsizetype at = last + 1;
    if (at > 0 && m_lines[at - 1].end.isEmpty()) m_lines[at - 1].end = m_newline;
    QList<Line> lines;
    lines.reserve(m_lines.size() + added.size());
    lines.append(m_lines.mid(0, at));
    lines.append(std::move(added));
    lines.append(m_lines.mid(at));
    m_lines = std::move(lines);
    return true;
}

bool IniText::removeSection(const QString& section) {
    const QString wanted = section.toCaseFolded();
    QList<Line> kept;
    kept.reserve(m_lines.size());
    bool inside = false, removed = false;
    for (Line& line : m_lines) {
        if (line.kind == Line::Section) {
            inside = line.name.toCaseFolded() == wanted;
            removed = removed || inside;
        }
        if (!inside) kept.append(std::move(line));
    }
    m_lines = std::move(kept);
    return removed;
}

// Spaces around a value are not read back, so they are not written either.
QString oneLine(QString value) {
    return value.replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '))
        .trimmed();
}

// Applies every key; true when the text changed.
bool setAll(IniText& ini, const QString& section,
            const QList<QPair<QString, QString>>& keyValues) {
    QList<QPair<QString, QString>> cleaned;
    cleaned.reserve(keyValues.size());
    for (const auto& [key, value] : keyValues)
        cleaned.append({key, oneLine(value)});
    return ini.setMany(section, cleaned);
}

bool isAscii(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

struct SettingsSnapshot::Data {
    // Lower-case section and key; the first line of a key wins.
    QHash<QPair<QString, QString>, QString> values;
    // Names as first written, in file order: sections, and each one's keys
    // by lower-case section.
    QStringList sectionNames;
    QHash<QString, QStringList> keyNames;
    bool fileExisted = false;

    const QString* find(const QString& section, const QString& key) const {
        const auto it = values.constFind({section.toLower(), key.toLower()});
        return it == values.constEnd() ? nullptr : &it.value();
    }
};

SettingsSnapshot::SettingsSnapshot() : d(std::make_shared<Data>()) {}

namespace {
// Lower-case section and key; the first line of a key wins.
std::shared_ptr<SettingsSnapshot::Data> valuesOf(const IniText& ini);
} // namespace

SettingsSnapshot SettingsStore::snapshotOf(std::shared_ptr<SettingsSnapshot::Data> data) {
    data->fileExisted = true;
    SettingsSnapshot snapshot;
    snapshot.d = std::move(data);
    return snapshot;
}

namespace {
std::shared_ptr<SettingsSnapshot::Data> valuesOf(const IniText& ini) {
    auto data = std::make_shared<SettingsSnapshot::Data>();
    QString section;
    QStringList* names = nullptr;
    for (const auto& line : ini.lines()) {
        if (line.kind == IniText::Line::Section) {
            section = line.name.toLower();
            const auto it = data->keyNames.find(section);
            if (it == data->keyNames.end()) {
                data->sectionNames << line.name;
                names = &data->keyNames[section];
            } else {
                names = &*it;
            }
        } else if (names && line.kind == IniText::Line::Key) {
            const QPair<QString, QString> id(section, line.name.toLower());
            if (!data->values.contains(id)) {
                data->values.insert(id, line.value);
                names->append(line.name);
            }
        }
    }
    return data;
}
} // namespace

QStringList SettingsSnapshot::sections() const {
    return d->sectionNames;
}

QList<QPair<QString, QString>> SettingsSnapshot::keysOf(const QString& section) const {
    QList<QPair<QString, QString>> out;
    const QString s = section.toLower();
    for (const QString& key : d->keyNames.value(s))
        out.append({key, d->values.value({s, key.toLower()})});
    return out;
}

int SettingsSnapshot::keyCount(const QString& section) const {
    return int(d->keyNames.value(section.toLower()).size());
}

SettingsSnapshot SettingsSnapshot::withSection(const QString& section,
                                               const QList<QPair<QString, QString>>& keyValues,
                                               bool replace) const {
    auto data = std::make_shared<Data>(*d);
    const QString s = section.toLower();
    QStringList& names = data->keyNames[s];
    if (!d->keyNames.contains(s)) data->sectionNames << section;
    if (replace) {
        for (const QString& key : names)
            data->values.remove({s, key.toLower()});
        names.clear();
    }
    for (const auto& [key, value] : keyValues) {
        const QPair<QString, QString> id(s, key.toLower());
        if (!data->values.contains(id)) names.append(key);
        data->values.insert(id, value);
    }
    SettingsSnapshot snapshot;
    snapshot.d = std::move(data);
    return snapshot;
}

bool SettingsSnapshot::fileExisted() const {
    return d->fileExisted;
}

QString SettingsSnapshot::readString(const QString& section, const QString& key,
                                     const QString& def) const {
    const QString* value = d->find(section, key);
    return value ? *value : def;
}

int SettingsSnapshot::readInteger(const QString& section, const QString& key, int def) const {
    const QString* value = d->find(section, key);
    if (!value) return def;
    bool ok = false;
    const int number = value->toInt(&ok, 10);
    return ok ? number : def;
}

int SettingsSnapshot::readInteger(const QString& section, const QString& key, int def, int min,
                                  int max) const {
    const int number = readInteger(section, key, def);
    return number < min || number > max ? def : number;
}

bool SettingsSnapshot::readBool(const QString& section, const QString& key, bool def) const {
    const QString* value = d->find(section, key);
    if (!value || value->isEmpty()) return def;
    return value->at(0) == QLatin1Char('1');
}

bool SettingsSnapshot::contains(const QString& section, const QString& key) const {
    return d->find(section, key) != nullptr;
}

QString LeftOutNotice(int limit, qint64 leftOut, const char* what) {
    return QStringLiteral("Only the first %1 %2 in settings.ini are used; %3 more were left out "
                          "and stay in the file.")
        .arg(limit)
        .arg(QLatin1String(what))
        .arg(leftOut);
}

SettingsStore::SettingsStore(const QString& iniPath) : m_path(iniPath) {}

SettingsSnapshot SettingsStore::load() const {
    m_lastError.clear();
    SettingsSnapshot snapshot;
    QByteArray bytes;
    const ReadResult read = readWholeFile(m_path, &bytes, &m_lastError);
    if (read == ReadResult::Failed) {
        // There is a file, only not one to read: no new defaults.
        auto data = std::make_shared<SettingsSnapshot::Data>();
        data->fileExisted = true;
        snapshot.d = std::move(data);
    }
    if (read != ReadResult::Ok) return snapshot;
    if (!m_cachedBytes.isNull() && bytes == m_cachedBytes) return m_cached;
    snapshot = snapshotOf(valuesOf(IniText::parse(bytes)));
    m_cachedBytes = bytes;
    m_cached = snapshot;
    return snapshot;
}

bool SettingsStore::cachedUnchanged(const QString& section,
                                    const QList<QPair<QString, QString>>& keyValues) const {
    // Names are matched here as the snapshot folds them, which is how the
    // file folds them only for ASCII; anything else takes the full way.
    if (!isAscii(section)) return false;
    for (const auto& [key, value] : keyValues) {
        if (!isAscii(key)) return false;
        const QString* stored = m_cached.d->find(section, key);
        if (!stored || *stored != oneLine(value)) return false;
    }
    return true;
}

bool SettingsStore::replaceSections(const QList<Section>& replace, const QStringList& remove,
                                    const std::function<QString(const SettingsSnapshot&)>& check) {
    m_lastError.clear();
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.setStaleLockTime(2000);
    if (!lock.tryLock(kLockWaitMs)) {
        m_lastError = lock.error() == QLockFile::LockFailedError
                          ? QStringLiteral("%1 stays locked by another copy").arg(m_path)
                          : QStringLiteral("Cannot create the lock file for %1").arg(m_path);
        return false;
    }
    QByteArray bytes;
    if (readWholeFile(m_path, &bytes, &m_lastError) == ReadResult::Failed) return false;
    IniText ini = IniText::parse(bytes);
    if (ini.notSettings()) {
        m_lastError = QStringLiteral("%1 is not a settings file").arg(m_path);
        return false;
    }
    if (check) {
        const QString refused = check(snapshotOf(valuesOf(ini)));
        if (!refused.isEmpty()) {
            m_lastError = refused;
            return false;
        }
    }
    for (const QString& name : remove)
        ini.removeSection(name);
    for (const Section& section : replace) {
        ini.removeSection(section.name);
        setAll(ini, section.name, section.keyValues);
    }
    const QByteArray text = ini.bytes();
    if (text == bytes && QFileInfo::exists(m_path)) return true;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        m_lastError = QStringLiteral("Cannot write %1: %2").arg(m_path, file.errorString());
        return false;
    }
    m_cachedBytes = text;
    m_cached = snapshotOf(valuesOf(ini));
    return true;
}

QString SettingsStore::takeNotice() {
    return std::exchange(m_notice, QString());
}

bool SettingsStore::write(const QString& section, const QList<QPair<QString, QString>>& keyValues) {
    m_lastError.clear();
    if (keyValues.isEmpty()) return true;
    {
        // Most writes (the same bounds and options at every exit) change
        // nothing; they need neither the lock nor a new file.
        QByteArray bytes;
        QString ignored;
        if (readWholeFile(m_path, &bytes, &ignored) == ReadResult::Ok) {
            if (!m_cachedBytes.isNull() && bytes == m_cachedBytes &&
                cachedUnchanged(section, keyValues))
                return true;
            IniText ini = IniText::parse(bytes);
            if (!ini.notSettings() && !setAll(ini, section, keyValues)) {
                m_cachedBytes = bytes;
                m_cached = snapshotOf(valuesOf(ini));
                return true;
            }
        }
    }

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

    IniText ini = IniText::parse(bytes);
    QString keptAs;
    if (ini.notSettings()) {
        const QString stem = m_path + QStringLiteral(".bad-") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        for (int n = 1; keptAs.isEmpty(); ++n) {
            const QString name = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
            QFile copy(name);
            if (copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                if (copy.write(bytes) != bytes.size() || !copy.flush()) {
                    m_lastError = QStringLiteral("Cannot keep %1 as %2: %3")
                                      .arg(m_path, name, copy.errorString());
                    copy.remove();
                    return false;
                }
                keptAs = name;
            } else if (!QFileInfo::exists(name) || n > 100) {
                m_lastError = QStringLiteral("Cannot keep %1 as %2: %3")
                                  .arg(m_path, name, copy.errorString());
                return false;
            }
        }
        ini = IniText::parse(QByteArray());
    }
    if (!setAll(ini, section, keyValues) && keptAs.isEmpty()) return true;

    const QByteArray text = ini.bytes();
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        m_lastError = QStringLiteral("Cannot write %1: %2").arg(m_path, file.errorString());
        return false;
    }
    m_cachedBytes = text;
    m_cached = snapshotOf(valuesOf(ini));
    if (!keptAs.isEmpty()) {
        if (!m_notice.isEmpty()) m_notice += QLatin1Char('\n');
        m_notice += QStringLiteral("%1 could not be read as a settings file. It is kept as %2, "
                                   "and a new settings file was started.")
                        .arg(m_path, keptAs);
    }
    return true;
}
