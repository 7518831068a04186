#ifndef QUOREL_PNGWRITER_H
#define QUOREL_PNGWRITER_H

#include <QByteArray>

class QImage;

// Builds a PNG file chunk by chunk in the order the caller adds them.
// QImage::save can choose neither the ancillary chunks nor their order, nor
// how the pixel data is deflated.
class PngWriter
{
public:
    enum ColourType { Rgb = 2, Rgba = 6 };
    // Stored: uncompressed deflate blocks, left for a later compressor to shrink.
    // Compressed filters each row by the usual heuristic; CompressedUnfiltered
    // gives every row filter type 0, which decodes faster.
    enum Deflate { Stored, Compressed, CompressedUnfiltered };

    PngWriter(int width, int height, ColourType type);

    void addSrgb(quint8 intent);
    void addGamma(quint32 gammaTimes100000);
    void addBackground(quint16 red, quint16 green, quint16 blue);
    void addPhysicalSize(quint32 xPerMetre, quint32 yPerMetre);
    void addText(const QByteArray &keyword, const QByteArray &text);
    // The image's pixels in IDAT chunks of at most chunkSize bytes each.
    void addPixels(const QImage &image, Deflate deflate, int chunkSize);
    // Ends the file with IEND and hands it out.
    QByteArray finish();

    static quint32 crc32(const QByteArray &bytes);
    static QByteArray storedZlib(const QByteArray &raw);
    static QByteArray compressedZlib(const QByteArray &raw);

private:
    void addChunk(const char *type, const QByteArray &data);
    QByteArray scanlines(const QImage &image, Deflate deflate) const;

    QByteArray file;
    int width;
    int height;
    ColourType type;
};

#endif
