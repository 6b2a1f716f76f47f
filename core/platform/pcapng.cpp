/*
 * Writes and reads pcapng capture files. The writing half returns a section header and an
 * interface description as finished byte blocks and appends packet blocks to a caller's buffer,
 * little-endian and with microsecond timestamps. The reading half walks a regular file block by
 * block: next() has readBlock() check a block's lengths and load it into m_block, then a take
 * function decodes it under the current section's byte order. Interfaces and their clocks pile up
 * in two parallel lists that packets index. The first failure is kept as the error text and stops
 * the walk until resume() or another open(). mark() and resume() allow going back to a block
 * already reached.
 */
#include "core/platform/pcapng.h"

#include <QSysInfo>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The four bytes of this type read the same forwards and backwards, so a section header is
// recognised before its byte order is known.
constexpr quint32 kSectionHeader = 0x0A0D0D0A;
constexpr quint32 kInterfaceDescription = 1;
constexpr quint32 kObsoletePacket = 2;
constexpr quint32 kSimplePacket = 3;
constexpr quint32 kEnhancedPacket = 6;
constexpr quint32 kByteOrderMagic = 0x1A2B3C4D;

// Option codes are scoped by block type: 2 is a name in an interface block but flags in a packet
// block, and 3 is the system in a section header but a description in an interface block. The end
// and comment codes are used regardless of block.
constexpr quint16 kEndOfOptions = 0;
constexpr quint16 kComment = 1;
constexpr quint16 kShbOs = 3;
constexpr quint16 kShbUserAppl = 4;
constexpr quint16 kIfName = 2;
constexpr quint16 kIfDescription = 3;
constexpr quint16 kIfTsResol = 9;
constexpr quint16 kIfTsOffset = 14;
constexpr quint16 kEpbFlags = 2;

// Block header, interface id, two time words, two lengths, trailer.
constexpr qsizetype kPacketFixedSize = 32;

// Rounds up to the four-byte boundary that block bodies and option values are aligned to: 0 stays
// 0, 5 becomes 8, 8 stays 8.
constexpr qsizetype padded(qsizetype n) {
    return (n + 3) & ~qsizetype(3);
}

