/*
 * Loads the bundled font files and makes the theme's family names resolve to them.
 * registerBundledFonts tries the search folders in order for each file and stops at the first one
 * that loads. What has been loaded, and the icon font's real family, live in function statics
 * shared by the whole process. materialIconsFamily only reads that state, so registration has to
 * run first, with the application object already created, for the real family to be known.
 */
#include "app/core/ui/fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QSet>

#include "platform/log/log.h"

namespace korvanta {
namespace {

struct FontFile {
    const char* name;
    const char* alias;  // the theme's family name for it
};

constexpr FontFile kFontFiles[] = {
    {"NotoSansThai-Regular.ttf", "NotoSansThai"},   {"NotoSansThai-Bold.ttf", "NotoSansThai"},
    {"NotoSans-Regular.ttf", "NotoSans"},           {"NotoSans-Bold.ttf", "NotoSans"},
    {"MaterialIcons-Regular.ttf", "MaterialIcons"}, {"MaterialIcons-Regular.otf", "MaterialIcons"},
};

QStringList searchDirs() {
    QStringList dirs;
    const QString env = qEnvironmentVariable("KORVANTA_FONT_DIR");
    if (!env.isEmpty()) dirs << env;
    // applicationDirPath needs an application object; without one this folder is left out.
    if (QCoreApplication::instance())
        dirs << QDir(QCoreApplication::applicationDirPath())
                    .filePath(QStringLiteral("../assets/fonts"));
    dirs << QStringLiteral(":/assets/fonts") << QStringLiteral("/usr/share/fonts/truetype/noto")
         << QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont")
         << QStringLiteral("/usr/share/fonts/opentype/material-design-icons-iconfont");
    return dirs;
}

// Font database state is process-wide, like the font database itself.
QSet<QString>& loadedNames() {
    static QSet<QString> names;
    return names;
}

QString& iconFamily() {
    static QString family;
    return family;
}

}  // namespace

QStringList registerBundledFonts() {
    QStringList loaded;
    const QStringList dirs = searchDirs();
    for (const FontFile& f : kFontFiles) {
        const QString name = QString::fromLatin1(f.name);
        const QString alias = QString::fromLatin1(f.alias);
        // One icon font is enough: the .ttf first, then the .otf.
        if (alias == QLatin1String("MaterialIcons") && !iconFamily().isEmpty()) continue;
        if (loadedNames().contains(name)) continue;
        for (const QString& dir : dirs) {
            const QString path = QDir(dir).filePath(name);
            if (!QFileInfo::exists(path)) continue;
            const int id = QFontDatabase::addApplicationFont(path);
            // A file that exists but can't be loaded does not end the search; the next folder is
            // tried.
            if (id < 0) continue;
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            // Qt may register a file under another name than the theme uses, for example "Material
            // Icons" for the alias MaterialIcons. The substitution lets a QFont asking for the
            // alias find it; equal names need none.
            if (!families.isEmpty() && families.first() != alias)
                QFont::insertSubstitution(alias, families.first());
            if (alias == QLatin1String("MaterialIcons") && !families.isEmpty())
                iconFamily() = families.first();
            // Recorded only after a successful load, so a file missing now is looked for again on
            // the next call. The returned list holds just this call's loads and is empty once
            // nothing new is found.
            loadedNames().insert(name);
            loaded << path;
            break;
        }
    }
    if (!loadedNames().contains(QStringLiteral("NotoSansThai-Regular.ttf")))
        platform::debugLog(QStringLiteral("fonts: Noto Sans Thai not found"));
    return loaded;
}

QString materialIconsFamily() {
    return iconFamily().isEmpty() ? QStringLiteral("MaterialIcons") : iconFamily();
}

}  // namespace korvanta
