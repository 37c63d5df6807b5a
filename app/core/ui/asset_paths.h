#pragma once
// Where the application's assets ("assets/brand/...", "assets/icons/...")
// are found at run time.

#include <QString>

namespace korvanta {

// The first existing file for an asset path: the Qt resource ":/<path>",
// then <app dir>/../<path>, <app dir>/<path> and the source tree's copy.
// Empty when none exists.
QString resolveAssetPath(const QString& assetPath);

}  // namespace korvanta
