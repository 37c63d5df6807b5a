#pragma once
// Every setting and build constant of the program, in one place. Other files
// read these names and never repeat the literals.

#include <QString>

namespace korvanta::settings {

// ---- version ---------------------------------------------------------------
inline constexpr const char* kAppName = "KORVANTA";
inline constexpr const char* kVersion = "1.1.3";
inline constexpr int kBuildNumber = 811;
inline QString versionLine() {
    return QStringLiteral("KORVANTA v%1 (%2)").arg(QLatin1String(kVersion)).arg(kBuildNumber);
}

// The operating system named in device records.
#if defined(Q_OS_MACOS)
inline constexpr const char* kPlatformName = "macOS";
#elif defined(Q_OS_WIN)
inline constexpr const char* kPlatformName = "Windows";
#else
inline constexpr const char* kPlatformName = "Linux";
#endif

// ---- demo shop -------------------------------------------------------------
// Fixed ten-digit id of Thai mobile form; daily ids append the shop date.
inline constexpr const char* kDemoStoreId = "0990009364";
// Password of the demo shop and every demo staff PIN.
inline constexpr const char* kDemoCode = "9364";
inline QString demoShopName() { return QStringLiteral("ร้านเดโม่ KORVANTA"); }
inline constexpr const char* kDemoAccountEmail = "demo@korvanta.app";
// Placeholder numbers of the back-office sample rows.
inline constexpr const char* kDemoPlaceholderPhone = "0990000000";
inline constexpr const char* kDemoBranch1Phone = "0990000001";
inline constexpr const char* kDemoBranch2Phone = "0990000002";

// ---- partner shop ----------------------------------------------------------
inline constexpr const char* kPartnerStoreId = "0812223333";
inline constexpr const char* kPartnerLegacyStoreId = "0812220000";
inline QString partnerShopName() { return QStringLiteral("ร้านพาร์ทเนอร์ KORVANTA"); }
inline constexpr const char* kPartnerEmail = "partner@korvanta.app";
// The partner account's first password is the demo code unless set otherwise.
inline constexpr const char* kPartnerInitialPassword = kDemoCode;

// PIN given to an owner row created without one.
inline constexpr const char* kDefaultOwnerPin = "9364";

// ---- cloud and web ---------------------------------------------------------
inline constexpr const char* kFunctionsRegion = "asia-southeast1";
inline constexpr const char* kWebHost = "https://korvanta.app";
inline constexpr const char* kGoogleClientId = "korvanta-desktop.apps.googleusercontent.com";
inline constexpr const char* kAppleAuthHost = "appleid.apple.com";
inline constexpr const char* kAppleServicesId = "app.korvanta.signin";
inline constexpr const char* kAppleCallbackScheme = "korvanta-apple-auth";
inline constexpr const char* kPrivacyPolicyUrl = "https://korvanta.app/privacy.html";
inline constexpr const char* kSupportEmail = "support@korvanta.app";
// Cloud options of the build; empty runs the program local-only. The
// environment variable of the same name overrides it.
inline constexpr const char* kCloudOptions = "";
// Key the in-process sign-in service signs its tokens with. The environment
// variable KORVANTA_AUTH_SIGNING_KEY overrides it.
inline constexpr const char* kLocalAuthSigningKey = "korvanta-local-auth-signing-key-v1";

// ---- build constants -------------------------------------------------------
// Changing either invalidates every stored hash of that form.
inline QString hashPrefixCurrent() { return QStringLiteral("quorvel·v2·"); }
inline QString hashPrefixLegacy() { return QStringLiteral("quorvel·v1·"); }

}  // namespace korvanta::settings
