#ifndef QUOREL_PNGWRITER_H
#define QUOREL_PNGWRITER_H

#include <QByteArray>

class QImage;

// Builds a PNG file chunk by chunk, in the order the caller adds them, with
// nothing of its own choosing. QImage::save does not do for these pictures:
// - sRGB: one byte says the pixels are sRGB, and Qt reads the file as sRGB.
//   QImage::save writes a whole ICC profile (an iCCP chunk of 225 bytes with Qt
//   5.15 and Qt 6) for the same colour space. gAMA beside it is the PNG rule's
//   fallback for decoders that do not know sRGB; where sRGB is known it wins.
// - bKGD: the colour that a program showing the logo on its own may put under
//   its transparent parts. Qt ignores it, so the window does not change with
//   it; QImage::save cannot write it at all.
// - The order: the caller's, unchecked. PNG wants sRGB, gAMA, bKGD and pHYs
//   after IHDR and before the first IDAT (bKGD after a PLTE, which these
//   pictures have none of); tEXt may stand anywhere between IHDR and IEND.
// - The chunk sizes: the pixel data is split into IDAT chunks of the caller's
//   size, and deflated as the caller says (see Deflate), where QImage::save
//   leaves both to libpng (8192-byte IDATs) and zlib. Decoders join the IDATs
//   before inflating, so the size changes no pixel; fixing it, with the rest,
//   makes every run on every Qt version write the same bytes.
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
