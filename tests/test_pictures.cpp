// The pictures: their size, colours, button faces and transparency; the templates' picture
// references; how picture buttons and the picture static show them at whole scales.
#include "platform/mci/drive_choice.h"
#include "platform/pm/internal.h"
#include "platform/pm/picture_controls.h"
#include "platform/pm/pm.h"
#include "platform/pm/seams.h"
#include "player/main_window.h"
#include "resources/templates.h"
#include "state/state.h"
#include "support.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using pm::PictureKind;
using support::ScopedEnvironment;

constexpr QRgb BLACK = 0xFF000000;
constexpr QRgb GREY = 0xFF808080;
constexpr QRgb SILVER = 0xFFC0C0C0;
constexpr QRgb PALE_GREY = 0xFFCCCCCC;
constexpr QRgb WHITE = 0xFFFFFFFF;

using Palette = std::vector<QRgb>;

// The sixteen-colour palettes, entry by entry.
const Palette STANDARD{0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080,
                       0xFF008080, 0xFF808080, 0xFFC0C0C0, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                       0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};
const Palette SILVER_FIRST{0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080,
                           0xFF008080, 0xFFC0C0C0, 0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                           0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};
const Palette BRIGHTER{0xFF000000, 0xFFC00000, 0xFF00C000, 0xFFC0C000, 0xFF0000C0, 0xFFC000C0,
                       0xFF00C0C0, 0xFFC0C0C0, 0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                       0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};
const Palette DISC{0xFFFFFFFF, 0xFF0000FF, 0xFFFF0000, 0xFFFF00FF, 0xFF00FF00, 0xFF00FFFF,
                   0xFFFFFF00, 0xFF000000, 0xFF808080, 0xFF000080, 0xFF800000, 0xFF800080,
                   0xFF008000, 0xFF008080, 0xFF808000, 0xFFCCCCCC};
const Palette MIXER{0xFF000000, 0xFF3F3F3F, 0xFF008000, 0xFF008080, 0xFF800000, 0xFF800080,
                    0xFF808000, 0xFF808080, 0xFFCCCCCC, 0xFF0000FF, 0xFF00FF00, 0xFF00FFFF,
                    0xFFFF0000, 0xFFFF00FF, 0xFFFFFF00, 0xFFFFFFFF};

struct PictureCase {
    PictureKind kind;
    int number;
    const Palette* palette;
    bool buttonFace;
    int rightShadow; // pels of grey along the right edge of a button face
};

const std::vector<PictureCase> pictures{
    {PictureKind::Bitmap, 1, &STANDARD, true, 2},
    {PictureKind::Bitmap, 2, &STANDARD, true, 2},
    {PictureKind::Bitmap, 3, &STANDARD, true, 2},
    {PictureKind::Bitmap, 4, &STANDARD, true, 2},
    {PictureKind::Bitmap, 5, &STANDARD, true, 2},
    {PictureKind::Bitmap, 6, &STANDARD, true, 2},
    {PictureKind::Bitmap, 7, &SILVER_FIRST, true, 1},
    {PictureKind::Bitmap, 9, &BRIGHTER, true, 2},
    {PictureKind::Bitmap, 10, &STANDARD, true, 2},
    {PictureKind::Bitmap, 12, &STANDARD, true, 2},
    {PictureKind::Bitmap, 13, &STANDARD, true, 2},
    {PictureKind::Bitmap, 14, &SILVER_FIRST, true, 2},
    {PictureKind::Bitmap, 15, &STANDARD, true, 2},
    {PictureKind::Bitmap, 16, &DISC, false, 0},
    {PictureKind::Icon, 1, &DISC, false, 0},
    {PictureKind::Icon, 2, &MIXER, false, 0},
};

std::string name_of(PictureKind kind, int number) {
    return (kind == PictureKind::Icon ? "icon " : "bitmap ") + std::to_string(number);
}

QImage load(PictureKind kind, int number) {
    return pm::load_picture(kind, number).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool transparent(const QImage& image, int x, int y) {
    return qAlpha(image.pixel(x, y)) == 0;
}

TEST(Pictures, EachIs32By32InTheColoursOfItsPalette) {
    for (const PictureCase& c : pictures) {
        SCOPED_TRACE(name_of(c.kind, c.number));
        const QImage image = load(c.kind, c.number);
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.size(), QSize(32, 32));
        const std::set<QRgb> palette(c.palette->begin(), c.palette->end());
        ASSERT_EQ(palette.size(), 16u); // sixteen distinct colours
        int outside = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QRgb pel = image.pixel(x, y);
                const bool mayBeClear = c.kind == PictureKind::Icon && qAlpha(pel) == 0;
                if (!mayBeClear && (qAlpha(pel) != 255 || !palette.contains(pel))) {
                    ++outside;
                }
            }
        }
        EXPECT_EQ(outside, 0);
    }
}

