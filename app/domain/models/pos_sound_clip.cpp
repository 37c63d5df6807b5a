/*
 * Provides the fixed table of till sounds and the lookup by id. The table is built once, on the
 * first call of all(), and byId searches that same list, so the references both hand out stay
 * valid until the process shuts down its statics.
 */
#include "app/domain/models/pos_sound_clip.h"

namespace korvanta {

namespace {

QList<PosSoundClip> buildTable() {
    // Row order is picker order, and "fx1" must stay first because byId falls back to the front
    // entry. Each id also names its sound file, so renaming one changes the asset path as well as
    // the key held in settings.
    static const struct {
        const char* id;
        const char* label;
    } kClips[] = {
        {"fx1", "เสียง1"},
        {"fx2", "เสียง2"},
        {"fx3", "เสียง3"},
        {"fx4", "เสียง4"},
        {"fx5", "เสียง5"},
        {"fx6", "เสียง6"},
        {"fx7", "เสียง7"},
        {"fx8", "เสียง8"},
        {"fx9", "เสียง9"},
        {"success1", "สำเร็จ1"},
        {"success2", "สำเร็จ2"},
        {"success3", "สำเร็จ3"},
        {"save1", "บันทึก"},
        {"save2", "บันทึก2"},
        {"save3", "บันทึก3"},
        {"save4", "บันทึก4"},
        {"register1", "เครื่องคิดเงิน1"},
        {"register2", "เครื่องคิดเงิน2"},
        {"register3", "เครื่องคิดเงิน3"},
        {"register4", "เครื่องคิดเงิน4"},
        {"register5", "เครื่องคิดเงิน5"},
        {"delete1", "ลบ1"},
        {"delete2", "ลบ2"},
        {"delete3", "ลบ3"},
        {"delete4", "ลบ4"},
        {"delete5", "ลบ5"},
        {"delete6", "ลบ6"},
        {"clear1", "ล้าง1"},
        {"clear2", "ล้าง2"},
        {"clear3", "ล้าง3"},
        {"miss", "พลาด"},
        {"miss2", "พลาด2"},
        {"miss3", "พลาด3"},
        {"buzzer", "บัซเซอร์"},
        {"warn", "เตือน"},
        {"click", "คลิก"},
        {"ting", "ติ๊ง"},
        {"drawer", "ลิ้นชัก"},
        {"void1", "ยกเลิก"},
        {"recall", "เรียกบิล"},
        {"member", "สมาชิก"},
    };
    QList<PosSoundClip> out;
    out.reserve(int(std::size(kClips)));
    for (const auto& c : kClips) {
        const QString id = QString::fromLatin1(c.id);
        // The path is derived from the id: "ting" gives "assets/sounds/ting.wav".
        out.append({id, QString::fromUtf8(c.label),
                    QStringLiteral("assets/sounds/") + id + QStringLiteral(".wav")});
    }
    return out;
}

}  // namespace

const QList<PosSoundClip>& PosSoundClip::all() {
    // Immutable and the same for every engine, so one table per process is fine.
    static const QList<PosSoundClip> table = buildTable();
    return table;
}

const PosSoundClip& PosSoundClip::byId(const QString& id) {
    const auto& table = all();
    for (const auto& clip : table)
        if (clip.id == id) return clip;
    // The table is never empty, so front() always has an entry to return.
    return table.front();
}

}  // namespace korvanta
