/*
 * Turns an errno value into the kind of failure that callers branch on, with Io for numbers not
 * listed.
 */
#include "core/platform/porterror.h"

#include <cerrno>

PortError::Kind PortErrorKindOfErrno(int err) {
    switch (err) {
    case 0:
        return PortError::Kind::None;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return PortError::Kind::NotFound;
    case EBUSY:
    case EWOULDBLOCK:
        return PortError::Kind::Busy;
    case EACCES:
    case EPERM:
    case EROFS:
        return PortError::Kind::Permission;
    // These count as signs that an open device went away.
    case EIO:
    case ENOTTY:
        return PortError::Kind::Gone;
    case EINVAL:
        return PortError::Kind::SettingsRefused;
    default:
        return PortError::Kind::Io;
    }
}