TEST(Pictures, ButtonBitmapsDrawTheRaisedFace) {
    for (const PictureCase& c : pictures) {
        if (!c.buttonFace) {
            continue;
        }
        SCOPED_TRACE(name_of(c.kind, c.number));
        const QImage image = load(c.kind, c.number);
        ASSERT_EQ(image.size(), QSize(32, 32));
        const int faceRight = 30 - c.rightShadow; // last silver column of the face
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(image.pixel(i, 0), BLACK) << "top border " << i;
            EXPECT_EQ(image.pixel(i, 31), BLACK) << "bottom border " << i;
            EXPECT_EQ(image.pixel(0, i), BLACK) << "left border " << i;
            EXPECT_EQ(image.pixel(31, i), BLACK) << "right border " << i;
        }
        // Highlight and shadow away from the corners where they meet.
        for (int i = 3; i <= 28; ++i) {
            for (int d : {1, 2}) {
                EXPECT_EQ(image.pixel(i, d), WHITE) << "top highlight " << i;
                EXPECT_EQ(image.pixel(d, i), WHITE) << "left highlight " << i;
                EXPECT_EQ(image.pixel(i, 31 - d), GREY) << "bottom shadow " << i;
            }
            for (int x = faceRight + 1; x <= 30; ++x) {
                EXPECT_EQ(image.pixel(x, i), GREY) << "right shadow " << x << "," << i;
            }
        }
        // The symbol stays on the face: the face's outermost ring is plain silver.
        for (int i = 3; i <= 28; ++i) {
            EXPECT_EQ(image.pixel(i, 3), SILVER) << "face top " << i;
            EXPECT_EQ(image.pixel(i, 28), SILVER) << "face bottom " << i;
            EXPECT_EQ(image.pixel(3, i), SILVER) << "face left " << i;
            EXPECT_EQ(image.pixel(faceRight, i), SILVER) << "face right " << i;
        }
    }
}

// The luminance contrast of two colours, from 1 (the same) to 21 (black on white).
double contrast(QRgb a, QRgb b) {
    const auto luminance = [](QRgb c) {
        const auto linear = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every button picture is shown on the silver face whatever the desktop's palette, so each
// glyph must read on silver: most of its pels stand out from the face by their brightness,
// not by hue alone.
TEST(Pictures, EveryButtonGlyphStandsOutFromTheSilverFace) {
    for (const PictureCase& c : pictures) {
        const bool onCommonFace = c.kind == PictureKind::Icon && c.number == 2;
        if (!c.buttonFace && !onCommonFace) {
            continue;
        }
        SCOPED_TRACE(name_of(c.kind, c.number));
        const QImage image = load(c.kind, c.number);
        const int inset = c.buttonFace ? 3 : 0; // a bitmap's glyph lies inside its bevel
        int glyph = 0;
        int standingOut = 0;
        for (int y = inset; y < 32 - inset; ++y) {
            for (int x = inset; x < 32 - inset; ++x) {
                const QRgb pel = image.pixel(x, y);
                if (qAlpha(pel) == 0 || pel == SILVER) {
                    continue;
                }
                ++glyph;
                standingOut += contrast(pel, SILVER) >= 1.5 ? 1 : 0;
            }
        }
        ASSERT_GT(glyph, 0);
        EXPECT_GE(2 * standingOut, glyph) << standingOut << " of " << glyph << " pels";
    }
}

// The compact disc: icon 1 is clear exactly outside it and bitmap 16 pale grey there.
TEST(Pictures, Icon1IsClearOutsideARoundDiscWithABlackRim) {
    const QImage icon = load(PictureKind::Icon, 1);
    ASSERT_EQ(icon.size(), QSize(32, 32));
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{0, 0}, {31, 0}, {0, 30}, {31, 30}}) {
        EXPECT_TRUE(transparent(icon, x, y)) << "corner " << x << "," << y;
    }
    for (int x = 0; x < 32; ++x) {
        EXPECT_TRUE(transparent(icon, x, 31)) << "bottom row " << x;
    }
    // Each of the top 31 rows holds one unbroken run of the disc, centred, widening to the
    // full width in the middle and narrowing again: a round disc with no holes.
    int previousWidth = 0;
    bool narrowing = false;
    bool fullWidth = false;
    for (int y = 0; y <= 30; ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        int first = -1;
        int last = -1;
        for (int x = 0; x < 32; ++x) {
            if (!transparent(icon, x, y)) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        ASSERT_GE(first, 0);
        for (int x = first; x <= last; ++x) {
            EXPECT_FALSE(transparent(icon, x, y)) << "hole at " << x;
        }
        EXPECT_EQ(first, 31 - last);
        const int width = last - first + 1;
        fullWidth = fullWidth || width == 32;
        if (width < previousWidth) {
            narrowing = true;
        }
        EXPECT_FALSE(narrowing && width > previousWidth) << "the outline must be convex";
        previousWidth = width;
    }
    EXPECT_TRUE(fullWidth);
    // The rim: every disc pel beside a clear pel or the picture's edge is black.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (transparent(icon, x, y)) {
                continue;
            }
            const bool onRim = x == 0 || y == 0 || x == 31 || transparent(icon, x - 1, y) ||
                               transparent(icon, x + 1, y) || transparent(icon, x, y - 1) ||
                               transparent(icon, x, y + 1);
            if (onRim) {
                EXPECT_EQ(icon.pixel(x, y), BLACK) << "rim at " << x << "," << y;
            }
        }
    }
}

