#ifndef QUOREL_TESTS_PNGCHUNKS_H
#define QUOREL_TESTS_PNGCHUNKS_H

// A PNG file's chunks as the tests read them, with a decoder of their own
// apart from the product's writer.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

namespace Png {

inline const QByteArray signature("\x89PNG\r\n\x1a\n", 8);

inline quint32 big32(const QByteArray &bytes, int at)
{
    return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16
        | quint32(quint8(bytes[at + 2])) << 8 | quint32(quint8(bytes[at + 3]));
}

inline quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xffffffffu;
}

struct Chunk
{
    QByteArray type;
    QByteArray data;
    bool crcMatches;
};

// The file's chunks in order; empty when the signature or a length is off.
inline QList<Chunk> chunksOf(const QByteArray &png)
{
    QList<Chunk> chunks;
    if (!png.startsWith(signature))
        return chunks;
    int at = signature.size();
    while (at + 12 <= png.size()) {
        const int length = int(big32(png, at));
        if (length < 0 || at + 12 + length > png.size())
            return {};
        const QByteArray typed = png.mid(at + 4, 4 + length);
        chunks.append({ typed.left(4), typed.mid(4), crc32(typed) == big32(png, at + 8 + length) });
        at += 12 + length;
    }
    return at == png.size() ? chunks : QList<Chunk>();
}

inline QByteArrayList typesOf(const QList<Chunk> &chunks)
{
    QByteArrayList types;
    for (const Chunk &chunk : chunks)
        types << chunk.type;
    return types;
}

} // namespace Png

#endif
