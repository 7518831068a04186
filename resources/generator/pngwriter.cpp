/*
 * Builds a PNG file in memory, one chunk at a time. The constructor writes the signature and IHDR,
 * each add method appends its chunk at once, and finish appends IEND and returns the bytes, so
 * chunks land in the file in the order the methods are called. addPixels turns the image into
 * scanlines, each row chosen from the five filter types when compressing here, then wraps them in
 * a zlib stream, either deflated by qCompress or as stored blocks, and splits that stream into
 * IDAT chunks.
 */
#include "pngwriter.h"

#include <QImage>

#include <array>
#include <cstdlib>

namespace {
void appendBig32(QByteArray &bytes, quint32 value)
{
    bytes.append(char(value >> 24));
    bytes.append(char(value >> 16));
    bytes.append(char(value >> 8));
    bytes.append(char(value));
}

void appendBig16(QByteArray &bytes, quint16 value)
{
    bytes.append(char(value >> 8));
    bytes.append(char(value));
}

// a starts at 1 and b sums the successive values of a, both modulo 65521, with b in the high half:
// the single byte 0x01 gives a 2, b 2, so 0x00020002.
quint32 adler32(const QByteArray &bytes)
{
    quint32 a = 1;
    quint32 b = 0;
    for (const char byte : bytes) {
        a = (a + quint8(byte)) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

int paeth(int left, int up, int upLeft)
{
    // The neighbour nearest the linear estimate wins, ties going to left, then up: left 10, up 20,
    // upLeft 15 give estimate 15, distances 5, 5 and 0, so upLeft.
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft)
        return left;
    return toUp <= toUpLeft ? up : upLeft;
}

// One row under PNG filter type `filter` (0 none, 1 sub, 2 up, 3 average, 4 paeth).
QByteArray filterRow(int filter, const QByteArray &row, const QByteArray &previous, int pixelBytes)
{
    QByteArray out(row.size(), '\0');
    for (int i = 0; i < row.size(); ++i) {
        // Bytes of the first pixel have no left neighbour and take 0; on the first row previous is
        // all zeros, so up is 0 too.
        const int left = i >= pixelBytes ? quint8(row[i - pixelBytes]) : 0;
        const int up = quint8(previous[i]);
        const int upLeft = i >= pixelBytes ? quint8(previous[i - pixelBytes]) : 0;
        int predicted = 0;
        switch (filter) {
        case 1: predicted = left; break;
        case 2: predicted = up; break;
        case 3: predicted = (left + up) / 2; break;
        case 4: predicted = paeth(left, up, upLeft); break;
        default: break;
        }
        // The difference wraps to its low 8 bits, as the decoder's addition does: 5 predicted as
        // 10 stores 0xFB.
        out[i] = char(quint8(row[i]) - predicted);
    }
    return out;
}

// The usual heuristic: the filter whose output bytes, read as signed, sum smallest.
int filterCost(const QByteArray &filtered)
{
    int cost = 0;
    for (const char byte : filtered)
        cost += std::abs(int(qint8(byte)));
    return cost;
}
} // namespace

PngWriter::PngWriter(int width, int height, ColourType type)
    : file("\x89PNG\r\n\x1a\n", 8)
    , width(width)
    , height(height)
    , type(type)
{
    QByteArray header;
    appendBig32(header, quint32(width));
    appendBig32(header, quint32(height));
    header.append(char(8));    // bits per sample
    // The enum's value is written as the PNG colour type byte, so each ColourType must equal its
    // PNG code.
    header.append(char(type));
    header.append(char(0));    // deflate
    header.append(char(0));    // adaptive filtering
    header.append(char(0));    // not interlaced
    addChunk("IHDR", header);
}

void PngWriter::addSrgb(quint8 intent)
{
    addChunk("sRGB", QByteArray(1, char(intent)));
}

void PngWriter::addGamma(quint32 gammaTimes100000)
{
    QByteArray data;
    appendBig32(data, gammaTimes100000);
    addChunk("gAMA", data);
}

void PngWriter::addBackground(quint16 red, quint16 green, quint16 blue)
{
    QByteArray data;
    appendBig16(data, red);
    appendBig16(data, green);
    appendBig16(data, blue);
    addChunk("bKGD", data);
}

void PngWriter::addPhysicalSize(quint32 xPerMetre, quint32 yPerMetre)
{
    QByteArray data;
    appendBig32(data, xPerMetre);
    appendBig32(data, yPerMetre);
    data.append(char(1));      // the unit is the metre
    addChunk("pHYs", data);
}

void PngWriter::addText(const QByteArray &keyword, const QByteArray &text)
{
    addChunk("tEXt", keyword + '\0' + text);
}

void PngWriter::addPixels(const QImage &image, Deflate deflate, int chunkSize)
{
    const QByteArray raw = scanlines(image, deflate);
    const QByteArray stream = deflate == Stored ? storedZlib(raw) : compressedZlib(raw);
    // The last chunk may be shorter: 150000 bytes with a chunk size of 65536 give 65536, 65536 and
    // 18928.
    for (int offset = 0; offset < stream.size(); offset += chunkSize)
        addChunk("IDAT", stream.mid(offset, chunkSize));
}

QByteArray PngWriter::finish()
{
    addChunk("IEND", QByteArray());
    return file;
}

quint32 PngWriter::crc32(const QByteArray &bytes)
{
    // The reflected polynomial's table, built once on the first call; register and result are
    // XORed with all ones.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> entries {};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes)
        crc = table[(crc ^ quint8(byte)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

QByteArray PngWriter::storedZlib(const QByteArray &raw)
{
    // 0x7801 is 31 × 991, a multiple of 31, as the zlib header check requires.
    QByteArray out("\x78\x01", 2);  // deflate, 32 KiB window, no dictionary
    const int blockSize = 65535;
    int offset = 0;
    // A do-while, so that empty input still gets one final stored block of length 0.
    do {
        const int length = qMin(blockSize, int(raw.size()) - offset);
        const bool last = offset + length >= raw.size();
        out.append(char(last ? 1 : 0));  // BFINAL, BTYPE 00: stored
        // LEN in little-endian order, then NLEN, its complement: 65535 gives ff ff 00 00.
        out.append(char(length & 0xff));
        out.append(char(length >> 8));
        out.append(char(~length & 0xff));
        out.append(char((~length >> 8) & 0xff));
        out.append(raw.constData() + offset, length);
        offset += length;
    } while (offset < raw.size());
    // The checksum covers the uncompressed bytes and, unlike the block lengths, is big-endian.
    appendBig32(out, adler32(raw));
    return out;
}

QByteArray PngWriter::compressedZlib(const QByteArray &raw)
{
    // qCompress puts the uncompressed length before the zlib stream.
    return qCompress(raw, 9).mid(4);
}

void PngWriter::addChunk(const char *type, const QByteArray &data)
{
    appendBig32(file, quint32(data.size()));
    // The CRC covers the chunk type and data but not the length in front of them.
    const QByteArray typed = QByteArray(type, 4) + data;
    file.append(typed);
    appendBig32(file, crc32(typed));
}

QByteArray PngWriter::scanlines(const QImage &image, Deflate deflate) const
{
    const int pixelBytes = type == Rgba ? 4 : 3;
    // For Rgb the alpha channel is dropped, three bytes per pixel.
    const QImage pixels = image.convertToFormat(type == Rgba ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QByteArray raw;
    // Each row is one filter-type byte followed by its samples.
    raw.reserve(height * (1 + width * pixelBytes));
    QByteArray previous(width * pixelBytes, '\0');
    for (int y = 0; y < height; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        QByteArray row;
        row.reserve(width * pixelBytes);
        for (int x = 0; x < width; ++x) {
            row.append(char(qRed(line[x])));
            row.append(char(qGreen(line[x])));
            row.append(char(qBlue(line[x])));
            if (type == Rgba)
                row.append(char(qAlpha(line[x])));
        }
        // Filtering only pays when the data is compressed here, and costs decoding time.
        int best = 0;
        QByteArray bestRow = row;
        if (deflate == Compressed) {
            int bestCost = filterCost(row);
            for (int filter = 1; filter <= 4; ++filter) {
                const QByteArray candidate = filterRow(filter, row, previous, pixelBytes);
                const int cost = filterCost(candidate);
                // Only a strictly lower cost replaces the best, so ties keep the lower filter
                // number.
                if (cost < bestCost) {
                    best = filter;
                    bestCost = cost;
                    bestRow = candidate;
                }
            }
        }
        raw.append(char(best));
        raw.append(bestRow);
        // The unfiltered row is kept, since every filter predicts from the row above's own
        // samples.
        previous = row;
    }
    return raw;
}