TEST(Pictures, Bitmap16IsIcon1OnPaleGrey) {
    const QImage icon = load(PictureKind::Icon, 1);
    const QImage bitmap = load(PictureKind::Bitmap, 16);
    ASSERT_EQ(icon.size(), bitmap.size());
    int mismatches = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb expected = transparent(icon, x, y) ? PALE_GREY : icon.pixel(x, y);
            mismatches += bitmap.pixel(x, y) != expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The disc is dithered silver with coloured reflections, not one flat colour.
    std::set<QRgb> colours;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            colours.insert(bitmap.pixel(x, y));
        }
    }
    EXPECT_GE(colours.size(), 8u);
}

TEST(Pictures, Icon2IsClearAlongItsEdgesSaveWhereTheSpeakerReachesTheTop) {
    const QImage icon = load(PictureKind::Icon, 2);
    ASSERT_EQ(icon.size(), QSize(32, 32));
    int topRowShown = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool edge = y == 0 || x == 0 || x == 31 || y >= 30;
            if (y == 0 && !transparent(icon, x, y)) {
                ++topRowShown;
            } else {
                EXPECT_EQ(transparent(icon, x, y), edge) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(topRowShown, 4);
    // The panel's outline is very dark grey.
    EXPECT_EQ(icon.pixel(1, 15), 0xFF3F3F3F);
    EXPECT_EQ(icon.pixel(30, 15), 0xFF3F3F3F);
    EXPECT_EQ(icon.pixel(15, 29), 0xFF3F3F3F);
}

TEST(Pictures, EveryTemplatePictureResolvesAndEveryPictureIsUsed) {
    std::set<int> bitmaps;
    std::set<int> icons;
    for (const DialogTemplate& t : all_dialog_templates()) {
        for (const ControlTemplate& c : t.controls) {
            const bool button = c.cls == ControlClass::Button && (c.style & style::BS_BITMAP);
            const bool icon = c.cls == ControlClass::Button && (c.style & style::BS_ICON);
            const bool picture =
                c.cls == ControlClass::Static && (c.style & style::SS_TYPEMASK) == style::SS_BITMAP;
            if (!button && !icon && !picture) {
                continue;
            }
            SCOPED_TRACE("dialog " + std::to_string(t.id) + " control " + std::to_string(c.id));
            ASSERT_TRUE(c.text.size() > 1 && c.text[0] == '#');
            const int number = std::stoi(std::string(c.text.substr(1)));
            const PictureKind kind = icon ? PictureKind::Icon : PictureKind::Bitmap;
            EXPECT_EQ(pm::load_picture(kind, number).size(), QSize(32, 32));
            (icon ? icons : bitmaps).insert(number);
        }
    }
    EXPECT_EQ(bitmaps, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 13, 14, 15, 16}));
    EXPECT_EQ(icons, (std::set<int>{2})); // icon 1 is the main window's, set by its code
    EXPECT_TRUE(pm::load_picture(PictureKind::Bitmap, 8).isNull());
    EXPECT_TRUE(pm::load_picture(PictureKind::Icon, 3).isNull());
}

