/*
 * Stores named sets of settings as groups of ini sections, picks one by the device a port name
 * leads to, and lays it over one copy's settings. For choosing, IdentifyPort gathers what is known
 * of the port, MatchScore rates each listed profile against it, and ChooseProfile keeps a sole
 * best; ChooseProfileUse runs that path and then hands the stored content to UseProfile. Reading
 * works on a SettingsSnapshot, while changes go through SettingsStore::replaceSections with a
 * check on the state found there. ProfileFingerprint links the two: a hash taken when a profile
 * was read is compared again before it is overwritten or renamed.
 */
#include "core/settings/profiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSerialPortInfo>

namespace {

const QString kPrefix = QStringLiteral("profile.");
// The order is tied to partOf: index 0 is settings, 1 messages, 2 filter and 3 the quick-send
// keys. The loops over 0..3 pair a section name with a list by this index alone, so a change here
// needs the same change there.
const char* const kParts[] = {"f_settings", "f_messages", "f_filter", "f_main"};
constexpr int kMaxPatternLength = 256;

QString matchSection(const QString& name) {
    return kPrefix + name;
}

// Part "f_main" of profile bench gives "profile.bench.f_main". Since ValidProfileName allows no
// dot, such a section can't be mistaken for that of another profile.
QString partSection(const QString& name, const char* part) {
    return kPrefix + name + QLatin1Char('.') + QLatin1String(part);
}

// Copy 2's settings are in "f_settings_2".
QString copySection(const char* part, int instanceNumber) {
    return QLatin1String(part) + QLatin1Char('_') + QString::number(instanceNumber);
}

// Accepts qs, a number, then s or c in either letter case: "qs12s" passes, "qs12" and "qsend" do
// not. This test decides which keys of the shared f_main section a profile may carry.
bool isQuickSendKey(const QString& key) {
    static const QRegularExpression re(QStringLiteral("^qs[0-9]+[sc]$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(key).hasMatch();
}

QList<QPair<QString, QString>>& partOf(ProfileContent& c, int i) {
    switch (i) {
    case 0: return c.settings;
    case 1: return c.messages;
    case 2: return c.filter;
    default: return c.quickSend;
    }
}

// The cast only lets both overloads share one switch; the result is const again, so nothing is
// changed through it.
const QList<QPair<QString, QString>>& partOf(const ProfileContent& c, int i) {
    return partOf(const_cast<ProfileContent&>(c), i);
}

// USB ids as lsusb prints them: four lower-case hex digits; anything else
// matches nothing.
QString normalId(const QString& text) {
    const QString t = text.trimmed().toLower();
    static const QRegularExpression hex(QStringLiteral("^(0x)?[0-9a-f]{1,4}$"));
    if (!hex.match(t).hasMatch()) return {};
    const QString digits = t.startsWith(QLatin1String("0x")) ? t.mid(2) : t;
    return digits.rightJustified(4, QLatin1Char('0'));
}

// Keeps keys in their order and adds each dropped one to leftOut, which must not be null and is
// not reset, so one counter can run over several sections. An overlong value takes up no place:
// the next key can still fill it.
QList<QPair<QString, QString>> bounded(const QList<QPair<QString, QString>>& keys,
                                       qint64* leftOut) {
    QList<QPair<QString, QString>> out;
    for (const auto& kv : keys) {
        if (out.size() >= kMaxProfileKeys || kv.second.size() > kMaxProfileValueLength) {
            ++*leftOut;
            continue;
        }
        out.append(kv);
    }
    return out;
}

// Key names ignore letter case, and of repeated keys the first with a non-empty value wins. Values
// are cut to kMaxPatternLength characters, which also bounds the pattern later turned into a
// regular expression.
ProfileMatch readMatch(const QList<QPair<QString, QString>>& keys) {
    ProfileMatch m;
    for (const auto& [key, value] : keys) {
        const QString k = key.toLower();
        const QString v = value.left(kMaxPatternLength);
        if (k == QLatin1String("usb_vendor") && m.vendorId.isEmpty())
            m.vendorId = v;
        else if (k == QLatin1String("usb_product") && m.productId.isEmpty())
            m.productId = v;
        else if (k == QLatin1String("usb_serial") && m.serial.isEmpty())
            m.serial = v;
        else if (k == QLatin1String("by_id") && m.byId.isEmpty())
            m.byId = v;
        else if (k == QLatin1String("device_pattern") && m.pattern.isEmpty())
            m.pattern = v;
    }
    return m;
}

// The counterpart of readMatch, so the key names must stay the same in both. Fields that are not
// set are listed with empty values, which readMatch takes as not given.
QList<QPair<QString, QString>> matchKeys(const ProfileMatch& m) {
    return {{QStringLiteral("usb_vendor"), m.vendorId},
            {QStringLiteral("usb_product"), m.productId},
            {QStringLiteral("usb_serial"), m.serial},
            {QStringLiteral("by_id"), m.byId},
            {QStringLiteral("device_pattern"), m.pattern}};
}

// A pattern without a folder (ttyACM*) looks at the file name alone.
bool wildcardMatches(const QString& pattern, const QString& path) {
    const QString text = pattern.contains(QLatin1Char('/')) ? path : QFileInfo(path).fileName();
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
    return re.isValid() && re.match(text).hasMatch();
}

// Export writes one key per line, so a line break inside a value would start a new key or section
// when the file is read back. Breaks become spaces and the ends are trimmed.
QString oneLine(QString value) {
    return value.replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '))
        .trimmed();
}

} // namespace

bool ValidProfileName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return !name.isEmpty() && name.size() <= kMaxProfileNameLength && re.match(name).hasMatch();
}

// Ids are padded to the four digits the matching compares: vendor 1027 is 403 in hex and is stored
// as "0403". A port that reports no ids is listed all the same, with those fields empty.
QList<UsbPortInfo> SystemUsbPorts() {
    QList<UsbPortInfo> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        UsbPortInfo p;
        p.location = info.systemLocation();
        if (info.hasVendorIdentifier())
            p.vendorId = QString::number(info.vendorIdentifier(), 16).rightJustified(4, QLatin1Char('0'));
        if (info.hasProductIdentifier())
            p.productId = QString::number(info.productIdentifier(), 16).rightJustified(4, QLatin1Char('0'));
        p.serial = info.serialNumber();
        ports << p;
    }
    return ports;
}