// An option holds at most 65535 bytes; a longer text loses its tail, never
// half a character.
QByteArrayView fitOption(QByteArrayView text) {
    if (text.size() <= 0xFFFF) return text;
    // text[n] is the first byte to be cut off. While it is a UTF-8 continuation byte the cut would
    // split a character, so it moves back to that character's lead byte. A three-byte character
    // starting at 65533 gives n = 65535, then 65534, then 65533, and is dropped whole.
    qsizetype n = 0xFFFF;
    while (n > 0 && (static_cast<uchar>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.first(n);
}

// Builds a header or interface block; these are written once per file, so
// clarity wins over speed here.
class BlockBuilder {
public:
    // Fixed fields must be put in file order before the first option, because every put appends at
    // the end.
    explicit BlockBuilder(quint32 type) {
        put32(type);
        put32(0); // total length, filled in by finish()
    }
    void put16(quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        m_block.append(b, 2);
    }
    void put32(quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        m_block.append(b, 4);
    }
    void put64(quint64 v) {
        char b[8];
        qToLittleEndian(v, b);
        m_block.append(b, 8);
    }
    // The length field holds the unpadded size, while the value is filled with zeros to a multiple
    // of four. A one-byte value therefore takes 4 + 4 bytes and still says length 1.
    void option(quint16 code, QByteArrayView value) {
        value = fitOption(value);
        put16(code);
        put16(static_cast<quint16>(value.size()));
        m_block.append(value.data(), value.size());
        m_block.append(padded(value.size()) - value.size(), '\0');
        m_options = true;
    }
    // Call once, last: it appends the end-of-options mark and the trailing length, then patches
    // the same total into offset 4. An interface block with only the one-byte resolution option is
    // 16 fixed + 8 option + 4 end + 4 trailer = 32 bytes.
    QByteArray finish() {
        if (m_options) put32(kEndOfOptions); // code 0, length 0
        const quint32 total = static_cast<quint32>(m_block.size() + 4);
        put32(total);
        qToLittleEndian(total, m_block.data() + 4);
        return m_block;
    }

private:
    QByteArray m_block;
    bool m_options = false;
};

QString describeKind(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a directory");
    if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
    if (S_ISCHR(mode)) return QStringLiteral("a character device");
    if (S_ISBLK(mode)) return QStringLiteral("a block device");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("not a plain file");
}

// Block types whose whole body readBlock() loads. Each type that next() passes to a take function
// must be listed here, since those functions read m_block, which is left empty for other types.
bool isKept(quint32 type) {
    return type == kSectionHeader || type == kInterfaceDescription || type == kEnhancedPacket ||
           type == kSimplePacket || type == kObsoletePacket;
}

QString systemError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

// The field order here gives the offsets takeSectionHeader() relies on: magic at 8, versions at 12
// and 14, section length at 16, options from 24.
QByteArray PcapngSectionHeader() {
    BlockBuilder b(kSectionHeader);
    b.put32(kByteOrderMagic);
    b.put16(1);           // major version
    b.put16(0);           // minor version
    b.put64(~quint64(0)); // section length not known while writing
    b.option(kShbOs, (QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion()).toUtf8());
    b.option(kShbUserAppl, "Quillon");
    return b.finish();
}

// Empty names and descriptions are left out rather than written as empty options. The resolution
// option value 6 means ticks of 10^-6 seconds, which is why AppendPcapngPacket() can store timeUs
// without scaling; change the two together.
QByteArray PcapngInterfaceDescription(const PcapngInterface& interface) {
    BlockBuilder b(kInterfaceDescription);
    b.put16(interface.linkType);
    b.put16(0); // reserved
    b.put32(0); // snap length: none
    if (!interface.name.isEmpty()) b.option(kIfName, interface.name.toUtf8());
    if (!interface.description.isEmpty()) b.option(kIfDescription, interface.description.toUtf8());
    const char microseconds = 6;
    b.option(kIfTsResol, QByteArrayView(&microseconds, 1));
    return b.finish();
}

// Must count exactly what AppendPcapngPacket() writes, which sizes its buffer from this. Five data
// bytes, a known direction and the comment "ab" give 32 + 8 for the data, 8 for the flags option,
// 4 + 4 for the comment and 4 for the end mark: 60 bytes.
qsizetype PcapngPacketSize(qsizetype dataSize, PcapngDirection dir, QByteArrayView commentUtf8) {
    const qsizetype comment = fitOption(commentUtf8).size();
    qsizetype options = 0;
    if (dir != PcapngDirection::Unknown) options += 8;
    if (comment > 0) options += 4 + padded(comment);
    if (options > 0) options += 4;
    return kPacketFixedSize + padded(dataSize) + options;
}

// Grows the buffer once and fills the block in place through p, so a packet costs at most one
// reallocation. That resize may move the buffer, so data and commentUtf8 must not be views into
// out. The block has to stay within the reader's kBlockLimit, which the assertion checks in debug
// builds.
void AppendPcapngPacket(QByteArray& out, quint32 interfaceId, qint64 timeUs, QByteArrayView data,
                        PcapngDirection dir, QByteArrayView commentUtf8) {
    const QByteArrayView comment = fitOption(commentUtf8);
    const qsizetype size = PcapngPacketSize(data.size(), dir, comment);
    Q_ASSERT(size <= qsizetype(PcapngReader::kBlockLimit));
    const qsizetype start = out.size();
    out.resize(start + size);
    char* p = out.data() + start;
    const auto put16 = [&p](quint16 v) {
        qToLittleEndian(v, p);
        p += 2;
    };
    const auto put32 = [&p](quint32 v) {
        qToLittleEndian(v, p);
        p += 4;
    };
    // The bytes added by resize() are not initialised, so the padding has to be zeroed explicitly.
    // The emptiness test keeps a null pointer away from memcpy.
    const auto putPadded = [&p](QByteArrayView bytes) {
        if (!bytes.isEmpty()) std::memcpy(p, bytes.data(), bytes.size());
        p += bytes.size();
        const qsizetype pad = padded(bytes.size()) - bytes.size();
        std::memset(p, 0, pad);
        p += pad;
    };
    // A negative time keeps its two's complement bits: -1 is stored as two words of 0xFFFFFFFF,
    // and toMicroseconds() turns them back into -1 at this resolution.
    const quint64 ticks = static_cast<quint64>(timeUs);
    put32(kEnhancedPacket);
    put32(static_cast<quint32>(size));
    put32(interfaceId);
    put32(static_cast<quint32>(ticks >> 32));
    put32(static_cast<quint32>(ticks));
    put32(static_cast<quint32>(data.size())); // captured
    put32(static_cast<quint32>(data.size())); // original
    putPadded(data);
    if (dir != PcapngDirection::Unknown) {
        put16(kEpbFlags);
        put16(4);
        put32(dir == PcapngDirection::Inbound ? 1 : 2);
    }
    if (!comment.isEmpty()) {
        put16(kComment);
        put16(static_cast<quint16>(comment.size()));
        putPadded(comment);
    }
    // The end mark is written only when at least one option came before it, under the same
    // condition by which PcapngPacketSize() counts its four bytes.
    if (dir != PcapngDirection::Unknown || !comment.isEmpty()) put32(kEndOfOptions);
    put32(static_cast<quint32>(size));
    Q_ASSERT(p == out.constData() + start + size);
}

// Succeeds only once the first section header has been read and accepted, so next() starts with a
// known byte order. On failure the file is closed, the reason is in m_error and next() returns
// false.
bool PcapngReader::open(const QString& path) {
    close();
    m_done = true; // until the first block is in
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // stat first: opening a FIFO could wait for a writer, and opening a
    // serial device would raise its modem lines.
    if (::stat(name.constData(), &st) != 0) {
        m_error = QStringLiteral("cannot open: ") + systemError(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        m_error = QStringLiteral("not a regular file (%1)").arg(describeKind(st.st_mode));
        return false;
    }
    // Should the path have become a FIFO or a terminal since the stat, O_NONBLOCK keeps the open
    // from waiting and O_NOCTTY keeps the terminal from becoming the controlling one. The fstat
    // below then rejects it.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open: ") + systemError(errno);
        return false;
    }
    // The path may have been replaced between the stat and the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = QStringLiteral("not a regular file (%1)").arg(describeKind(st.st_mode));
        ::close(fd);
        return false;
    }
    if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        m_error = QStringLiteral("cannot open: ") + m_file.errorString();
        ::close(fd);
        return false;
    }
    m_size = st.st_size;
    if (m_size == 0) {
        m_error = QStringLiteral("empty file");
        m_file.close();
        return false;
    }
    char magic[4];
    // peek() leaves the position at 0, so readBlock() can read the same header again from its
    // start.
    if (m_file.peek(magic, 4) != 4 || qFromLittleEndian<quint32>(magic) != kSectionHeader) {
        m_error = QStringLiteral("not a pcapng file (no section header at the start)");
        m_file.close();
        return false;
    }
    m_done = false;
    if (!readBlock() || !takeSectionHeader()) {
        m_file.close();
        return false;
    }
    // readBlock() leaves m_offset at the start of the block it read; whoever accepts the block
    // moves it on.
    m_offset += m_blockLength;
    return true;
}

