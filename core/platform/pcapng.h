#pragma once
// Capture files in the pcapng format, so a session's traffic can be opened in
// Wireshark or tshark, and such files read back.
//
// The writer side is a set of pure functions that each make whole blocks,
// little-endian, padded to 4 bytes, with the total length at both ends:
// a file is one section header, then an interface description per port, then
// packets that name their interface by its place in that order (0, 1, ...).
// Times are microseconds since the Unix epoch (if_tsresol 6).
//
// The reader streams a file of any size block by block, in either byte order,
// and stops at the first damaged block with one line saying where and what.
// A file cut in the middle of its last block, as a killed writer leaves it,
// still yields every whole packet before the cut.
#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QList>
#include <QString>

#include <functional>

// One capture interface: a port. The link type defaults to 147, the first of
// the ones kept for private use (raw serial bytes).
struct PcapngInterface {
    QString name;
    QString description;
    quint16 linkType = 147;
};

enum class PcapngDirection { Unknown, Inbound, Outbound };

// The section header block: byte-order magic, version 1.0, section length
// unknown (-1), the application and system names.
QByteArray PcapngSectionHeader();

// The interface description block of one interface: snap length 0 (no limit),
// times in microseconds.
QByteArray PcapngInterfaceDescription(const PcapngInterface& interface);

// The exact number of bytes AppendPcapngPacket appends for these arguments.
qsizetype PcapngPacketSize(qsizetype dataSize, PcapngDirection dir,
                           QByteArrayView commentUtf8 = {});

// Appends one enhanced packet block to out with a single resize: the data,
// the direction as epb_flags unless unknown, and the comment when not empty
// (cut at a character boundary to the 65535 bytes an option holds).
void AppendPcapngPacket(QByteArray& out, quint32 interfaceId, qint64 timeUs, QByteArrayView data,
                        PcapngDirection dir, QByteArrayView commentUtf8 = {});

struct PcapngPacket {
    // The index in PcapngReader::interfaces(), counted over all sections.
    quint32 interfaceId = 0;
    // Its place in its own section, as the packet block names it.
    quint32 sectionInterfaceId = 0;
    qint64 timeUs = 0; // microseconds since the Unix epoch
    QByteArray data;
    PcapngDirection direction = PcapngDirection::Unknown;
    QString comment; // several opt_comment options are joined by line feeds
};

// Reads the packets of a pcapng file one at a time, holding one block in
// memory. Enhanced, simple and the obsolete packet blocks are packets; other
// blocks (name resolution, statistics, unknown kinds) are skipped unread.
// A simple packet, which has no time, takes the time of the packet before it.
//
// Interface ids start again at 0 in every section of a file. Here they do
// not: interfaces() lists the interfaces of all sections seen so far in file
// order, and a packet's interfaceId is its interface's index in that list.
class PcapngReader {
public:
    PcapngReader() = default;
    PcapngReader(const PcapngReader&) = delete;
    PcapngReader& operator=(const PcapngReader&) = delete;

    // Opens the file and reads its first block, which must be a section
    // header. Refuses anything but a regular file without opening it, so a
    // FIFO or a serial device is never waited on nor its lines touched.
    bool open(const QString& path);
    void close();

    // The next packet; false at the end of the file or at a damaged block,
    // and from then on.
    bool next(PcapngPacket& packet);

    QList<PcapngInterface> interfaces() const { return m_interfaces; }

    // Empty while reading goes well and at a clean end of the file; else one
    // line such as "block 7 at offset 1234: cut short (block length 96, only
    // 40 bytes left)". The file's path is not part of it.
    QString error() const { return m_error; }

    // Where the reader stands between packets. resume() goes back (or on) to
    // such a place of the same file: the interfaces of its section are read
    // again from the section's start; those of sections before it stay as
    // this reader knows them (unnamed if it never read them).
    struct Mark {
        qint64 offset = 0;
        qint64 sectionOffset = 0;
        qint64 blockNumber = 0;
        qint64 lastTimeUs = 0;
        qsizetype sectionStart = 0;
        qsizetype interfaces = 0;
    };
    Mark mark() const;
    bool resume(const Mark& mark);

    // Bytes of whole blocks read so far, and the size of the file, for
    // progress.
    qint64 offset() const { return m_offset; }
    qint64 fileSize() const { return m_size; }

    // A longer block is taken as damage, never as something to allocate.
    static constexpr quint32 kBlockLimit = 256 * 1024 * 1024;

private:
    struct Clock {
        quint8 resolution = 6; // if_tsresol: 10^-n seconds, or 2^-n with the high bit
        qint64 offsetUs = 0;   // if_tsoffset
        quint32 snapLength = 0;
    };

    bool readBlock();
    bool fail(const QString& what);
    bool failRead();
    quint16 get16(qsizetype at) const;
    quint32 get32(qsizetype at) const;
    bool readOptions(qsizetype from, qsizetype end,
                     const std::function<void(quint16, QByteArrayView)>& take);
    bool takeSectionHeader();
    bool takeInterface();
    bool takePacket(PcapngPacket& packet, quint32 type);
    qint64 toMicroseconds(const Clock& clock, quint64 ticks) const;

    QFile m_file;
    QByteArray m_block; // the current block, header and trailer included; empty when skipped
    quint32 m_blockType = 0;
    quint32 m_blockLength = 0;
    qint64 m_offset = 0;
    qint64 m_blockOffset = 0;
    qint64 m_blockNumber = 0;
    qint64 m_size = 0;
    bool m_bigEndian = false;
    bool m_done = false;
    QString m_error;
    QList<PcapngInterface> m_interfaces;
    QList<Clock> m_clocks;        // one per interface
    qsizetype m_sectionStart = 0; // index of the current section's interface 0
    qint64 m_sectionOffset = 0;   // where the current section's header is
    qint64 m_lastTimeUs = 0;
};
