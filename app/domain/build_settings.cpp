/*
 * Defines the values that build_settings.h declares, mostly as pointers to literals that stay
 * valid for the whole run. A const at namespace scope is private to its file unless declared
 * extern first, so the include above is what lets other files link to these. Texts needed as
 * QString come from functions, which build them when called and so do not depend on the order in
 * which files are initialized.
 */
#include "app/domain/build_settings.h"

#include <QtGlobal>

namespace korvanta::settings {
// ---- version ---------------------------------------------------------------
const char* const kAppName = "KORVANTA";
// A macro because the compiler joins only adjacent literals: kMapUserAgent puts the version into
// its text that way, which the pointer kVersion could not do.
#define KORVANTA_VERSION "1.1.3"
const char* const kVersion = KORVANTA_VERSION;
const int kBuildNumber = 811;
// Ends in "v1.1.3 (811)" with the present values.
QString versionLine() {
    return QStringLiteral("KORVANTA v%1 (%2)").arg(QLatin1String(kVersion)).arg(kBuildNumber);
}
#if defined(Q_OS_MACOS)
const char* const kPlatformName = "macOS";
#elif defined(Q_OS_WIN)
const char* const kPlatformName = "Windows";
#else
// Any system other than macOS and Windows is named "Linux" too.
const char* const kPlatformName = "Linux";
#endif
// ---- demo shop -------------------------------------------------------------
const char* const kDemoStoreId = "0990009364";
const char* const kDemoCode = "9364";
QString demoShopName() { return QStringLiteral("ร้านเดโม่ KORVANTA"); }
const char* const kDemoAccountEmail = "demo@korvanta.app";
const char* const kDemoPlaceholderPhone = "0990000000";
const char* const kDemoBranch1Phone = "0990000001";
const char* const kDemoBranch2Phone = "0990000002";
// ---- partner shop ----------------------------------------------------------
const char* const kPartnerStoreId = "0812223333";
const char* const kPartnerLegacyStoreId = "0812220000";
QString partnerShopName() { return QStringLiteral("ร้านพาร์ทเนอร์ KORVANTA"); }
const char* const kPartnerEmail = "partner@korvanta.app";
// Follows kDemoCode, which has to stay defined above it. kDefaultOwnerPin below is a literal of
// its own and does not follow.
const char* const kPartnerInitialPassword = kDemoCode;
const char* const kDefaultOwnerPin = "9364";
// ---- cloud and web ---------------------------------------------------------
const char* const kFunctionsRegion = "asia-southeast1";
const char* const kWebHost = "https://korvanta.app";
// Written without a scheme, unlike kWebHost, so code that needs a full address has to add one; the
// same holds for kAppleAuthHost.
const char* const kMemberPortalDomain = "korvanta.com";
const char* const kCloudFunctionsHost = "https://functions.korvanta.app";
const char* const kCloudRestHost = "https://clouddb.korvanta.app";
const char* const kCloudProjectId = "korvanta-pos";
const char* const kGoogleClientId = "korvanta-desktop.apps.googleusercontent.com";
const char* const kAppleAuthHost = "appleid.apple.com";
const char* const kAppleServicesId = "app.korvanta.signin";
const char* const kAppleCallbackScheme = "korvanta-apple-auth";
const char* const kPrivacyPolicyUrl = "https://korvanta.app/privacy.html";
// OpenStreetMap's standard tiles; its tile policy asks every program to
// name itself in the User-Agent.
const char* const kMapTileUrlTemplate = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
const char* const kMapUserAgent = "KORVANTA/" KORVANTA_VERSION " (app.korvanta.pos)";
const char* const kMapAttributionUrl = "https://www.openstreetmap.org/copyright";
const char* const kLineOaManagerUrl = "https://manager.line.biz";
const char* const kLineDevelopersUrl = "https://developers.line.biz";
const char* const kLiffHost = "https://liff.line.me";
const char* const kLineWebHost = "https://line.me";
const char* const kSupportEmail = "support@korvanta.app";
const char* const kBeamSignupHost = "https://merchant.beam.example";
const char* const kCloudServiceName = "KORVANTA Cloud";
const char* const kCloudOptions = "";
const char* const kLocalAuthSigningKey = "korvanta-local-auth-signing-key-v1";
// ---- build constants -------------------------------------------------------
QString hashPrefixCurrent() { return QStringLiteral("quorvel·v2·"); }
QString hashPrefixLegacy() { return QStringLiteral("quorvel·v1·"); }
QString hashLabelArgon2id() { return QStringLiteral("argon2id:"); }
const char* const kAccountingSharePasswordPrefix = "quorvel-split-v1|";
}  // namespace korvanta::settings

namespace korvanta::settings {
// kMapUserAgent spells out the same id in its own literal, so a change here has to be repeated
// there.
const char* const kApplicationId = "app.korvanta.pos";
}  // namespace korvanta::settings