void PcapngReader::close() {
    m_file.close();
    m_block.clear();
    m_blockType = 0;
    m_blockLength = 0;
    m_offset = 0;
    m_blockOffset = 0;
    m_blockNumber = 0;
    m_size = 0;
    m_bigEndian = false;
    m_done = false;
    m_error.clear();
    m_interfaces.clear();
    m_clocks.clear();
    m_sectionStart = 0;
    m_sectionOffset = 0;
    m_lastTimeUs = 0;
}

// Returns false both at the end of the file and on damage; only the latter sets the error text.
// Blocks that are not packets are consumed on the way to the next packet.
bool PcapngReader::next(PcapngPacket& packet) {
    while (!m_done && m_file.isOpen()) {
        if (!readBlock()) return false;
        bool packetTaken = false;
        switch (m_blockType) {
        case kSectionHeader:
            if (!takeSectionHeader()) return false;
            break;
        case kInterfaceDescription:
            if (!takeInterface()) return false;
            break;
        case kEnhancedPacket:
        case kSimplePacket:
        case kObsoletePacket:
            if (!takePacket(packet, m_blockType)) return false;
            packetTaken = true;
            break;
        default: // name resolution, statistics and anything newer
            break;
        }
        // The offset moves on before a packet is returned, so a mark() taken after next() points
        // at the block following that packet.
        m_offset += m_blockLength;
        if (packetTaken) return true;
    }
    return false;
}

