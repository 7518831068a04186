#include "icowriter.h"

#include "pngwriter.h"

#include <QImage>

namespace {
void appendLittle16(QByteArray &bytes, quint16 value)
{
    bytes.append(char(value));
    bytes.append(char(value >> 8));
}

void appendLittle32(QByteArray &bytes, quint32 value)
{
    appendLittle16(bytes, quint16(value));
    appendLittle16(bytes, quint16(value >> 16));
}

const int directoryHeaderSize = 6;
const int directoryEntrySize = 16;
const int bitmapHeaderSize = 40;
} // namespace

void IcoWriter::addImage(const QImage &image)
{
    const QImage square = image.convertToFormat(QImage::Format_ARGB32);
    entries.append({ square.width(), square.width() >= pngFrom ? png(square) : bitmap(square) });
}

QByteArray IcoWriter::finish() const
{
    QByteArray file;
    appendLittle16(file, 0);   // reserved
    appendLittle16(file, 1);   // an icon, not a cursor
    appendLittle16(file, quint16(entries.size()));
    quint32 offset = quint32(directoryHeaderSize + directoryEntrySize * entries.size());
    for (const Entry &entry : entries) {
        // 256 does not fit the byte: 0 stands for it.
        const char side = char(entry.size >= 256 ? 0 : entry.size);
        file.append(side);     // width
        file.append(side);     // height
        file.append(char(0));  // no palette
        file.append(char(0));  // reserved
        appendLittle16(file, 1);   // colour planes
        appendLittle16(file, 32);  // bits per pixel
        appendLittle32(file, quint32(entry.data.size()));
        appendLittle32(file, offset);
        offset += quint32(entry.data.size());
    }
    for (const Entry &entry : entries)
        file.append(entry.data);
    return file;
}

// A BITMAPINFOHEADER, the BGRA pixels bottom-up, then the 1-bit mask (1 where
// transparent), also bottom-up with rows padded to 32 bits. The header gives
// twice the height: pixels and mask together.
QByteArray IcoWriter::bitmap(const QImage &image)
{
    const int size = image.width();
    const int maskRow = (size + 31) / 32 * 4;
    QByteArray data;
    appendLittle32(data, bitmapHeaderSize);
    appendLittle32(data, quint32(size));
    appendLittle32(data, quint32(2 * size));
    appendLittle16(data, 1);   // planes
    appendLittle16(data, 32);  // bits per pixel
    appendLittle32(data, 0);   // uncompressed
    appendLittle32(data, quint32(size * size * 4 + maskRow * size));
    appendLittle32(data, 0);   // no physical resolution
    appendLittle32(data, 0);
    appendLittle32(data, 0);   // no palette
    appendLittle32(data, 0);
    for (int y = size - 1; y >= 0; --y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            data.append(char(qBlue(line[x])));
            data.append(char(qGreen(line[x])));
            data.append(char(qRed(line[x])));
            data.append(char(qAlpha(line[x])));
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        QByteArray row(maskRow, '\0');
        for (int x = 0; x < size; ++x) {
            if (qAlpha(line[x]) == 0)
                row[x / 8] = char(quint8(row[x / 8]) | (0x80 >> (x % 8)));
        }
        data.append(row);
    }
    return data;
}

QByteArray IcoWriter::png(const QImage &image)
{
    PngWriter png(image.width(), image.height(), PngWriter::Rgba);
    png.addSrgb(0);
    png.addPixels(image, PngWriter::Compressed, 65536);
    return png.finish();
}
