/*
 * Registers the document's font files with Qt and builds fonts that look for each character in
 * their families in turn. load() gathers the family names, and font() then only combines them with
 * a style.
 */
#include "app/services/print/pdf/pdf_fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <mutex>

#include "app/services/print/pdf/pdf_layout.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta::pdf {

namespace {

// Registered once per process and file; the bytes are still read on every
// build so that a missing resource is found.
QStringList familiesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        platform::debugLog(QStringLiteral("document font unreadable: ") + path);
        throw platform::StateError(QStringLiteral("อ่านฟอนต์ของเอกสารไม่ได้ กรุณาติดตั้งแอปใหม่"));
    }
    const QByteArray bytes = file.readAll();
    static std::mutex mutex;
    static QHash<QString, int> registered;
    // Guards both the table and the registration, so two builds at once cannot register the same
    // file twice.
    std::lock_guard lock(mutex);
    int id = registered.value(path, -1);
    if (id < 0) {
        id = QFontDatabase::addApplicationFontFromData(bytes);
        // A failed registration is not remembered, so the next build tries again.
        if (id >= 0) registered.insert(path, id);
    }
    const QStringList families =
        id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (families.isEmpty()) {
        platform::debugLog(QStringLiteral("document font not a font: ") + path);
        throw platform::StateError(QStringLiteral("อ่านฟอนต์ของเอกสารไม่ได้ กรุณาติดตั้งแอปใหม่"));
    }
    return families;
}

}  // namespace

Fonts Fonts::load(const FontFiles& files) {
    Fonts f;
    // The order is the fallback order: Thai families first, then the Latin ones for characters
    // they lack. Files that share a family name add it once, and setBold picks the face.
    for (const QString& path : {files.regular, files.bold, files.latinRegular, files.latinBold}) {
        if (path.isEmpty()) continue;
        for (const QString& family : familiesOf(path))
            if (!f.families_.contains(family)) f.families_.append(family);
    }
    return f;
}

QFont Fonts::font(const Style& style) const {
    QFont font;
    font.setFamilies(families_);
    font.setPointSizeF(style.size);
    font.setBold(style.bold);
    // Hinting would fit glyphs to the coarse 72-per-inch grid and distort the spacing in print.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

}  // namespace korvanta::pdf