// Returns false so that callers can report and leave in one statement. Setting m_done makes later
// next() calls return false without overwriting the first error.
bool PcapngReader::fail(const QString& what) {
    m_error = QStringLiteral("block %1 at offset %2: %3")
                  .arg(QString::number(m_blockNumber), QString::number(m_blockOffset), what);
    m_done = true;
    return false;
}

// Used where a read came up short although the lengths had been checked against the known file
// size: either the device reported an error or the file lost bytes in the meantime.
bool PcapngReader::failRead() {
    if (m_file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("read failed: ") + m_file.errorString());
    return fail(QStringLiteral("cut short (the file shrank while being read)"));
}

// get16() and get32() check no bounds. Callers compare the block length with the fixed fields of
// its type first, and readOptions() checks against its end.
quint16 PcapngReader::get16(qsizetype at) const {
    const char* p = m_block.constData() + at;
    return m_bigEndian ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
}

quint32 PcapngReader::get32(qsizetype at) const {
    const char* p = m_block.constData() + at;
    return m_bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
}

// Reads the next block into m_block, or only checks its lengths when it is
// one that is skipped. False at a clean end of the file (error() stays empty)
// or on damage.
bool PcapngReader::readBlock() {
    m_blockOffset = m_offset;
    ++m_blockNumber;
    qint64 left = m_size - m_offset;
    // The file may still be growing; look again before calling it short.
    const auto refresh = [this, &left](qint64 wanted) {
        if (left < wanted) {
            // The known size never goes down here, so a file that shrank shows up as a failed read
            // in failRead() instead of passing for a clean end.
            m_size = qMax(m_size, m_file.size());
            left = m_size - m_offset;
        }
    };
    refresh(8);
    // Nothing at all after the last block is the normal end; one to seven bytes are a damaged
    // header.
    if (left <= 0) {
        m_done = true;
        return false;
    }
    if (left < 8)
        return fail(QStringLiteral("cut short in the block header (only %1 bytes left)").arg(left));
    char head[12];
    if (m_file.read(head, 8) != 8) return failRead();
    qsizetype headSize = 8;
    // Reading the type as little-endian is enough for this test, as the section header type is the
    // same in both orders. Other types are decoded by word() once m_bigEndian is settled, and that
    // order holds until the next section header.
    const quint32 rawType = qFromLittleEndian<quint32>(head);
    if (rawType == kSectionHeader) {
        // The byte order of the length is only known from the magic after it.
        refresh(12);
        if (left < 12)
            return fail(
                QStringLiteral("cut short in the section header (only %1 bytes left)").arg(left));
        if (m_file.read(head + 8, 4) != 4) return failRead();
        headSize = 12;
        const quint32 magic = qFromLittleEndian<quint32>(head + 8);
        if (magic == kByteOrderMagic) {
            m_bigEndian = false;
        } else if (magic == qbswap(kByteOrderMagic)) {
            m_bigEndian = true;
        } else {
            return fail(QStringLiteral("byte-order magic 0x%1 is not pcapng's")
                            .arg(magic, 8, 16, QLatin1Char('0')));
        }
    }
    const auto word = [this, &head](int at) {
        return m_bigEndian ? qFromBigEndian<quint32>(head + at)
                           : qFromLittleEndian<quint32>(head + at);
    };
    m_blockType = word(0);
    const quint32 length = word(4);
    // Twelve bytes are the type, the length and the trailing length with an empty body. The length
    // checks all come before m_block is resized, so a damaged length cannot ask for more than
    // kBlockLimit bytes.
    if (length < 12) return fail(QStringLiteral("block length %1 is too short").arg(length));
    if (length % 4 != 0)
        return fail(QStringLiteral("block length %1 is not a multiple of 4").arg(length));
    if (length > kBlockLimit)
        return fail(
            QStringLiteral("block length %1 is over the limit of %2").arg(length).arg(kBlockLimit));
    refresh(length);
    if (length > left)
        return fail(QStringLiteral("cut short (block length %1, only %2 bytes left)")
                        .arg(length)
                        .arg(left));
    m_blockLength = length;
    quint32 tail = 0;
    if (isKept(m_blockType)) {
        // The header bytes already read are copied in front, so offsets in m_block equal offsets
        // in the block: the body starts at 8 and the trailer at length - 4. Either branch leaves
        // the file position at the end of the block, where the next call reads on without a seek.
        m_block.resize(length);
        std::memcpy(m_block.data(), head, headSize);
        const qint64 rest = length - headSize;
        if (m_file.read(m_block.data() + headSize, rest) != rest) return failRead();
        tail = get32(length - 4);
    } else {
        // A block that is skipped costs a seek, however long it is: only its
        // tail is read, to check the length.
        m_block.clear();
        char tailBytes[4];
        if (!m_file.seek(m_blockOffset + length - 4) || m_file.read(tailBytes, 4) != 4)
            return failRead();
        tail = m_bigEndian ? qFromBigEndian<quint32>(tailBytes)
                           : qFromLittleEndian<quint32>(tailBytes);
    }
    if (tail != length)
        return fail(
            QStringLiteral("lengths at head (%1) and tail (%2) differ").arg(length).arg(tail));
    return true;
}

