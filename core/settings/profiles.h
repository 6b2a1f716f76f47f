#pragma once
// Profiles: named sets of every per-copy setting, picked by the device.
//
// A profile NAME lives in settings.ini as the section [profile.NAME], which
// holds how a port is recognised, and beside it copies of the copy's own
// sections: [profile.NAME.f_settings], [profile.NAME.f_messages],
// [profile.NAME.f_filter] and the quick-send keys of f_main in
// [profile.NAME.f_main]. Using a profile reads those in place of the copy's
// sections (UseProfile), so every reader applies its own bounds to them.
//
// Recognising a port: every key given in [profile.NAME] must hold, and
// the profile that says most about the port wins (a serial number or by-id
// name over USB ids over a name pattern). Two that say equally much are
// both refused: nobody can tell which one the user meant.
#include "core/settings/settingsstore.h"

#include <QList>
#include <QString>
#include <QStringList>

constexpr int kMaxProfiles = 256;
constexpr int kMaxProfileNameLength = 40;
// Per stored section of a profile: a prepared-message list may be long, a
// file made to exhaust memory is not.
constexpr int kMaxProfileKeys = 20000;
constexpr int kMaxProfileValueLength = 65536;

// Letters, digits, '-' and '_', at most kMaxProfileNameLength: a name is
// part of section names and of file names.
bool ValidProfileName(const QString& name);

struct ProfileMatch {
    QString vendorId;  // USB vendor id, hex as lsusb shows it (0403)
    QString productId; // USB product id (6001)
    QString serial;    // USB serial number
    QString byId;      // a name under /dev/serial/by-id
    QString pattern;   // the device's name, with * and ? (/dev/ttyACM*)
    bool isEmpty() const {
        return vendorId.isEmpty() && productId.isEmpty() && serial.isEmpty() && byId.isEmpty() &&
               pattern.isEmpty();
    }
};

// What the system knows about one USB serial device.
struct UsbPortInfo {
    QString location; // /dev/ttyUSB0
    QString vendorId; // lower-case hex, four digits; empty when not USB
    QString productId;
    QString serial;
};

// A chosen port as a profile sees it.
struct PortIdentity {
    QString name;       // as chosen: /dev/serial/by-id/usb-..., /dev/ttyACM0
    QString resolved;   // the device file behind links
    QString vendorId;   // from the USB device, lower-case hex
    QString productId;
    QString serial;
    QStringList byIdNames; // file names of links that lead to the device
};

// The system's USB serial devices (QSerialPortInfo).
QList<UsbPortInfo> SystemUsbPorts();
// The identity of a port name: links in byIdFolder that lead to the same
// file and the USB facts of the known device at that place. A network
// port, the demo or a replay has only a name.
PortIdentity IdentifyPort(const QString& name, const QList<UsbPortInfo>& known,
                          const QString& byIdFolder = QStringLiteral("/dev/serial/by-id"));

struct ProfileInfo {
    QString name;
    ProfileMatch match;
};

// The profiles in the file in file order; invalid names, doubles and those
// past kMaxProfiles are left out and notice (if given) says so.
QList<ProfileInfo> ListProfiles(const SettingsSnapshot& ini, QString* notice = nullptr);
// 0 when the profile does not recognise the port, else how much it says.
int MatchScore(const ProfileMatch& match, const PortIdentity& port);

struct ProfileChoice {
    QString name;       // the profile to use; empty for none
    QStringList tied;   // two or more that recognise the port equally well
};
ProfileChoice ChooseProfile(const QList<ProfileInfo>& profiles, const PortIdentity& port);
// One line for the user about a tie; empty without one.
QString TiedProfilesNotice(const ProfileChoice& choice, const QString& portName);

// The stored settings of a profile, or of a copy: the keys of its sections.
struct ProfileContent {
    QList<QPair<QString, QString>> settings; // f_settings_<n>
    QList<QPair<QString, QString>> messages; // f_messages_<n>
    QList<QPair<QString, QString>> filter;   // f_filter_<n>
    QList<QPair<QString, QString>> quickSend; // qs* of f_main
};

// Copy n's own settings as a profile would keep them.
ProfileContent ContentOfCopy(const SettingsSnapshot& ini, int instanceNumber);
// A stored profile's settings; keys and values past the bounds are left out
// and notice says so.
ProfileContent ContentOfProfile(const SettingsSnapshot& ini, const QString& name,
                                QString* notice = nullptr);
bool ProfileExists(const SettingsSnapshot& ini, const QString& name);
ProfileMatch MatchOfProfile(const SettingsSnapshot& ini, const QString& name);

// ini with copy n's sections read from the profile's content; port, when
// given, stays the port (a profile picked by a port keeps that port).
SettingsSnapshot UseProfile(const SettingsSnapshot& ini, const ProfileContent& content,
                            int instanceNumber, const QString& port = {});

// A profile's stored state, to tell later whether another copy changed it;
// empty when the profile does not exist.
QString ProfileFingerprint(const SettingsSnapshot& ini, const QString& name);

// Stores a profile. expectedFingerprint is the profile's state when this copy
// read it (empty: it must not exist yet); if another copy changed or made it
// since, nothing is written and store.lastError() says so.
bool SaveProfile(SettingsStore& store, const QString& name, const ProfileMatch& match,
                 const ProfileContent& content, const QString& expectedFingerprint);
bool DeleteProfile(SettingsStore& store, const QString& name);
// Fails when to exists already.
bool RenameProfile(SettingsStore& store, const QString& from, const QString& to);

// Which profile a run uses and the settings it reads then.
struct ProfileUse {
    QString name;       // empty: none
    SettingsSnapshot ini; // the settings with the profile's in place
    QString notice;     // a tie, or values left out: one line for the user
    QString error;      // a profile named that does not exist
};
// named (--profile) wins; else the port (this run's, or the stored one)
// picks one; else the profile key of f_settings_<n> names one. port stays
// the port.
ProfileUse ChooseProfileUse(const SettingsSnapshot& ini, int instanceNumber, const QString& named,
                            const QString& port, const QList<UsbPortInfo>& known,
                            const QString& byIdFolder = QStringLiteral("/dev/serial/by-id"));
// The copy's sections replaced by the profile's in the file itself (the
// window's way: its windows then read and write them as their own).
bool PutProfileInPlace(SettingsStore& store, const QString& name, int instanceNumber,
                       const QString& port);

// One file per profile: sections [profile] (its name and match), and
// [f_settings], [f_messages], [f_filter], [f_main].
bool ExportProfile(const SettingsSnapshot& ini, const QString& name, const QString& path,
                   QString* error);
// Reads such a file and stores it under its name (or asName); fails when
// that profile exists already. name gets the name it was stored under.
bool ImportProfile(SettingsStore& store, const QString& path, const QString& asName,
                   QString* name, QString* error);