PortIdentity IdentifyPort(const QString& name, const QList<UsbPortInfo>& known,
                          const QString& byIdFolder) {
    PortIdentity id;
    id.name = name;
    const QFileInfo file(name);
    // Only device files: a network address or a replay has no identity.
    if (!name.startsWith(QLatin1Char('/')) || !file.exists()) return id;
    id.resolved = file.canonicalFilePath();
    // The link the user chose counts as a name of the device even when it lies outside byIdFolder;
    // the check in the loop below keeps it from being listed twice.
    if (file.isSymLink()) id.byIdNames << file.fileName();
    const QDir folder(byIdFolder);
    // QDir::System is needed because the links lead to device nodes, which QDir does not count as
    // ordinary files.
    for (const QFileInfo& link : folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (link.canonicalFilePath() == id.resolved && !id.byIdNames.contains(link.fileName()))
            id.byIdNames << link.fileName();
    }
    // The known location may itself be a link or may no longer resolve, so both its canonical path
    // and its plain text are compared. The first device that fits supplies the USB facts.
    for (const UsbPortInfo& p : known) {
        if (QFileInfo(p.location).canonicalFilePath() != id.resolved && p.location != id.resolved)
            continue;
        id.vendorId = normalId(p.vendorId);
        id.productId = normalId(p.productId);
        id.serial = p.serial;
        break;
    }
    return id;
}

