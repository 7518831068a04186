#ifndef QUOREL_ICOWRITER_H
#define QUOREL_ICOWRITER_H

#include <QByteArray>
#include <QList>

class QImage;

// Builds a Windows icon file (.ico) from images of straight (not premultiplied)
// alpha, one entry per image in the order they are added. The small sizes are
// stored as 32-bit bitmaps, which every Windows since XP draws with their alpha;
// from 256 px on an entry is a PNG file, as Windows Vista and later take it
// (a 256 px bitmap would be 256 KiB of mostly transparent pixels).
class IcoWriter
{
public:
    void addImage(const QImage &image);
    QByteArray finish() const;

    // Entries this large and larger are stored as PNG.
    static const int pngFrom = 256;

private:
    struct Entry
    {
        int size;
        QByteArray data;
    };
    static QByteArray bitmap(const QImage &image);
    static QByteArray png(const QImage &image);

    QList<Entry> entries;
};

#endif
