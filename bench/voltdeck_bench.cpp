// voltdeck's deferred output under a long drag, offscreen with the library double:
// 1000 change notifications on one slider, one every millisecond from the message
// loop as a fast drag makes them, must become exactly one output command.
//
//   commands_per_channel  output commands of the dragged channel per drag (goal 1)
//   other_channels        output commands of the channels not touched (goal 0)
//   notification_us       the window's own work per notification (label, timer restart)
//
// Run: QT_QPA_PLATFORM=offscreen <build>/bench/voltdeck_bench
#include "MainUnit.h"
#include "OlvaneDouble.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

constexpr int Notifications = 1000;

size_t OutputsOf(int channel) {
    size_t count = 0;
    for (const auto &call : olvane_double::Calls())
        count += call.fn == "DAC_OutputV" && call.channel == channel;
    return count;
}

void BM_DragOfThousandNotifications(benchmark::State &state) {
    olvane_double::Reset();
    TMainForm *form = vcl::Create<TMainForm>(nullptr);
    form->Show();
    form->ConnectButton->Click();
    QWidget *slider = form->DACTracks[1]->Widget();

    double commands = 0, others = 0, busyNs = 0;
    for (auto _ : state) {
        olvane_double::ClearCalls();
        int made = 0;
        QEventLoop loop;
        QTimer drag;
        drag.setTimerType(Qt::PreciseTimer);
        drag.setInterval(1);
        QElapsedTimer busy;
        QObject::connect(&drag, &QTimer::timeout, [&] {
            busy.start();
            QTest::keyClick(slider, made % 2 ? Qt::Key_Up : Qt::Key_Down);
            busyNs += static_cast<double>(busy.nsecsElapsed());
            if (++made == Notifications)
                drag.stop();
        });
        // The drag, then the pause that lets the one send go out.
        QTimer settle;
        settle.setInterval(10);
        QObject::connect(&settle, &QTimer::timeout, [&] {
            if (made == Notifications && !form->SendTime->Enabled())
                loop.quit();
        });
        drag.start();
        settle.start();
        loop.exec();
        commands += static_cast<double>(OutputsOf(1));
        others += static_cast<double>(OutputsOf(0) + OutputsOf(2) + OutputsOf(3));
    }
    const double drags = static_cast<double>(state.iterations());
    state.counters["commands_per_channel"] = commands / drags;
    state.counters["other_channels"] = others / drags;
    state.counters["notification_us"] = busyNs / 1000.0 / (drags * Notifications);
    form->Free();
}
BENCHMARK(BM_DragOfThousandNotifications)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