// Walks the sections in file order and keeps those that are a profile's own section. Names are
// compared without letter case, so the first spelling met is the one listed.
QList<ProfileInfo> ListProfiles(const SettingsSnapshot& ini, QString* notice) {
    QList<ProfileInfo> out;
    QStringList seen;
    qint64 bad = 0, past = 0;
    for (const QString& section : ini.sections()) {
        if (!section.startsWith(kPrefix, Qt::CaseInsensitive)) continue;
        const QString name = section.mid(kPrefix.size());
        // The parts' sections carry a dot; a name never does.
        if (name.contains(QLatin1Char('.'))) continue;
        // An empty name, from a section called just "profile.", also ends here and is counted as
        // bad. Bad names use up none of the kMaxProfiles places.
        if (!ValidProfileName(name)) {
            ++bad;
            continue;
        }
        // Stands before the limit check so that a repeat of a listed profile is not counted as one
        // past the limit.
        if (seen.contains(name, Qt::CaseInsensitive)) continue;
        if (out.size() >= kMaxProfiles) {
            ++past;
            continue;
        }
        seen << name;
        out.append({name, readMatch(ini.keysOf(section))});
    }
    if (notice) {
        QStringList lines;
        if (bad)
            lines << QStringLiteral("%1 profile sections in settings.ini have names that are not "
                                    "letters, digits, '-' or '_' (at most %2) and were left out.")
                         .arg(bad)
                         .arg(kMaxProfileNameLength);
        if (past) lines << LeftOutNotice(kMaxProfiles, past, "profiles");
        *notice = lines.join(QLatin1Char('\n'));
    }
    return out;
}

// Each given key either adds its weight or ends the whole match with 0. The weights keep the kinds
// apart: vendor, product and pattern together make 2 + 2 + 1 = 5, still below the 8 of a serial
// number or by-id name alone. Changing one weight can upset that order.
int MatchScore(const ProfileMatch& m, const PortIdentity& port) {
    if (m.isEmpty()) return 0;
    int score = 0;
    // An id that is no USB id matches nothing.
    if (!m.vendorId.isEmpty()) {
        const QString id = normalId(m.vendorId);
        if (id.isEmpty() || id != port.vendorId) return 0;
        score += 2;
    }
    if (!m.productId.isEmpty()) {
        const QString id = normalId(m.productId);
        if (id.isEmpty() || id != port.productId) return 0;
        score += 2;
    }
    if (!m.serial.isEmpty()) {
        // Serial numbers are compared exactly, letter case included, unlike the ids above.
        if (port.serial.isEmpty() || m.serial != port.serial) return 0;
        score += 8;
    }
    if (!m.byId.isEmpty()) {
        // The stored value may be a bare link name or a full path; only the file name is compared,
        // as byIdNames holds no folders.
        const QString wanted = QFileInfo(m.byId).fileName();
        if (!port.byIdNames.contains(wanted)) return 0;
        score += 8;
    }
    if (!m.pattern.isEmpty()) {
        // Either the name as chosen or the device behind it may fit, so "ttyUSB*" also recognises
        // a port chosen through a by-id link to /dev/ttyUSB0.
        if (!wildcardMatches(m.pattern, port.name) &&
            (port.resolved.isEmpty() || !wildcardMatches(m.pattern, port.resolved)))
            return 0;
        score += 1;
    }
    return score;
}

// At most one of name and tied is filled, and both stay empty when nothing matches.
ProfileChoice ChooseProfile(const QList<ProfileInfo>& profiles, const PortIdentity& port) {
    ProfileChoice choice;
    int best = 0;
    QStringList bestNames;
    for (const ProfileInfo& p : profiles) {
        const int score = MatchScore(p.match, port);
        if (score == 0 || score < best) continue;
        // A higher score drops the names gathered so far, an equal one joins them. Scores 5, 8, 8
        // leave the last two tied, while 5, 8, 4 leave only the second.
        if (score > best) bestNames.clear();
        best = score;
        bestNames << p.name;
    }
    if (bestNames.size() == 1)
        choice.name = bestNames.first();
    else if (bestNames.size() > 1)
        choice.tied = bestNames;
    return choice;
}

