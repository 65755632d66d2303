// The picture push button and the picture static.
#include "platform/pm/picture_controls.h"

#include <QPainter>

#include <algorithm>
#include <vector>

namespace pm {

namespace {

constexpr QRgb BLACK = 0xFF000000;
constexpr QRgb GREY = 0xFF808080;
constexpr QRgb SILVER = 0xFFC0C0C0;
constexpr QRgb WHITE = 0xFFFFFFFF;

// Border and bevel together are this many pels wide on every side of a face; what lies
// inside them on a bitmap is its symbol on the plain face.
constexpr int BEVEL = 3;
constexpr int SYMBOL_PELS = PICTURE_PELS - 2 * BEVEL;

// The common button face: raised, or sunk while the button is pressed. A bitmap's own face
// is this raised one (some bitmaps vary its shadow).
QImage common_face(bool pressed) {
    constexpr int last = PICTURE_PELS - 1;
    QImage face(PICTURE_PELS, PICTURE_PELS, QImage::Format_ARGB32);
    for (int y = 0; y <= last; ++y) {
        for (int x = 0; x <= last; ++x) {
            QRgb colour = SILVER;
            const bool lit = x <= 2 || y <= 2;
            const bool shaded = x >= last - 2 || y >= last - 2;
            if (x == 0 || y == 0 || x == last || y == last) {
                colour = BLACK;
            } else if (pressed) {
                colour = (x == 1 || y == 1) ? GREY : SILVER;
            } else if (lit && shaded) {
                // Where the highlight meets the shadow the corner is cut diagonally.
                colour = x + y < last ? WHITE : GREY;
            } else if (lit) {
                colour = WHITE;
            } else if (shaded) {
                colour = GREY;
            }
            face.setPixel(x, y, colour);
        }
    }
    return face;
}

// The pel of a face that device pixel `d` of a side `length` pixels long shows: the border
// and bevel keep their pels at both ends, the middle repeats the middle pel.
int face_pel(int d, int length, int scale) {
    const int margin = BEVEL * scale;
    if (d < margin) {
        return d / scale;
    }
    if (d >= length - margin) {
        return PICTURE_PELS - 1 - (length - 1 - d) / scale;
    }
    return PICTURE_PELS / 2;
}

void paint_face(QImage& out, const QImage& face, int scale) {
    const int width = out.width();
    const int height = out.height();
    for (int y = 0; y < height; ++y) {
        const int py = face_pel(y, height, scale);
        for (int x = 0; x < width; ++x) {
            const int px = face_pel(x, width, scale);
            const bool inner = px >= BEVEL && px < PICTURE_PELS - BEVEL && py >= BEVEL &&
                               py < PICTURE_PELS - BEVEL;
            out.setPixel(x, y, inner ? SILVER : face.pixel(px, py));
        }
    }
}

// Copies `source` (a part of a picture) enlarged `scale` times to `origin`, skipping
// transparent pels and whatever falls outside `clip`.
void paint_pels(QImage& out, const QImage& picture, QRect source, QPoint origin, int scale,
                QRect clip) {
    clip &= out.rect();
    for (int y = 0; y < source.height() * scale; ++y) {
        for (int x = 0; x < source.width() * scale; ++x) {
            const QPoint at = origin + QPoint(x, y);
            if (!clip.contains(at)) {
                continue;
            }
            const QRgb pel = picture.pixel(source.x() + x / scale, source.y() + y / scale);
            if (qAlpha(pel) >= 128) {
                out.setPixel(at, pel | 0xFF000000);
            }
        }
    }
}

// A dotted rectangle just inside the bevel, one pel in `scale` dots.
void paint_focus(QImage& out, int scale) {
    const QRect ring(BEVEL * scale, BEVEL * scale, out.width() - 2 * BEVEL * scale,
                     out.height() - 2 * BEVEL * scale);
    if (ring.width() < 2 * scale || ring.height() < 2 * scale) {
        return;
    }
    const QRect inside = ring.adjusted(scale, scale, -scale, -scale);
    for (int y = ring.top(); y <= ring.bottom(); ++y) {
        for (int x = ring.left(); x <= ring.right(); ++x) {
            const bool onRing = !inside.contains(x, y);
            const bool dot = ((x - ring.left()) / scale + (y - ring.top()) / scale) % 2 == 0;
            if (onRing && dot) {
                out.setPixel(x, y, BLACK);
            }
        }
    }
}

} // namespace

int picture_scale(QSize room, int pels) {
    return std::max(1, std::min(room.width(), room.height()) / pels);
}

QImage paint_picture_button(const QImage& picture, bool ownFace, QSize size, int scale,
                            ButtonLook look) {
    QImage out(size, QImage::Format_ARGB32);
    if (size.isEmpty()) {
        return out;
    }
    const QImage pels = picture.convertToFormat(QImage::Format_ARGB32);
    const bool raised = !look.pressed;
    paint_face(out, ownFace && raised ? pels : common_face(look.pressed), scale);

    const int shift = look.pressed ? scale : 0;
    if (ownFace) {
        const int side = SYMBOL_PELS * scale;
        const QPoint origin((size.width() - side) / 2 + shift, (size.height() - side) / 2 + shift);
        const int margin = BEVEL * scale;
        paint_pels(out, pels, QRect(BEVEL, BEVEL, SYMBOL_PELS, SYMBOL_PELS), origin, scale,
                   out.rect().adjusted(margin, margin, -margin, -margin));
        if (look.focused) {
            paint_focus(out, scale);
        }
    } else {
        // The icon goes over the focus dots: they show where it is transparent.
        if (look.focused) {
            paint_focus(out, scale);
        }
        const int side = PICTURE_PELS * scale;
        const QPoint origin((size.width() - side) / 2 + shift, (size.height() - side) / 2 + shift);
        paint_pels(out, pels, pels.rect(), origin, scale,
                   out.rect().adjusted(scale, scale, -scale, -scale));
    }
    return out;
}

QImage without_backdrop(const QImage& picture) {
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    if (out.isNull()) {
        return out;
    }
    const QRgb backdrop = out.pixel(0, 0);
    std::vector<QPoint> todo;
    const auto visit = [&](QPoint at) {
        if (out.rect().contains(at) && out.pixel(at) == backdrop) {
            out.setPixel(at, 0);
            todo.push_back(at);
        }
    };
    for (int x = 0; x < out.width(); ++x) {
        visit({x, 0});
        visit({x, out.height() - 1});
    }
    for (int y = 0; y < out.height(); ++y) {
        visit({0, y});
        visit({out.width() - 1, y});
    }
    while (!todo.empty()) {
        const QPoint at = todo.back();
        todo.pop_back();
        for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            visit(at + step);
        }
    }
    return out;
}