// Drawing a picture button.

constexpr int SYMBOL = 26; // the part of a bitmap inside its border and bevel

// True when `out` shows the pels of `picture` from `source`, each as a scale-by-scale block,
// from `origin` on.
bool shows_pels(const QImage& out, const QImage& picture, QRect source, QPoint origin, int scale) {
    for (int y = 0; y < source.height() * scale; ++y) {
        for (int x = 0; x < source.width() * scale; ++x) {
            const QRgb pel = picture.pixel(source.x() + x / scale, source.y() + y / scale);
            if (qAlpha(pel) != 0 && out.pixel(origin + QPoint(x, y)) != pel) {
                return false;
            }
        }
    }
    return true;
}

TEST(PictureButtons, ScaleIsTheLargestWholeFactorThatFits) {
    EXPECT_EQ(pm::picture_scale(QSize(38, 33)), 1);
    EXPECT_EQ(pm::picture_scale(QSize(76, 66)), 2);
    EXPECT_EQ(pm::picture_scale(QSize(57, 50)), 1); // one and a half: stays sharp at 1
    EXPECT_EQ(pm::picture_scale(QSize(120, 99)), 3);
    EXPECT_EQ(pm::picture_scale(QSize(20, 20)), 1);
    EXPECT_EQ(pm::picture_scale(QSize(0, 0)), 1);
}

TEST(PictureButtons, BitmapSymbolIsCentredPelForPelAndItsFaceFillsTheButton) {
    const QImage bitmap = load(PictureKind::Bitmap, 12);
    for (const int scale : {1, 2, 3}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const QSize size(38 * scale + 1, 33 * scale);
        const QImage out = pm::paint_picture_button(bitmap, true, size, scale, {});
        ASSERT_EQ(out.size(), size);
        const QPoint origin((size.width() - SYMBOL * scale) / 2,
                            (size.height() - SYMBOL * scale) / 2);
        EXPECT_TRUE(shows_pels(out, bitmap, QRect(3, 3, SYMBOL, SYMBOL), origin, scale));
        // The bitmap's own corners at the button's corners, its bevel along the edges.
        const int w = size.width();
        const int h = size.height();
        EXPECT_TRUE(shows_pels(out, bitmap, QRect(0, 0, 3, 3), {0, 0}, scale));
        EXPECT_TRUE(
            shows_pels(out, bitmap, QRect(29, 29, 3, 3), {w - 3 * scale, h - 3 * scale}, scale));
        EXPECT_TRUE(shows_pels(out, bitmap, QRect(29, 0, 3, 3), {w - 3 * scale, 0}, scale));
        for (int x = 3 * scale; x < w - 3 * scale; ++x) {
            ASSERT_EQ(out.pixel(x, 0), BLACK);
            ASSERT_EQ(out.pixel(x, scale), WHITE);
            ASSERT_EQ(out.pixel(x, h - 1 - scale), GREY);
        }
        EXPECT_EQ(out.pixel(3 * scale, h / 2), SILVER); // the face around the symbol
    }
}

TEST(PictureButtons, PressedSinksTheFaceAndMovesTheSymbolOnePel) {
    const QImage bitmap = load(PictureKind::Bitmap, 1);
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const QSize size(38 * scale, 33 * scale);
        const QImage up = pm::paint_picture_button(bitmap, true, size, scale, {});
        const QImage down = pm::paint_picture_button(bitmap, true, size, scale, {true, false});
        const QPoint origin((size.width() - SYMBOL * scale) / 2,
                            (size.height() - SYMBOL * scale) / 2);
        EXPECT_TRUE(shows_pels(up, bitmap, QRect(3, 3, SYMBOL, SYMBOL), origin, scale));
        // Pressed, the last row and column of the symbol are pushed under the bevel.
        EXPECT_TRUE(shows_pels(down, bitmap, QRect(3, 3, SYMBOL - 1, SYMBOL - 1),
                               origin + QPoint(scale, scale), scale));
        const int mid = size.width() / 2;
        EXPECT_EQ(up.pixel(mid, scale), WHITE);
        EXPECT_EQ(down.pixel(mid, 0), BLACK);
        EXPECT_EQ(down.pixel(mid, scale), GREY); // shadow inside the top edge
        EXPECT_EQ(down.pixel(mid, 2 * scale), SILVER);
        EXPECT_EQ(down.pixel(mid, size.height() - 1 - scale), SILVER); // no shadow below
    }
}