QString TiedProfilesNotice(const ProfileChoice& choice, const QString& portName) {
    if (choice.tied.size() < 2) return {};
    // Both texts go into a single arg call, so a "%1" or "%2" inside a port name is not taken for
    // a place to fill.
    return QStringLiteral("Profiles %1 all match %2 equally; none of them is used.")
        .arg(choice.tied.join(QStringLiteral(", ")), portName);
}

ProfileContent ContentOfCopy(const SettingsSnapshot& ini, int instanceNumber) {
    ProfileContent c;
    c.settings = ini.keysOf(copySection("f_settings", instanceNumber));
    // Which profile the copy holds is the copy's, not the profile's.
    c.settings.removeIf([](const QPair<QString, QString>& kv) {
        return kv.first.compare(QLatin1String("profile"), Qt::CaseInsensitive) == 0;
    });
    c.messages = ini.keysOf(copySection("f_messages", instanceNumber));
    c.filter = ini.keysOf(copySection("f_filter", instanceNumber));
    // f_main is shared between copies, so only its quick-send keys are taken along.
    for (const auto& kv : ini.keysOf(QStringLiteral("f_main")))
        if (isQuickSendKey(kv.first)) c.quickSend.append(kv);
    return c;
}

bool ProfileExists(const SettingsSnapshot& ini, const QString& name) {
    return ValidProfileName(name) &&
           ini.sections().contains(matchSection(name), Qt::CaseInsensitive);
}

ProfileMatch MatchOfProfile(const SettingsSnapshot& ini, const QString& name) {
    return readMatch(ini.keysOf(matchSection(name)));
}

// The key limit holds for each of the four parts separately, while leftOut adds up over all of
// them. When notice is given it is set in any case, to an empty string if nothing was dropped.
ProfileContent ContentOfProfile(const SettingsSnapshot& ini, const QString& name, QString* notice) {
    ProfileContent c;
    qint64 leftOut = 0;
    for (int i = 0; i < 4; ++i)
        partOf(c, i) = bounded(ini.keysOf(partSection(name, kParts[i])), &leftOut);
    // Only quick-send keys may reach the shared section.
    c.quickSend.removeIf([](const QPair<QString, QString>& kv) { return !isQuickSendKey(kv.first); });
    if (notice)
        *notice = leftOut ? QStringLiteral("Profile %1: %2 stored values past %3 keys or %4 "
                                           "characters were left out.")
                                .arg(name)
                                .arg(leftOut)
                                .arg(kMaxProfileKeys)
                                .arg(kMaxProfileValueLength)
                          : QString();
    return c;
}

// Builds a changed snapshot and writes nothing to a file. With an empty port the profile's own
// port key, if it has one, stays in the settings.
SettingsSnapshot UseProfile(const SettingsSnapshot& ini, const ProfileContent& content,
                            int instanceNumber, const QString& port) {
    QList<QPair<QString, QString>> settings = content.settings;
    if (!port.isEmpty()) {
        // Every spelling of the key is removed before the new one is added, so the list holds
        // exactly one port.
        settings.removeIf([](const QPair<QString, QString>& kv) {
            return kv.first.compare(QLatin1String("port"), Qt::CaseInsensitive) == 0;
        });
        settings.append({QStringLiteral("port"), port});
    }
    SettingsSnapshot out = ini.withSection(copySection("f_settings", instanceNumber), settings, true);
    out = out.withSection(copySection("f_messages", instanceNumber), content.messages, true);
    out = out.withSection(copySection("f_filter", instanceNumber), content.filter, true);
    // The buttons a profile does not set are empty, not the copy's.
    QList<QPair<QString, QString>> quick;
    for (const auto& kv : ini.keysOf(QStringLiteral("f_main")))
        if (isQuickSendKey(kv.first)) quick.append({kv.first, QString()});
    // The profile's values follow the blanks. If f_main has qs1s and qs2s and the profile sets
    // only qs1s=AT, the list reads qs1s empty, qs2s empty, qs1s=AT, so qs2s ends up cleared and
    // the later qs1s entry carries the text.
    quick.append(content.quickSend);
    return out.withSection(QStringLiteral("f_main"), quick, false);
}

