// The yardstick of the start-up benchmark: the smallest Qt Widgets program
// that shows a window, one empty dialog. Whatever quorvell needs beyond
// this to show its window is its own start-up.
//
// With --text the dialog holds one line of text, which brings up what any
// window with text pays on its first start and an empty one never does:
// the font configuration, the first font and the style's first text widget.
// It splits quorvell's extra time into that share and the window's own.

#include <QApplication>
#include <QDialog>
#include <QLabel>

#include <cstring>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QDialog dialog;
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0)
        new QLabel(QStringLiteral("One line of text"), &dialog);
    dialog.show();
    return application.exec();
}
