// The yardstick of the start-up benchmark: the smallest Qt Widgets program
// that shows a window, one empty dialog. Whatever quorvell needs beyond
// this to show its window is its own start-up.

#include <QApplication>
#include <QDialog>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.show();
    return application.exec();
}