TEST(PictureButtons, FocusDotsRingTheFaceInsideTheBevelWithoutTouchingTheSymbol) {
    const QImage bitmap = load(PictureKind::Bitmap, 3);
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const QSize size(38 * scale, 33 * scale);
        const QImage plain = pm::paint_picture_button(bitmap, true, size, scale, {});
        const QImage focused = pm::paint_picture_button(bitmap, true, size, scale, {false, true});
        int changed = 0;
        const QRect ring(3 * scale, 3 * scale, size.width() - 6 * scale, size.height() - 6 * scale);
        const QRect inside = ring.adjusted(scale, scale, -scale, -scale);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                if (plain.pixel(x, y) == focused.pixel(x, y)) {
                    continue;
                }
                ++changed;
                EXPECT_TRUE(ring.contains(x, y) && !inside.contains(x, y)) << x << "," << y;
                EXPECT_EQ(plain.pixel(x, y), SILVER) << x << "," << y;
                EXPECT_EQ(focused.pixel(x, y), BLACK);
            }
        }
        // Dotted: every other pel of the ring, each dot a scale-by-scale block.
        const int ringPels = 2 * (ring.width() + ring.height()) / scale - 4;
        EXPECT_EQ(changed % (scale * scale), 0);
        EXPECT_NEAR(changed / (scale * scale), ringPels / 2, 2);
    }
}

TEST(PictureButtons, IconIsCentredOnTheCommonFaceShowingItThroughItsClearPels) {
    const QImage icon = load(PictureKind::Icon, 2);
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const QSize size(44 * scale, 36 * scale);
        const QImage out = pm::paint_picture_button(icon, false, size, scale, {});
        const QPoint origin((size.width() - 32 * scale) / 2, (size.height() - 32 * scale) / 2);
        EXPECT_TRUE(shows_pels(out, icon, QRect(0, 0, 32, 32), origin, scale));
        EXPECT_EQ(out.pixel(origin + QPoint(0, 16 * scale)), SILVER); // clear left column
        EXPECT_EQ(out.pixel(0, 0), BLACK);
        EXPECT_EQ(out.pixel(scale, size.height() / 2), WHITE);
        EXPECT_EQ(out.pixel(size.width() - 1 - scale, size.height() / 2), GREY);
    }
}

TEST(PictureButtons, BackdropGoesOnlyWhereItReachesTheEdge) {
    const QImage bitmap = load(PictureKind::Bitmap, 16);
    const QImage icon = load(PictureKind::Icon, 1);
    const QImage cut = pm::without_backdrop(bitmap);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Pale grey inside the disc (the hole, the dither) stays.
            EXPECT_EQ(transparent(cut, x, y), transparent(icon, x, y)) << x << "," << y;
        }
    }
}

