/*
 * Turns the sync phase, the number of waiting bills and the demo flag into what the sync button
 * shows. It is a pure function of its arguments, so the same state gives the same view. Label,
 * detail and icon are chosen by separate chains with their own order of precedence.
 */
#include "app/features/till/status/till_sync_cells.h"

#include <QLocale>

namespace korvanta {

SyncHeaderView syncHeaderView(bool demo, int pendingAllShops, const TillSyncUi& ui) {
    SyncHeaderView v;
    const int pending = demo ? 0 : pendingAllShops;
    const bool syncing = !demo && ui.phase == TillSyncPhase::syncing;
    const bool error = !demo && ui.phase == TillSyncPhase::error;
    // The first match wins. With phase error and 3 waiting bills the label and detail speak of the
    // waiting bills, while the icon chain below still picks the problem glyph.
    if (demo) {
        v.label = QStringLiteral("ในเครื่อง");
        v.tone = StatusTone::ok;
    } else if (syncing) {
        v.label = QStringLiteral("กำลังซิงค์");
        v.tone = StatusTone::busy;
    } else if (pending >= 1) {
        v.label = QStringLiteral("รอซิงค์");
        v.tone = StatusTone::attention;
    } else if (error) {
        v.label = QStringLiteral("ซิงค์ไม่ครบ");
        v.tone = StatusTone::attention;
    } else if (!ui.lastSyncAt) {
        v.label = QStringLiteral("ซิงค์");
        v.tone = StatusTone::off;
    } else {
        v.label = QStringLiteral("ซิงค์แล้ว");
        v.tone = StatusTone::ok;
    }

    if (demo) {
        v.detail = QStringLiteral("โหมดเดโม่ · บันทึกข้อมูลในเครื่องนี้ ไม่ส่งข้อมูลทดลองขึ้นคลาวด์");
    } else if (syncing) {
        v.detail = QStringLiteral("กำลังซิงค์บิล · ข้อมูลร้าน…");
    } else if (pending >= 1) {
        v.detail = QStringLiteral("มี %1 บิลรอส่ง — กดเพื่อซิงค์").arg(pending);
    } else if (!ui.lastSyncAt) {
        v.detail = QStringLiteral("ซิงค์บิล · ข้อมูลร้าน · ชั้นวาง — ใช้ออฟไลน์ได้");
    } else {
        const QString hhmm =
            QLocale(QLocale::Thai, QLocale::Thailand)
                .toString(ui.lastSyncAt->toLocal().toQDateTime().time(), QStringLiteral("HH:mm"));
        v.detail = QStringLiteral("ซิงค์ล่าสุด ") + hhmm + QStringLiteral(" · กดเพื่อซิงค์อีก");
    }

    // syncing and error are already false for the demo shop, so it reaches the save glyph whatever
    // the phase is.
    if (syncing)
        v.icon = SyncIconKind::spinner;
    else if (error)
        v.icon = SyncIconKind::problem;
    else if (demo)
        v.icon = SyncIconKind::save;
    else
        v.icon = SyncIconKind::sync;
    // Tests the raw phase, not the local syncing flag, so the button is also off in the demo shop
    // while a run is marked as syncing.
    v.enabled = ui.phase != TillSyncPhase::syncing;
    return v;
}

}  // namespace korvanta
