// Opening the on-screen keyboard (first and later) and the filter per keystroke.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include "apps/pos/shared/presentation/pos_virtual_keyboard.h"

namespace {

// Each iteration opens a dialog over the same parent window, lets pending events run and rejects
// it, so the measured time includes teardown.
void BM_OpenKeyboard(benchmark::State& state) {
  QWidget window;
  window.resize(1280, 720);
  window.show();
  for (auto _ : state) {
    auto* d = pos::showPosVirtualKeyboard(&window, "abc", "Note", 200, 1,
                                          pos::PosVirtualKeyboardType::text);
    QApplication::processEvents();
    d->reject();
    // processEvents leaves deleteLater requests pending, so they are flushed by hand; otherwise
    // they would pile up across iterations.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
// Registered first with one iteration, so in a full run it takes the process's first opening
// unaveraged.
BENCHMARK(BM_OpenKeyboard)->Iterations(1)->Name("open_keyboard_first");
BENCHMARK(BM_OpenKeyboard)->Name("open_keyboard_later");

void BM_SanitizeKeystroke(benchmark::State& state) {
  QString text;
  // Every seventh character is an emoji: 143 surrogate pairs plus 857 letters make 1143 QChars.
  for (int i = 0; i < 1000; ++i) text += (i % 7 == 0) ? QString::fromUtf8("\xF0\x9F\x98\x80") : "a";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        pos::sanitizePosVirtualInput(text + "x", pos::PosVirtualKeyboardType::text, 1001));
  }
}
BENCHMARK(BM_SanitizeKeystroke);

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform plugin on construction; a value already
  // set is kept.
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