// Hashes the match section and the four parts as stored, including keys that ContentOfProfile
// would leave out, so a change to those is noticed too. The section names go in as spelled by the
// caller: two fingerprints can be compared only if both were taken with the same letter case in
// name.
QString ProfileFingerprint(const SettingsSnapshot& ini, const QString& name) {
    if (!ProfileExists(ini, name)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&](const QString& section) {
        hash.addData(section.toUtf8() + '\n');
        for (const auto& [key, value] : ini.keysOf(section))
            hash.addData(key.toUtf8() + '=' + value.toUtf8() + '\n');
    };
    add(matchSection(name));
    for (const char* part : kParts)
        add(partSection(name, part));
    return QString::fromLatin1(hash.result().toHex());
}

namespace {
QList<SettingsStore::Section> sectionsOf(const QString& name, const ProfileMatch& match,
                                         const ProfileContent& content) {
    // The match section always comes along, even with an empty match, because ProfileExists looks
    // for that section.
    QList<SettingsStore::Section> out{{matchSection(name), matchKeys(match)}};
    for (int i = 0; i < 4; ++i)
        out.append({partSection(name, kParts[i]), partOf(content, i)});
    return out;
}

QStringList allSections(const QString& name) {
    QStringList out{matchSection(name)};
    for (const char* part : kParts)
        out << partSection(name, part);
    return out;
}
} // namespace

// The check given to replaceSections returns a text: an empty one lets the write go ahead, any
// other refuses it and becomes the store's error.
bool SaveProfile(SettingsStore& store, const QString& name, const ProfileMatch& match,
                 const ProfileContent& content, const QString& expectedFingerprint) {
    if (!ValidProfileName(name)) {
        // Nothing is to be stored here; the call with empty lists serves to leave the message in
        // store.lastError(), where callers look for the reason.
        store.replaceSections({}, {}, [&](const SettingsSnapshot&) {
            return QStringLiteral("A profile name is letters, digits, '-' or '_', at most %1")
                .arg(kMaxProfileNameLength);
        });
        return false;
    }
    return store.replaceSections(sectionsOf(name, match, content), {},
                                 [&](const SettingsSnapshot& now) {
                                     // The state is taken from the snapshot the store passes in,
                                     // not from one the caller read earlier; that is how a change
                                     // by another copy in between shows up. For a new profile both
                                     // sides are empty strings.
                                     const QString state = ProfileFingerprint(now, name);
                                     if (state == expectedFingerprint) return QString();
                                     if (expectedFingerprint.isEmpty())
                                         return QStringLiteral("Profile %1 exists already").arg(name);
                                     return QStringLiteral(
                                                "Profile %1 was changed by another copy since "
                                                "it was read; it was not saved")
                                         .arg(name);
                                 });
}

// Takes out the match section and all four parts together. No fingerprint is asked for, so a
// change made by another copy does not stop it.
bool DeleteProfile(SettingsStore& store, const QString& name) {
    return store.replaceSections({}, allSections(name));
}

