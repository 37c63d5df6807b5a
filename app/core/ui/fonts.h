#pragma once
// The fonts every screen uses: Noto Sans Thai, Noto Sans (regular and bold)
// and the MaterialIcons icon font.

#include <QString>
#include <QStringList>

namespace korvanta {

// Registers the bundled fonts with the application's font database and maps
// the theme's family names ("NotoSansThai", "NotoSans", "MaterialIcons") to
// the registered families. Looks in, in order: $KORVANTA_FONT_DIR,
// <app dir>/../assets/fonts, the Qt resources under :/assets/fonts, and the
// system folders of the Debian font packages. Answers the files it loaded;
// safe to call more than once (a loaded file is not loaded again). Missing
// files are skipped: the theme's fallback families take over.
QStringList registerBundledFonts();

// The family the icon font registered under ("Material Icons"), or
// "MaterialIcons" when it was not found.
QString materialIconsFamily();

}  // namespace korvanta