// The desktop's icons: sizes that are whole multiples of icon 1 repeat its pels, 48 pels is
// the disc drawn at 48, not icon 1 with every other pel doubled.
TEST(DesktopIcons, EachSizeIsIcon1ByWholePelsOrDrawnAtItsSize) {
    const QImage icon = load(PictureKind::Icon, 1);
    const auto installed = [](int size) {
        return QImage(QStringLiteral(SPINDLE_DESKTOP_ICONS "/%1x%1/apps/" SPINDLE_APP_ID ".png")
                          .arg(size))
            .convertToFormat(QImage::Format_ARGB32);
    };
    for (const int size : {32, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QImage shown = installed(size);
        ASSERT_EQ(shown.size(), QSize(size, size));
        EXPECT_EQ(shown, icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }

    const QImage drawn =
        QImage(QStringLiteral(SPINDLE_ICON_48)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(drawn.size(), QSize(48, 48));
    EXPECT_EQ(installed(48), drawn);
    // Drawn in the disc's colours, clear in the corners and along the bottom row, the rim black
    // at the ends of the middle row, the hole pale grey at the centre.
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            const QRgb pel = drawn.pixel(x, y);
            ASSERT_TRUE(qAlpha(pel) == 0 || std::count(DISC.begin(), DISC.end(), pel) == 1)
                << x << "," << y;
        }
    }
    for (const QPoint clear : {QPoint(0, 0), QPoint(47, 0), QPoint(0, 46), QPoint(24, 47)}) {
        EXPECT_TRUE(transparent(drawn, clear.x(), clear.y())) << clear.x() << "," << clear.y();
    }
    EXPECT_EQ(drawn.pixel(0, 23), BLACK);
    EXPECT_EQ(drawn.pixel(47, 23), BLACK);
    EXPECT_EQ(drawn.pixel(23, 23), PALE_GREY);
    EXPECT_EQ(drawn.pixel(24, 23), PALE_GREY);
    // The silver surface is dithered pel by pel: along a row of it, grey and pale grey take
    // turns (in the upper left, clear of the bands), where an enlarged icon 1 would repeat
    // every other pel.
    int turns = 0;
    for (int x = 4; x < 16; ++x) {
        const QRgb here = drawn.pixel(x, 14);
        const QRgb next = drawn.pixel(x + 1, 14);
        ASSERT_TRUE(here == GREY || here == PALE_GREY) << x;
        turns += here != next ? 1 : 0;
    }
    EXPECT_EQ(turns, 12);
}

// The controls in the dialogs.

MRESULT PlainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void with_dialog(ULONG id, PFNWP proc, const std::function<void(HWND)>& inspect) {
    DialogHook previous = set_dialog_hook([&](HWND dlg, ULONG) {
        inspect(dlg);
        WinDismissDlg(dlg, 0);
    });
    ASSERT_NE(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, proc, 0, id, nullptr), DID_ERROR);
    set_dialog_hook(previous);
}

QWidget* control(HWND dlg, ULONG id) {
    return pm::widget_of(WinWindowFromID(dlg, id));
}

// The device pixels of `window` that `widget` covers: its edges rounded to whole pixels, as
// the window's neighbouring controls are, so that at a fractional scale factor (1.25, 1.5)
// no control overlaps the next or leaves a gap.
QRect footprint_in(const QWidget* window, const QWidget* widget) {
    const qreal ratio = window->devicePixelRatioF();
    const QPointF from = QPointF(widget->mapTo(window, QPoint(0, 0))) * ratio;
    const QPointF to = from + QPointF(widget->width(), widget->height()) * ratio;
    return QRect(QPoint(qRound(from.x()), qRound(from.y())),
                 QPoint(qRound(to.x()) - 1, qRound(to.y()) - 1));
}

QImage grab_of(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// A dark desktop theme's colours.
QPalette dark_palette() {
    QPalette dark(QColor(49, 54, 59), QColor(42, 46, 50)); // button, window
    const QColor light(239, 240, 241);
    for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        dark.setColor(role, light);
    }
    dark.setColor(QPalette::Base, QColor(35, 38, 41));
    return dark;
}

// The application's palette for as long as it lives.
class ScopedPalette {
  public:
    explicit ScopedPalette(const QPalette& palette) : previous_(QApplication::palette()) {
        QApplication::setPalette(palette);
    }
    ~ScopedPalette() { QApplication::setPalette(previous_); }
    ScopedPalette(const ScopedPalette&) = delete;
    ScopedPalette& operator=(const ScopedPalette&) = delete;

  private:
    QPalette previous_;
};

// Run at scale factors 1, 1.25 and 1.5 (QT_SCALE_FACTOR): the button fills exactly the pixels
// it covers in its window, its face's border on all four edges and its symbol whole. The
// pictures keep their own light face whatever the palette: a glyph drawn for silver must
// never end up on a dark face.
TEST(PictureControls, EveryPictureButtonShowsItsPicture) {
    const std::vector<std::pair<std::string, QPalette>> palettes{
        {"the style's palette", QApplication::style()->standardPalette()},
        {"a dark palette", dark_palette()}};
    for (const auto& [paletteName, palette] : palettes) {
        const ScopedPalette scoped(palette);
        for (const DialogTemplate& t : all_dialog_templates()) {
            with_dialog(t.id, PlainDlgProc, [&](HWND dlg) {
                SCOPED_TRACE(paletteName);
                QWidget* window = pm::widget_of(dlg);
                const QImage windowShown = grab_of(window);
                for (const ControlTemplate& c : t.controls) {
                    if (c.cls != ControlClass::Button ||
                        !(c.style & (style::BS_BITMAP | style::BS_ICON))) {
                        continue;
                    }
                    SCOPED_TRACE("dialog " + std::to_string(t.id) + " button " +
                                 std::to_string(c.id));
                    auto* button = dynamic_cast<pm::PictureButton*>(control(dlg, c.id));
                    ASSERT_NE(button, nullptr);
                    const bool icon = c.style & style::BS_ICON;
                    const int number = std::stoi(std::string(c.text.substr(1)));
                    const QImage expected =
                        load(icon ? PictureKind::Icon : PictureKind::Bitmap, number);
                    EXPECT_EQ(button->picture().convertToFormat(QImage::Format_ARGB32), expected);
                    // What the button paints, on its own and in its window, is the drawing tested
                    // above at the size it covers.
                    const auto drawn = [&](QSize size) {
                        return pm::paint_picture_button(expected, !icon, size,
                                                        pm::picture_scale(size),
                                                        {false, button->hasFocus()});
                    };
                    const QImage alone = grab_of(button);
                    EXPECT_EQ(alone, drawn(alone.size()));
                    const QRect place = footprint_in(window, button);
                    EXPECT_EQ(windowShown.copy(place), drawn(place.size()))
                        << "at " << place.x() << "," << place.y() << " " << place.width() << "x"
                        << place.height();
                }
            });
        }
    }
}