namespace {

// The device pixels of its window that a widget covers. Qt rounds each edge of the widget's
// place to the nearest pixel, so at a fractional scale factor the count depends on where the
// widget sits, not only on its size (a button 38 wide covers 47 or 48 pixels at 1.25).
QRect device_footprint(const QPainter& painter, QSize size) {
    const QTransform& toDevice = painter.deviceTransform();
    const QPointF from = toDevice.map(QPointF(0, 0));
    const QPointF to = toDevice.map(QPointF(size.width(), size.height()));
    return QRect(QPoint(qRound(from.x()), qRound(from.y())),
                 QPoint(qRound(to.x()) - 1, qRound(to.y()) - 1));
}

// Draws `image` one pixel to one device pixel with its top-left corner on device pixel `at`,
// so that no pel is stretched, cut or moved by a fraction of a pixel.
void draw_device_pixels(QPainter& painter, QPoint at, QImage image) {
    image.setDevicePixelRatio(1);
    painter.setWorldTransform(painter.deviceTransform().inverted(), true);
    painter.drawImage(at, image);
}

} // namespace

PictureButton::PictureButton(const QImage& picture, bool ownFace, QWidget* parent)
    : QPushButton(parent), picture_(picture), ownFace_(ownFace) {}

void PictureButton::paintEvent(QPaintEvent* /*event*/) {
    // Drawn the same whether enabled or not: an owner waiting on a modal dialog keeps its look.
    QPainter painter(this);
    const QRect footprint = device_footprint(painter, size());
    const QImage face =
        paint_picture_button(picture_, ownFace_, footprint.size(), picture_scale(footprint.size()),
                             ButtonLook{isDown(), hasFocus()});
    draw_device_pixels(painter, footprint.topLeft(), face);
}

PictureStatic::PictureStatic(const QImage& picture, QWidget* parent)
    : QLabel(parent), picture_(without_backdrop(picture)) {}

void PictureStatic::fitPicture() {
    const QRect now = geometry();
    QRect wanted(QPoint(0, 0), now.size().expandedTo(picture_.size()));
    if (wanted.size() != now.size()) {
        wanted.moveCenter(now.center());
        setGeometry(wanted);
    }
}

void PictureStatic::paintEvent(QPaintEvent* /*event*/) {
    if (picture_.isNull()) {
        return;
    }
    QPainter painter(this);
    const QRect footprint = device_footprint(painter, size());
    const int scale =
        picture_scale(footprint.size(), std::max(picture_.width(), picture_.height()));
    const QImage shown =
        picture_.scaled(picture_.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QSize room = footprint.size() - shown.size();
    draw_device_pixels(painter, footprint.topLeft() + QPoint(room.width() / 2, room.height() / 2),
                       shown);
}

} // namespace pm