// Calls take for each option between from and end, where end excludes the block's trailer. A
// missing end mark is accepted. The views passed to take point into m_block and are valid only
// until the next block is read, so anything kept must be copied.
bool PcapngReader::readOptions(qsizetype from, qsizetype end,
                               const std::function<void(quint16, QByteArrayView)>& take) {
    while (from + 4 <= end) {
        const quint16 code = get16(from);
        const quint16 size = get16(from + 2);
        if (code == kEndOfOptions) return true;
        if (from + 4 + size > end)
            return fail(QStringLiteral("option %1 (length %2) runs past the end of the block")
                            .arg(code)
                            .arg(size));
        take(code, QByteArrayView(m_block.constData() + from + 4, size));
        from += 4 + padded(size);
    }
    return true;
}

bool PcapngReader::takeSectionHeader() {
    const qsizetype length = m_block.size();
    // 28 is 12 bytes of header and magic, 4 of version, 8 of section length and the 4-byte
    // trailer.
    if (length < 28)
        return fail(QStringLiteral("section header too short (block length %1)").arg(length));
    const quint16 major = get16(12);
    const quint16 minor = get16(14);
    if (major != 1)
        return fail(QStringLiteral("section version %1.%2 is not supported").arg(major).arg(minor));
    // No option is used here; the walk only rejects a header whose options overrun the block.
    if (!readOptions(24, length - 4, [](quint16, QByteArrayView) {})) return false;
    // Interface ids restart at 0 in each section while the list goes on growing. After a first
    // section with two interfaces, id 0 of the second becomes index 2, so indexes stay unique
    // across the file.
    m_sectionStart = m_interfaces.size();
    m_sectionOffset = m_blockOffset;
    return true;
}

// Records where the next block starts, along with the section state needed to decode it: how many
// interfaces were known and where this section's header lies.
PcapngReader::Mark PcapngReader::mark() const {
    return {m_offset, m_sectionOffset, m_blockNumber, m_lastTimeUs, m_sectionStart,
            m_interfaces.size()};
}

