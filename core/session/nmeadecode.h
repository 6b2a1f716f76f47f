#pragma once
// An NMEA 0183 sentence in parts: talker, sentence type, fields, the state
// of its *hh checksum, and named values for the common position sentences
// (GGA, RMC): latitude and longitude in decimal degrees, south and west
// negative.
#include "core/session/namedvalue.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

enum class NmeaChecksum { Missing, Good, Bad };

struct NmeaSentence {
    // False when the bytes hold no "$" or "!" sentence; the rest is empty.
    bool valid = false;
    QString talker;     // "GP", "GN", "AI"; "P" for a proprietary sentence
    QString type;       // "GGA"; for a proprietary one, the maker and type
    QStringList fields; // after the address field, as they came
    NmeaChecksum checksum = NmeaChecksum::Missing;
    // "GP GGA, 14 fields, checksum good: lat 48.1173, lon 11.5167, ..."
    QString text;
    // GGA: lat, lon, fix, satellites, hdop, altitude;
    // RMC: lat, lon, speedKnots, course. Empty fields give no value.
    QList<NamedValue> values;
};

NmeaSentence DecodeNmea(QByteArrayView sentence);
