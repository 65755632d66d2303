// The yardstick of start-up: the barest Qt Widgets program that shows a dialog, built as the
// player is. bench/startup.sh starts it beside the player and compares when each window maps.
#include <QApplication>
#include <QDialog>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Bare dialog"));
    return dialog.exec();
}
