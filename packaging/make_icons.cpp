// Makes the program's icons for the desktop's icon theme from icon 1: each size scaled pixel
// by pixel (nearest neighbour), so that the picture's hard edges stay hard, unless a picture
// drawn at that size is given; and a scalable one that draws icon 1's pixels as squares.
// Usage: make_icons ICON OUTDIR NAME SIZE[=PICTURE]...   writes OUTDIR/<n>x<n>/apps/NAME.png
// for each size n (PICTURE as it is, when given) and OUTDIR/scalable/apps/NAME.svg.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

namespace {

QImage read_picture(const char* file) {
    return QImage(QString::fromLocal8Bit(file)).convertToFormat(QImage::Format_ARGB32);
}

// One SIZE[=PICTURE] argument: the icon of that size, drawn or scaled from `source`; a null
// image when the argument is no size or its picture is not of that size.
QImage icon_for(const char* argument, const QImage& source) {
    const char* const drawn = std::strchr(argument, '=');
    const int size = std::atoi(argument);
    if (size < 1) {
        return {};
    }
    if (drawn == nullptr) {
        return source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    const QImage picture = read_picture(drawn + 1);
    return picture.size() == QSize(size, size) ? picture : QImage();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: make_icons ICON OUTDIR NAME SIZE[=PICTURE]...\n", stderr);
        return 2;
    }
    const QImage source = read_picture(argv[1]);
    if (source.isNull()) {
        std::fprintf(stderr, "make_icons: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString outdir = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        const QImage icon = icon_for(argv[i], source);
        if (icon.isNull()) {
            std::fprintf(stderr, "make_icons: no icon of that size in %s\n", argv[i]);
            return 1;
        }
        const QString folder =
            QStringLiteral("%1/%2x%3/apps").arg(outdir).arg(icon.width()).arg(icon.height());
        const QString file = QStringLiteral("%1/%2.png").arg(folder, name);
        if (!QDir().mkpath(folder) || !icon.save(file, "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    const QString scalable = outdir + QStringLiteral("/scalable/apps");
    const QString svg = QStringLiteral("%1/%2.svg").arg(scalable, name);
    if (!QDir().mkpath(scalable) || !write_svg(source, svg)) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(svg));
        return 1;
    }
    return 0;
}