// Copies the content under the new name and removes the old sections in one replaceSections call.
// Both the content and the fingerprint come from the same snapshot, so the later comparison
// vouches for exactly what was copied.
bool RenameProfile(SettingsStore& store, const QString& from, const QString& to) {
    const SettingsSnapshot ini = store.load();
    if (!ProfileExists(ini, from)) {
        store.replaceSections({}, {}, [&](const SettingsSnapshot&) {
            return QStringLiteral("There is no profile %1").arg(from);
        });
        return false;
    }
    // The name is already known to be invalid, so SaveProfile stores nothing here and only sets
    // its usual message.
    if (!ValidProfileName(to)) return SaveProfile(store, to, {}, {}, {});
    const QList<SettingsStore::Section> sections =
        sectionsOf(to, MatchOfProfile(ini, from), ContentOfProfile(ini, from));
    const QString before = ProfileFingerprint(ini, from);
    return store.replaceSections(sections, allSections(from), [&](const SettingsSnapshot& now) {
        // Names ignore letter case, so going from "bench" to "Bench" finds the profile itself
        // under the new name; the second condition keeps that from being refused as a clash.
        if (ProfileExists(now, to) && to.compare(from, Qt::CaseInsensitive) != 0)
            return QStringLiteral("Profile %1 exists already").arg(to);
        if (ProfileFingerprint(now, from) != before)
            return QStringLiteral("Profile %1 was changed by another copy since it was read").arg(from);
        return QString();
    });
}

