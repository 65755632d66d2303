// Makes the program's icons for the desktop's icon theme from icon 1: each size scaled pixel
// by pixel (nearest neighbour), so that the picture's hard edges stay hard, and a scalable
// one that draws the same pixels as squares.
// Usage: make_icons ICON OUTDIR SIZE...   writes OUTDIR/<n>x<n>/apps/spindle.png for each n
// and OUTDIR/scalable/apps/spindle.svg.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

// The picture as SVG: one rectangle for each run of equal pixels in a row, transparent
// pixels left out, on a square of the picture's own pixels.
bool write_svg(const QImage& source, const QString& file) {
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QTextStream svg(&out);
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << source.width() << "\" height=\""
        << source.height() << "\" viewBox=\"0 0 " << source.width() << ' ' << source.height()
        << "\" shape-rendering=\"crispEdges\">\n";
    for (int y = 0; y < source.height(); ++y) {
        int x = 0;
        while (x < source.width()) {
            const QRgb pixel = source.pixel(x, y);
            int end = x + 1;
            while (end < source.width() && source.pixel(end, y) == pixel) {
                ++end;
            }
            if (qAlpha(pixel) != 0) {
                svg << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << end - x
                    << "\" height=\"1\" fill=\"" << QColor(pixel).name() << '"';
                if (qAlpha(pixel) != 255) {
                    svg << " fill-opacity=\"" << qAlpha(pixel) / 255.0 << '"';
                }
                svg << "/>\n";
            }
            x = end;
        }
    }
    svg << "</svg>\n";
    svg.flush();
    return out.error() == QFileDevice::NoError;
}

} // namespace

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
    const QString scalable =
        QStringLiteral("%1/scalable/apps").arg(QString::fromLocal8Bit(argv[2]));
    if (!QDir().mkpath(scalable) || !write_svg(source, scalable + QStringLiteral("/spindle.svg"))) {
        std::fprintf(stderr, "make_icons: cannot write %s/spindle.svg\n", qPrintable(scalable));
        return 1;
    }
    return 0;
}
