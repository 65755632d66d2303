// The program's pictures: button bitmaps and window icons.
#include "platform/pm/internal.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include <optional>
#include <unordered_map>

// The pictures are compiled into this library; registering them here makes the linker keep
// them. (Outside any namespace, as the registration requires.)
static void register_pictures() {
    Q_INIT_RESOURCE(pictures);
}

namespace pm {

namespace {

// The icons WinLoadPointer has handed out, each made at its first use: decoding a picture
// and scaling it to every size costs more than the rest of the main window's set-up.
constexpr HPOINTER FIRST_POINTER = 0x1000;
std::unordered_map<HPOINTER, std::optional<QIcon>>& pointer_table() {
    static std::unordered_map<HPOINTER, std::optional<QIcon>> table;
    return table;
}

void register_pictures_once() {
    static const bool registered = (register_pictures(), true);
    (void)registered;
}

QString picture_path(PictureKind kind, int number) {
    return QStringLiteral(":/pictures/%1%2.xpm")
        .arg(kind == PictureKind::Icon ? QStringLiteral("icon") : QStringLiteral("bitmap"))
        .arg(number);
}

// The sizes a desktop shows a window's icon at: title bars, task bars, switchers, docks.
constexpr int ICON_SIZES[] = {16, 22, 24, 32, 48, 64, 96, 128, 256};

// The icon at every size, each scaled pel for pel from the picture as the theme's icons
// are, so that the desktop never has to blur it.
QIcon icon_at_every_size(const QPixmap& picture) {
    const QImage image = picture.toImage();
    QIcon icon;
    for (const int size : ICON_SIZES) {
        icon.addPixmap(QPixmap::fromImage(
            image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    }
    return icon;
}

} // namespace

QPixmap load_picture(PictureKind kind, int number) {
    register_pictures_once();
    // Read by Qt's own XPM reader: a reader that guesses loads every image plugin to ask it.
    QImageReader reader(picture_path(kind, number), "xpm");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon pointer_icon(HPOINTER pointer) {
    auto it = pointer_table().find(pointer);
    if (it == pointer_table().end()) {
        return QIcon();
    }
    std::optional<QIcon>& icon = it->second;
    if (!icon) {
        icon = icon_at_every_size(
            load_picture(PictureKind::Icon, static_cast<int>(pointer - FIRST_POINTER)));
    }
    return *icon;
}

} // namespace pm

using namespace pm;

HPOINTER WinLoadPointer(HWND /*desktop*/, HMODULE /*module*/, ULONG id) {
    register_pictures_once();
    if (!QFile::exists(picture_path(PictureKind::Icon, static_cast<int>(id)))) {
        return 0;
    }
    const HPOINTER pointer = FIRST_POINTER + id;
    pointer_table().try_emplace(pointer);
    return pointer;
}