// The error pointer must not be null; it is written only on failure. The content comes through
// ContentOfProfile, so its bounds apply to the exported file as well.
bool ExportProfile(const SettingsSnapshot& ini, const QString& name, const QString& path,
                   QString* error) {
    if (!ProfileExists(ini, name)) {
        *error = QStringLiteral("There is no profile %1").arg(name);
        return false;
    }
    QString text = QStringLiteral("[profile]\nname=") + name + QLatin1Char('\n');
    for (const auto& [key, value] : matchKeys(MatchOfProfile(ini, name)))
        text += key + QLatin1Char('=') + oneLine(value) + QLatin1Char('\n');
    const ProfileContent content = ContentOfProfile(ini, name);
    for (int i = 0; i < 4; ++i) {
        text += QStringLiteral("\n[") + QLatin1String(kParts[i]) + QStringLiteral("]\n");
        for (const auto& [key, value] : partOf(content, i))
            text += key + QLatin1Char('=') + oneLine(value) + QLatin1Char('\n');
    }
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed export
    // leaves an earlier file at that path as it was.
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Both name and error must be valid pointers: error is set on failure, name only after the profile
// has been stored. The file is read by the same SettingsStore as the settings, and its sections
// get the bounds a stored profile gets.
bool ImportProfile(SettingsStore& store, const QString& path, const QString& asName, QString* name,
                   QString* error) {
    SettingsStore source(path);
    const SettingsSnapshot file = source.load();
    if (!source.lastError().isEmpty() || !file.fileExisted()) {
        *error = source.lastError().isEmpty() ? QStringLiteral("There is no file %1").arg(path)
                                              : source.lastError();
        return false;
    }
    if (!file.sections().contains(QStringLiteral("profile"), Qt::CaseInsensitive)) {
        *error = QStringLiteral("%1 is not a profile: it has no [profile] section").arg(path);
        return false;
    }
    const QString wanted =
        asName.isEmpty() ? file.readString(QStringLiteral("profile"), QStringLiteral("name"), {})
                         : asName;
    // Checked here as well as in SaveProfile so that the message can name the file the bad name
    // came from.
    if (!ValidProfileName(wanted)) {
        *error = QStringLiteral("%1: a profile name is letters, digits, '-' or '_', at most %2")
                     .arg(path)
                     .arg(kMaxProfileNameLength);
        return false;
    }
    ProfileContent content;
    qint64 leftOut = 0;
    for (int i = 0; i < 4; ++i)
        partOf(content, i) = bounded(file.keysOf(QLatin1String(kParts[i])), &leftOut);
    // An imported [f_main] may hold other keys; without this they would be stored in the profile's
    // part section.
    content.quickSend.removeIf([](const QPair<QString, QString>& kv) { return !isQuickSendKey(kv.first); });
    // The empty fingerprint means that the profile must not exist yet, so an import never
    // overwrites one.
    if (!SaveProfile(store, wanted, readMatch(file.keysOf(QStringLiteral("profile"))), content, {})) {
        *error = store.lastError();
        return false;
    }
    *name = wanted;
    return true;
}

ProfileUse ChooseProfileUse(const SettingsSnapshot& ini, int instanceNumber, const QString& named,
                            const QString& port, const QList<UsbPortInfo>& known,
                            const QString& byIdFolder) {
    ProfileUse use;
    // Set first so that each early return, with or without an error, hands back the settings
    // unchanged.
    use.ini = ini;
    QString name = named.trimmed();
    if (!name.isEmpty()) {
        if (!ProfileExists(ini, name)) {
            use.error = QStringLiteral("There is no profile %1").arg(name);
            return use;
        }
    } else {
        QString device = port;
        if (device.isEmpty())
            device = ini.readString(copySection("f_settings", instanceNumber), QStringLiteral("port"), {});
        // A port field may hold "name (description)".
        device = device.section(QLatin1Char(' '), 0, 0);
        QString listNotice;
        const ProfileChoice choice =
            ChooseProfile(ListProfiles(ini, &listNotice), IdentifyPort(device, known, byIdFolder));
        use.notice = TiedProfilesNotice(choice, device);
        if (!listNotice.isEmpty())
            use.notice += (use.notice.isEmpty() ? QString() : QStringLiteral("\n")) + listNotice;
        name = choice.name;
        // No port picks one: the profile the settings name (a service's
        // settings file, or the one the window last put in place).
        if (name.isEmpty() && choice.tied.isEmpty()) {
            name = ini.readString(copySection("f_settings", instanceNumber), QStringLiteral("profile"), {})
                       .trimmed();
            if (!name.isEmpty() && !ProfileExists(ini, name)) {
                use.error = QStringLiteral("There is no profile %1").arg(name);
                return use;
            }
        }
        if (name.isEmpty()) return use;
    }
    // Profile names ignore letter case as sections do; the stored one is shown.
    for (const ProfileInfo& p : ListProfiles(ini))
        if (p.name.compare(name, Qt::CaseInsensitive) == 0) name = p.name;
    QString leftOut;
    use.ini = UseProfile(ini, ContentOfProfile(ini, name, &leftOut), instanceNumber, port);
    if (!leftOut.isEmpty())
        use.notice += (use.notice.isEmpty() ? QString() : QStringLiteral("\n")) + leftOut;
    use.name = name;
    return use;
}

// Lets UseProfile work out the result in memory and then stores only the sections it touches, so
// the file gets the same values a run with this profile would read.
bool PutProfileInPlace(SettingsStore& store, const QString& name, int instanceNumber,
                       const QString& port) {
    const SettingsSnapshot ini = store.load();
    if (!ProfileExists(ini, name)) {
        store.replaceSections({}, {}, [&](const SettingsSnapshot&) {
            return QStringLiteral("There is no profile %1").arg(name);
        });
        return false;
    }
    const SettingsSnapshot used = UseProfile(ini, ContentOfProfile(ini, name), instanceNumber, port);
    QList<SettingsStore::Section> sections;
    for (const char* part : {"f_settings", "f_messages", "f_filter"}) {
        const QString s = copySection(part, instanceNumber);
        sections.append({s, used.keysOf(s)});
    }
    // The shared section keeps its other keys: only the buttons change.
    QList<QPair<QString, QString>> quick;
    // The list also holds the buttons UseProfile blanked, so those the profile does not set are
    // cleared in the file too.
    for (const auto& kv : used.keysOf(QStringLiteral("f_main")))
        if (isQuickSendKey(kv.first)) quick.append(kv);
    // The buttons are written only once the copy's sections are stored. With no quick-send keys
    // there is nothing more to write, and that counts as success.
    if (!store.replaceSections(sections, {})) return false;
    return quick.isEmpty() || store.write(QStringLiteral("f_main"), quick);
}
