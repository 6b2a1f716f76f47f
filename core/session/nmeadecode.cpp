/*
 * Decodes one NMEA 0183 sentence into talker, type, fields, checksum state and a line of text.
 * DecodeNmea finds the start, checks and cuts off the checksum, splits the rest at commas, and for
 * GGA and RMC reads named values through degrees and number. A field that is empty or unreadable
 * yields no value instead of a zero.
 */
#include "core/session/nmeadecode.h"

#include "core/session/framecheck.h"

namespace {

std::optional<double> number(const QString& field) {
    bool ok = false;
    const double v = field.toDouble(&ok); // QString::toDouble ignores the locale
    return ok ? std::optional<double>(v) : std::nullopt;
}

// ddmm.mmmm (or dddmm.mmmm) and a hemisphere letter.
std::optional<double> degrees(const QString& field, const QString& hemisphere) {
    const std::optional<double> v = number(field);
    if (!v || *v < 0) return std::nullopt;
    // The digits above the last two before the point are degrees: 4807.038 gives 48 and 7.038
    // minutes, so 48.1173.
    const double whole = double(int(*v / 100));
    const double d = whole + (*v - whole * 100) / 60.0;
    if (hemisphere == QLatin1String("S") || hemisphere == QLatin1String("W")) return -d;
    if (hemisphere == QLatin1String("N") || hemisphere == QLatin1String("E")) return d;
    // Without a known hemisphere the sign is open, so there is no value.
    return std::nullopt;
}

void add(QList<NamedValue>& values, const char* name, std::optional<double> v) {
    if (v) values.append({QString::fromLatin1(name), *v});
}

} // namespace

NmeaSentence DecodeNmea(QByteArrayView bytes) {
    NmeaSentence s;
    qsizetype start = 0;
    // Skips whatever precedes the sentence, such as the tail of an earlier one.
    while (start < bytes.size() && bytes[start] != '$' && bytes[start] != '!')
        ++start;
    if (start == bytes.size()) {
        s.text = QStringLiteral("not an NMEA sentence: no $ or !");
        return s;
    }
    // Says only that a start was found. Fields and values are filled even when the checksum is
    // bad, so callers must look at checksum as well.
    s.valid = true;
    QByteArrayView body = bytes.sliced(start + 1);
    const qsizetype star = body.indexOf('*');
    QString checkText;
    if (star >= 0) {
        const CheckResult check = VerifyCheck(CheckKind::Nmea, bytes.sliced(start));
        s.checksum = check.ok ? NmeaChecksum::Good : NmeaChecksum::Bad;
        checkText = check.ok ? QStringLiteral("checksum good")
                             : QStringLiteral("checksum bad (%1)").arg(check.text);
        body = body.first(star);
    } else {
        // Without a '*' to cut at, the line end would stick to the last field.
        while (!body.isEmpty() && (body.back() == '\r' || body.back() == '\n'))
            body.chop(1);
        checkText = QStringLiteral("no checksum");
    }
    s.fields = QString::fromLatin1(body.toByteArray()).split(QLatin1Char(','));
    // split returns at least one element even for an empty body, so there is always one to take.
    // From here on field 0 is the one after the address.
    const QString address = s.fields.takeFirst();
    // "GPGGA" gives talker "GP" and type "GGA"; a proprietary "PGRME" gives "P" and "GRME".
    if (address.startsWith(QLatin1Char('P'))) {
        s.talker = QStringLiteral("P");
        s.type = address.mid(1);
    } else {
        s.talker = address.left(2);
        s.type = address.mid(2);
    }
    const QStringList& f = s.fields;
    // value() returns an empty text past the end, so a short sentence only loses values.
    auto field = [&f](int k) { return f.value(k); };
    if (s.type == QLatin1String("GGA")) {
        add(s.values, "lat", degrees(field(1), field(2)));
        add(s.values, "lon", degrees(field(3), field(4)));
        add(s.values, "fix", number(field(5)));
        add(s.values, "satellites", number(field(6)));
        add(s.values, "hdop", number(field(7)));
        add(s.values, "altitude", number(field(8)));
    } else if (s.type == QLatin1String("RMC")) {
        // RMC has a status field after the time, so its position starts one field later than in
        // GGA.
        add(s.values, "lat", degrees(field(2), field(3)));
        add(s.values, "lon", degrees(field(4), field(5)));
        add(s.values, "speedKnots", number(field(6)));
        add(s.values, "course", number(field(7)));
    }
    s.text = QStringLiteral("%1 %2, %3 fields, %4")
                 .arg(s.talker, s.type)
                 .arg(s.fields.size())
                 .arg(checkText);
    QStringList shown;
    // The text shows six significant digits; values keep the full precision.
    for (const NamedValue& v : s.values)
        shown.append(v.name + QLatin1Char(' ') + QString::number(v.value));
    if (!shown.isEmpty()) s.text += QStringLiteral(": ") + shown.join(QStringLiteral(", "));
    return s;
}
