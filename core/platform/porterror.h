#pragma once
// Why a port operation failed: a kind that callers branch on, and a text for
// display only (never parsed back). Each backend sets the kind through one
// mapping of its own errors (errno, Qt SerialPort's, the socket's).
#include <QString>

struct PortError {
    enum class Kind {
        None,            // the operation succeeded
        NotOpen,         // asked of a port that is not open
        NotFound,        // no such device or server
        Busy,            // another program holds the port
        Permission,      // the user may not open it
        Gone,            // the device went away while open
        SettingsRefused, // the device refused the line settings
        NoModemLines,    // the port has no modem lines (a pseudo-terminal)
        Io,              // any other failure of the device or the system
    };
    Kind kind = Kind::None;
    QString text;

    bool ok() const { return kind == Kind::None; }
    bool operator==(const PortError&) const = default;
};

// The kind of a system error number.
PortError::Kind PortErrorKindOfErrno(int err);
