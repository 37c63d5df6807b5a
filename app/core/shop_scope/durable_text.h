#pragma once
// A whole JSON text kept under one preference key. Writes pass the deletion
// fence; peek re-loads first, so it sees what the other engine wrote.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

QCoro::Task<std::optional<QString>> readDurableText(platform::EngineContext& ctx, QString key);
QCoro::Task<std::optional<QString>> peekDurableText(platform::EngineContext& ctx, QString key);
// Fails with "บันทึกข้อมูลในเครื่องไม่สำเร็จ" when nothing was written.
QCoro::Task<void> writeDurableText(platform::EngineContext& ctx, QString key, QString value);
// Fails with "ลบข้อมูลในเครื่องไม่สำเร็จ" when nothing was removed.
QCoro::Task<void> removeDurableText(platform::EngineContext& ctx, QString key);

// A stored text a store cannot read, copied byte for byte to
// key + "_damaged_" + the time in ms before the store writes over it, so
// nothing the device held is lost. Logged once by label and error type;
// answers the side key, or none when the copy was refused (the caller
// must then not write over the original).
QCoro::Task<std::optional<QString>> keepDamagedText(platform::EngineContext& ctx, QString key,
                                                    QString text, QString label);

}  // namespace korvanta
