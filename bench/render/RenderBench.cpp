// Prints how many pictures a second the renderer makes: fitted name and
// occupation pictures (256 x 64) and message pictures (320 x 32), on one
// thread and on two threads at once (a person download beside a message).
//   bench_render [seconds per figure, default 2]
#include "TextRenderer.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStringList>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace tavo;

namespace {

const QStringList kNames = {
    QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王小明"), QStringLiteral("欧阳建国"),
    QStringLiteral("John Smith"), QStringLiteral("Li Wei"), QStringLiteral("司马相如"), QStringLiteral("Anna"),
};
const QStringList kOccupations = {
    QStringLiteral("总经理"), QStringLiteral("董事长助理"), QStringLiteral("Chief Engineer"),
    QStringLiteral("市场部副经理"), QStringLiteral("Delegate"), QStringLiteral("财务总监"),
};
const QStringList kMessages = {
    QStringLiteral("请各位代表于九点前到三楼会议室，会议准时开始。"),
    QStringLiteral("The session resumes at 14:00 in the main hall. Please be seated."),
    QStringLiteral("茶歇十分钟\n请勿离开会场"),
};

struct Kind {
    const char* label;
    const QStringList* texts;
    int width, height, mode;
};

// Renders for about `seconds` and returns pictures per second.
double Rate(const Kind& kind, double seconds)
{
    std::vector<unsigned char> picture(kind.width / 8 * kind.height);
    QElapsedTimer clock;
    clock.start();
    long long n = 0;
    while (clock.nsecsElapsed() < seconds * 1e9) {
        for (const QString& text : *kind.texts) {
            RenderTextBitmap(text, picture.data(), kind.width, kind.height, kind.mode);
            ++n;
        }
    }
    return n / (clock.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;

    const Kind kinds[] = {
        {"fitted name 256x64", &kNames, 256, 64, RENDER_NAME},
        {"fitted occupation 256x64", &kOccupations, 256, 64, RENDER_OCCUPATION},
        {"message 320x32", &kMessages, 320, 32, RENDER_MESSAGE},
    };
    std::printf("face: %s\n", qPrintable(PictureFontFamily()));
    // One warm-up round so the font caches are filled before timing.
    for (const Kind& k : kinds) Rate(k, 0.1);
    for (const Kind& k : kinds) std::printf("%-28s %10.0f pictures/s (one thread)\n", k.label, Rate(k, seconds));

    double rates[2] = {0, 0};
    std::thread names([&] { rates[0] = Rate(kinds[0], seconds); });
    std::thread messages([&] { rates[1] = Rate(kinds[2], seconds); });
    names.join();
    messages.join();
    std::printf("%-28s %10.0f pictures/s (beside messages)\n", kinds[0].label, rates[0]);
    std::printf("%-28s %10.0f pictures/s (beside names)\n", kinds[2].label, rates[1]);
    return 0;
}
