// Makes the program's icons for the desktop's icon theme from icon 1: each size scaled pixel
// by pixel (nearest neighbour), so that the picture's hard edges stay hard.
// Usage: make_icons ICON OUTDIR SIZE...   writes OUTDIR/<n>x<n>/apps/spindle.png for each n.
#include <QDir>
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: make_icons ICON OUTDIR SIZE...\n", stderr);
        return 2;
    }
    const QImage icon(QString::fromLocal8Bit(argv[1]));
    if (icon.isNull()) {
        std::fprintf(stderr, "make_icons: cannot read %s\n", argv[1]);
        return 1;
    }
    const QImage source = icon.convertToFormat(QImage::Format_ARGB32);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 1) {
            std::fprintf(stderr, "make_icons: not a size: %s\n", argv[i]);
            return 1;
        }
        const QString folder =
            QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        const QString file = folder + QStringLiteral("/spindle.png");
        if (!QDir().mkpath(folder) ||
            !source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                 .save(file, "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