// Rebuilds the state mark() saw by reading the section header and its interfaces again, then jumps
// to the marked block. It also clears an end or an error, so reading can go on in a file that has
// grown. It needs the file still open.
bool PcapngReader::resume(const Mark& mark) {
    if (!m_file.isOpen()) return false;
    m_error.clear();
    m_done = false;
    // Interfaces of earlier sections are kept, not read again, so the mark must come from this
    // same opening of the file. Those of the marked section are dropped, as the loop below appends
    // them anew.
    m_interfaces.resize(mark.sectionStart);
    m_clocks.resize(mark.sectionStart);
    m_offset = mark.sectionOffset;
    if (!m_file.seek(m_offset)) return failRead();
    // The section header (for the byte order), then its interfaces.
    do {
        if (!readBlock()) return false;
        if (m_blockType == kSectionHeader && !takeSectionHeader()) return false;
        if (m_blockType == kInterfaceDescription && !takeInterface()) return false;
        m_offset += m_blockLength;
    } while (m_interfaces.size() < mark.interfaces && m_offset < mark.offset);
    // The loop counted blocks and moved the offset for its own purposes, so the marked values are
    // put back before reading goes on.
    m_sectionStart = mark.sectionStart;
    m_sectionOffset = mark.sectionOffset;
    m_offset = mark.offset;
    m_blockNumber = mark.blockNumber;
    m_lastTimeUs = mark.lastTimeUs;
    return m_file.seek(m_offset) || failRead();
}

bool PcapngReader::takeInterface() {
    const qsizetype length = m_block.size();
    // 20 is the 8-byte header, link type, reserved field, snap length and trailer; options start
    // at 16.
    if (length < 20)
        return fail(
            QStringLiteral("interface description too short (block length %1)").arg(length));
    PcapngInterface interface;
    interface.linkType = get16(8);
    Clock clock;
    clock.snapLength = get32(12);
    const bool big = m_bigEndian;
    const auto take = [&](quint16 code, QByteArrayView value) {
        switch (code) {
        case kIfName:
            interface.name = QString::fromUtf8(value);
            break;
        case kIfDescription:
            interface.description = QString::fromUtf8(value);
            break;
        case kIfTsResol:
            if (value.size() >= 1) clock.resolution = static_cast<quint8>(value[0]);
            break;
        case kIfTsOffset:
            if (value.size() == 8) {
                const qint64 seconds = big ? qFromBigEndian<qint64>(value.data())
                                           : qFromLittleEndian<qint64>(value.data());
                clock.offsetUs = seconds * 1000000;
            }
            break;
        default:
            break;
        }
    };
    if (!readOptions(16, length - 4, take)) return false;
    // Both lists are appended to together, and only after the options proved sound, so one index
    // fits both.
    m_interfaces.append(interface);
    m_clocks.append(clock);
    return true;
}

// The top bit of the resolution chooses powers of two, the other seven bits are the negative
// exponent. With 9, 1500 ticks become 1 microsecond, the fraction being dropped; with 3, 5 ticks
// become 5000. The interface's offset is added after scaling.
qint64 PcapngReader::toMicroseconds(const Clock& clock, quint64 ticks) const {
    __extension__ using Wide = unsigned __int128;
    const int r = clock.resolution & 0x7F;
    quint64 us = 0;
    if (clock.resolution & 0x80) {
        // The product can need 84 bits, hence the 128-bit type. Resolution 0x8A means 1/1024
        // second: 2048 ticks * 1000000 >> 10 = 2000000 microseconds.
        us = static_cast<quint64>((Wide(ticks) * 1000000u) >> r);
    } else if (r <= 6) {
        quint64 scale = 1;
        for (int i = r; i < 6; ++i)
            scale *= 10;
        us = ticks * scale;
    } else if (r - 6 < 20) {
        // The largest divisor, for exponent 25, is 10^19 and still fits 64 bits. Beyond that any
        // 64-bit tick count is less than one microsecond, so us stays 0.
        quint64 scale = 1;
        for (int i = 6; i < r; ++i)
            scale *= 10;
        us = ticks / scale;
    }
    return static_cast<qint64>(us) + clock.offsetUs;
}

