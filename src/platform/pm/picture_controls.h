// Controls that show one of the program's pictures: the picture push button and the picture
// static. A picture is 32 by 32 pels; it is only ever enlarged by a whole number of device
// pixels per pel, pel for pel, and drawn on the whole device pixels that its control covers,
// so it stays sharp on any screen and at any scale factor.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPushButton>

namespace pm {

// The pels of every picture, across and down.
inline constexpr int PICTURE_PELS = 32;

// Device pixels per pel: the largest whole number at which `pels` pels fit both ways in
// `room` device pixels, and at least 1.
int picture_scale(QSize room, int pels = PICTURE_PELS);

// How a picture button looks at a moment.
struct ButtonLook {
    bool pressed = false;
    bool focused = false;
};

// The face of a picture button of `size` device pixels. A bitmap brings its own raised
// button face: its border and bevel stretch along the button's edges, its symbol stays
// centred at whole scale. An icon has no face of its own and is centred on the common one.
// Pressed, the face sinks and the symbol moves one pel down and to the right.
QImage paint_picture_button(const QImage& picture, bool ownFace, QSize size, int scale,
                            ButtonLook look);

// A picture with its backdrop taken away: the pels of the corner's colour that reach the
// edge without crossing another colour become transparent.
QImage without_backdrop(const QImage& picture);

// A push button that shows a picture instead of its text. Its face is the picture's own light
// one whatever the palette: the pictures are drawn for it, and their border and bevel frame
// them on a dark window too.
class PictureButton : public QPushButton {
  public:
    // ownFace: the picture is a bitmap drawn on the raised button face.
    PictureButton(const QImage& picture, bool ownFace, QWidget* parent);

    const QImage& picture() const { return picture_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage picture_;
    bool ownFace_;
};

// The picture static: its picture centred, on the dialog's own background.
class PictureStatic : public QLabel {
  public:
    PictureStatic(const QImage& picture, QWidget* parent);

    const QImage& picture() const { return picture_; }
    // Grows the control about its centre so that the whole picture shows at its size.
    void fitPicture();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage picture_;
};

} // namespace pm