TEST(PictureControls, AboutBoxShowsTheDiscWholeOnTheDialogBackground) {
    with_dialog(5, PlainDlgProc, [](HWND dlg) {
        auto* picture = dynamic_cast<pm::PictureStatic*>(control(dlg, 16));
        ASSERT_NE(picture, nullptr);
        EXPECT_GE(picture->width(), 32);
        EXPECT_GE(picture->height(), 32);
        const QImage icon = load(PictureKind::Icon, 1);
        QWidget* window = pm::widget_of(dlg);
        const QImage shown = grab_of(window);
        // Centred in the pixels the control covers, each pel a whole block of pixels.
        const QRect place = footprint_in(window, picture);
        const int scale = pm::picture_scale(place.size());
        const QPoint origin = place.topLeft() + QPoint((place.width() - 32 * scale) / 2,
                                                       (place.height() - 32 * scale) / 2);
        const QRgb background = window->palette().color(QPalette::Window).rgb();
        for (int y = 0; y < 32 * scale; ++y) {
            for (int x = 0; x < 32 * scale; ++x) {
                const QRgb pel = icon.pixel(x / scale, y / scale);
                const QRgb expected = qAlpha(pel) == 0 ? background : pel;
                ASSERT_EQ(shown.pixel(origin + QPoint(x, y)), expected) << x << "," << y;
            }
        }
    });
}

TEST(PictureControls, MainWindowCarriesIcon1) {
    // The window looks at the drive: an empty simulated one, never the machine's own.
    const ScopedEnvironment drive("SPINDLE_CDAUDIO", "sim:");
    mci_reset();
    reset_player_state();
    with_dialog(MAIN_WINDOW_TEMPLATE, MainDlgProc, [](HWND dlg) {
        // The icon is given once the window has been painted.
        QWidget* window = pm::widget_of(dlg);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->windowIcon().isNull(); }, 60'000));
        const QIcon icon = window->windowIcon();
        const QImage picture = load(PictureKind::Icon, 1);
        EXPECT_EQ(icon.pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(QImage::Format_ARGB32),
                  picture);
        // Every size a desktop asks for is there as drawn, not made by the desktop: each
        // pixel one of the pels it covers, so no colour is blurred into another.
        const QList<QSize> sizes = icon.availableSizes();
        const auto pel_under = [&](int x, int y, int size, QRgb shown) {
            for (int py = y * 32 / size; py <= std::min(31, (y + 1) * 32 / size); ++py) {
                for (int px = x * 32 / size; px <= std::min(31, (x + 1) * 32 / size); ++px) {
                    if (picture.pixel(px, py) == shown) {
                        return true;
                    }
                }
            }
            return false;
        };
        for (const int size : {16, 22, 24, 32, 48, 64, 96, 128, 256}) {
            SCOPED_TRACE(size);
            ASSERT_TRUE(sizes.contains(QSize(size, size)));
            const QImage shown = icon.pixmap(QSize(size, size), 1.0)
                                     .toImage()
                                     .convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(shown.size(), QSize(size, size));
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    ASSERT_TRUE(pel_under(x, y, size, shown.pixel(x, y))) << x << "," << y;
                }
            }
        }
    });
    reset_player_state();
    mci_reset();
}

} // namespace
