/*
 * Supplies Thai for the texts Qt's file dialogs look up, from a built-in table and, where present,
 * from Qt's own catalog. Qt asks its translators from the newest installed to the oldest and takes
 * the first answer that is not a null string. The table is therefore installed first and the
 * catalog after it, so the table fills in only what the catalog leaves out.
 */
#include "app/core/ui/qt_thai_texts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/log/log.h"

namespace korvanta {

namespace {

// One lookup row. The source must match Qt's text exactly, with its "&" and line breaks, and a
// "%1" must stay in the Thai because Qt fills it in afterwards.
struct ThaiText {
    const char* context;
    const char* source;
    const char* thai;
};

// What Qt's file dialog, its file list and its buttons ask for.
constexpr ThaiText kFileDialogThai[] = {
    {"QFileDialog", "Look in:", "ค้นหาใน:"},
    {"QFileDialog", "File &name:", "ชื่อไฟล์:"},
    {"QFileDialog", "Files of type:", "ชนิดไฟล์:"},
    {"QFileDialog", "&Open", "เปิด"},
    {"QFileDialog", "&Save", "บันทึก"},
    {"QFileDialog", "&Delete", "ลบ"},
    {"QFileDialog", "&Rename", "เปลี่ยนชื่อ"},
    {"QFileDialog", "&New Folder", "โฟลเดอร์ใหม่"},
    {"QFileDialog", "New Folder", "โฟลเดอร์ใหม่"},
    {"QFileDialog", "Create New Folder", "สร้างโฟลเดอร์ใหม่"},
    {"QFileDialog", "Create a New Folder", "สร้างโฟลเดอร์ใหม่"},
    {"QFileDialog", "Show &hidden files", "แสดงไฟล์ที่ซ่อน"},
    {"QFileDialog", "All Files (*)", "ทุกไฟล์ (*)"},
    {"QFileDialog", "Back", "ย้อนกลับ"},
    {"QFileDialog", "Go back", "ย้อนกลับ"},
    {"QFileDialog", "Forward", "ถัดไป"},
    {"QFileDialog", "Go forward", "ไปข้างหน้า"},
    {"QFileDialog", "Parent Directory", "โฟลเดอร์แม่"},
    {"QFileDialog", "Go to the parent directory", "ไปโฟลเดอร์แม่"},
    {"QFileDialog", "List View", "มุมมองรายการ"},
    {"QFileDialog", "Change to list view mode", "แสดงเป็นรายการ"},
    {"QFileDialog", "Detail View", "มุมมองรายละเอียด"},
    {"QFileDialog", "Change to detail view mode", "แสดงพร้อมรายละเอียด"},
    {"QFileDialog", "List of places and bookmarks", "ตำแหน่งและที่คั่นไว้"},
    {"QFileDialog", "Sidebar", "แถบด้านข้าง"},
    {"QFileDialog", "Files", "ไฟล์"},
    {"QFileDialog", "%1 already exists.\nDo you want to replace it?",
     "มีไฟล์ %1 อยู่แล้ว\nต้องการบันทึกทับหรือไม่"},
    {"QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given.",
     "%1\nไม่พบไฟล์\nกรุณาตรวจชื่อไฟล์"},
    {"QFileDialog", "Are you sure you want to delete '%1'?", "ต้องการลบ '%1' หรือไม่"},
    {"QFileSystemModel", "Name", "ชื่อ"},
    {"QFileSystemModel", "Size", "ขนาด"},
    {"QFileSystemModel", "Type", "ชนิด"},
    {"QFileSystemModel", "Date Modified", "แก้ไขล่าสุด"},
    {"QFileSystemModel", "Computer", "คอมพิวเตอร์"},
    {"QFileSystemModel", "My Computer", "คอมพิวเตอร์"},
    {"QAbstractFileIconProvider", "Folder", "โฟลเดอร์"},
    {"QAbstractFileIconProvider", "Drive", "ไดรฟ์"},
    {"QPlatformTheme", "OK", "ตกลง"},
    {"QPlatformTheme", "Cancel", "ยกเลิก"},
    {"QPlatformTheme", "Open", "เปิด"},
    {"QPlatformTheme", "Save", "บันทึก"},
    {"QPlatformTheme", "Yes", "ใช่"},
    {"QPlatformTheme", "No", "ไม่"},
};

class FileDialogThaiTranslator : public QTranslator {
public:
    // Builds the hash once, so each lookup is a single search and not a walk through the table.
    FileDialogThaiTranslator() {
        for (const ThaiText& t : kFileDialogThai)
            table_.insert(key(t.context, t.source), QString::fromUtf8(t.thai));
    }
    // No catalog file is loaded here, so the base class would report the translator as empty, and
    // Qt sends no language change event when an empty one is installed.
    bool isEmpty() const override { return false; }
    // The dialogs ask without a disambiguation, or with the platform's one
    // ("All other platforms"): the text alone decides.
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (!context || !source) return {};
        // A missing key gives a null string, which lets Qt go on to the next translator or to its
        // own English text.
        return table_.value(key(context, source));
    }

private:
    // The separator keeps the two parts apart: without it, "AB" with "C" and "A" with "BC" would
    // share one key.
    static QString key(const char* context, const char* source) {
        return QString::fromUtf8(context) + QChar(u'\x1f') + QString::fromUtf8(source);
    }
    QHash<QString, QString> table_;
};

}  // namespace

// The translator comes without a parent, so the caller must own it or give it one.
QTranslator* makeQtFileDialogThaiTranslator() { return new FileDialogThaiTranslator; }

bool installQtThaiTexts(QCoreApplication& app) {
    // Installed whatever happens to Qt's catalog below, so a false result still leaves the dialogs
    // with these Thai texts. The application as parent keeps it alive while it is in use.
    QTranslator* own = makeQtFileDialogThaiTranslator();
    own->setParent(&app);
    QCoreApplication::installTranslator(own);
    // The locale load tries names from narrow to wide, such as qtbase_th_TH and then qtbase_th.
    // The file name check accepts "qtbase_th.qm" but turns down "qtbase_en.qm".
    auto* qt = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Installed last, so asked first; a catalog of another language the
    // load may fall back to is not taken.
    if (qt->load(QLocale(QLocale::Thai, QLocale::Thailand), QStringLiteral("qtbase"),
                 QStringLiteral("_"), folder) &&
        QFileInfo(qt->filePath()).fileName().startsWith(QLatin1String("qtbase_th"))) {
        QCoreApplication::installTranslator(qt);
        return true;
    }
    // It was never installed, so it can be deleted at once.
    delete qt;
    platform::debugLog(QStringLiteral("qt thai translation not installed; own file dialog texts"));
    return false;
}

}  // namespace korvanta