// Fills packet only after every check has passed, so a failure leaves the caller's packet as it
// was.
bool PcapngReader::takePacket(PcapngPacket& packet, quint32 type) {
    const qsizetype length = m_block.size();
    const qsizetype sectionInterfaces = m_interfaces.size() - m_sectionStart;
    const auto noInterface = [this, sectionInterfaces](quint32 id) {
        return fail(QStringLiteral("packet on interface %1, but the section describes only %2")
                        .arg(id)
                        .arg(sectionInterfaces));
    };
    if (type == kSimplePacket) {
        if (length < 16)
            return fail(QStringLiteral("simple packet too short (block length %1)").arg(length));
        if (sectionInterfaces == 0) return noInterface(0);
        // A simple packet names no interface and belongs to the first of its section. It has no
        // timestamp either, so it gets the time of the last packet that had one, or 0 if there was
        // none.
        const Clock& clock = m_clocks.at(m_sectionStart);
        // The block keeps no captured length: it is what the block and the
        // snap length allow.
        qsizetype captured = qMin<qsizetype>(get32(8), length - 16);
        // A snap length of 0 means no limit. With an original length of 100, a block of 80 bytes
        // and a snap length of 60, captured is min(100, 64) = 64, then 60.
        if (clock.snapLength != 0) captured = qMin<qsizetype>(captured, clock.snapLength);
        packet.interfaceId = static_cast<quint32>(m_sectionStart);
        packet.sectionInterfaceId = 0;
        packet.timeUs = m_lastTimeUs;
        packet.data = QByteArray(m_block.constData() + 12, captured);
        packet.direction = PcapngDirection::Unknown;
        packet.comment.clear();
        return true;
    }
    // Enhanced and obsolete packet blocks share the layout but for the
    // interface id, which the obsolete one keeps in 16 bits beside a drop count.
    if (length < kPacketFixedSize)
        return fail(QStringLiteral("packet block too short (block length %1)").arg(length));
    const quint32 id = type == kEnhancedPacket ? get32(8) : get16(8);
    if (id >= sectionInterfaces) return noInterface(id);
    const quint64 ticks = (quint64(get32(12)) << 32) | get32(16);
    const quint32 captured = get32(20);
    // Comparing by subtraction is sound because length is at least 32 here. As length is a
    // multiple of 4, the padded data also ends before the trailer.
    if (captured > length - kPacketFixedSize)
        return fail(QStringLiteral("captured length %1 exceeds the block").arg(captured));
    PcapngDirection direction = PcapngDirection::Unknown;
    QString comment;
    const bool big = m_bigEndian;
    const auto take = [&](quint16 code, QByteArrayView value) {
        if (code == kComment) {
            // A block may carry several comments; they are joined with line breaks in file order.
            if (!comment.isEmpty()) comment += u'\n';
            comment += QString::fromUtf8(value);
        } else if (code == kEpbFlags && value.size() == 4) {
            const quint32 flags = big ? qFromBigEndian<quint32>(value.data())
                                      : qFromLittleEndian<quint32>(value.data());
            // Only the two lowest flag bits hold the direction; the rest are ignored.
            switch (flags & 3) {
            case 1:
                direction = PcapngDirection::Inbound;
                break;
            case 2:
                direction = PcapngDirection::Outbound;
                break;
            default:
                direction = PcapngDirection::Unknown;
                break;
            }
        }
    };
    if (!readOptions(28 + padded(captured), length - 4, take)) return false;
    const qsizetype index = m_sectionStart + id;
    packet.interfaceId = static_cast<quint32>(index);
    packet.sectionInterfaceId = static_cast<quint32>(id);
    packet.timeUs = toMicroseconds(m_clocks.at(index), ticks);
    // This constructor copies the bytes, so the packet stays valid when m_block is reused for the
    // next block.
    packet.data = QByteArray(m_block.constData() + 28, captured);
    packet.direction = direction;
    packet.comment = comment;
    // Remembered for simple packets that follow, and saved by mark() so that resuming gives them
    // the same time.
    m_lastTimeUs = packet.timeUs;
    return true;
}
