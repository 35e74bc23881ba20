// The baseline for the agent's start to its first window: the smallest Qt Widgets program
// that shows one, a label.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("E-Business Agent"));
    label.show();
    return app.exec();
}
