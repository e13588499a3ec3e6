// Prints how long the tree takes to fill and to repaint its view with a
// conference whose name is 200,000 characters long, at the left, the middle
// and the far end of its scroll range, beside the same tree with short names.
// Asserts nothing.
#include "../support/TreeWindow.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <cstdio>

namespace {

constexpr int kRepaints = 20;

void Measure(const char* label, int nameLength)
{
    std::vector<ConferencePtr> conferences;
    for (int t = 1; t <= 3; ++t) conferences.push_back(bench::MakeConference(QStringLiteral("127.0.0.%1").arg(t), 3, t));
    conferences[1]->m_strName = QString(nameLength, QChar(0x4E2D));
    const auto fillStart = bench::Clock::now();
    bench::TreeWindow window(conferences, false);
    QCoreApplication::processEvents();
    const double fill = bench::SecondsSince(fillStart);
    CTreeCtrlE& tree = window.m_tree;
    std::printf("%s: fill and first paint %.1f ms, column %d px\n", label, fill * 1000, tree.header()->sectionSize(0));
    QScrollBar* bar = tree.horizontalScrollBar();
    const struct { const char* where; int value; } places[] = {
        {"left", 0}, {"middle", bar->maximum() / 2}, {"far end", bar->maximum()}};
    for (const auto& place : places) {
        bar->setValue(place.value);
        const auto start = bench::Clock::now();
        for (int i = 0; i < kRepaints; ++i) tree.viewport()->repaint();
        std::printf("  repaint at the %s: %.2f ms\n", place.where, bench::SecondsSince(start) * 1000 / kRepaints);
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    Measure("names of 20 characters", 20);
    Measure("a name of 200,000 characters", 200000);
    return 0;
}
