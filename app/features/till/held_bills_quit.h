#pragma once
// The question before the program quits while bills are held: held bills
// live in memory only, so quitting drops them.

#include <QCoro/QCoroFwd>
#include <QString>

class QWidget;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// The bills held on this device, every shop's.
int heldBillsOnDevice(platform::EngineContext& ctx);
// "มีบิลพักไว้ 2 บิล …"
QString heldBillsQuitText(int held);
// True when the program may quit: nothing is held, or the user chose to
// quit anyway. context: a widget of the engine's window.
QCoro::Task<bool> confirmQuitWithHeldBills(QWidget* context);

}  // namespace korvanta
