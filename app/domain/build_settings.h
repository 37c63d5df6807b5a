#pragma once
// Every setting and build constant of the program, declared once. The values
// live in build_settings.cpp, so changing one recompiles that file alone.
// Other files read these names and never repeat the literals.

#include <QString>

namespace korvanta::settings {

// ---- version ---------------------------------------------------------------
extern const char* const kAppName;
extern const char* const kVersion;
extern const int kBuildNumber;
QString versionLine();

// The operating system named in device records.
extern const char* const kPlatformName;

// ---- demo shop -------------------------------------------------------------
// Fixed ten-digit id of Thai mobile form; daily ids append the shop date.
extern const char* const kDemoStoreId;
// Password of the demo shop and every demo staff PIN.
extern const char* const kDemoCode;
QString demoShopName();
extern const char* const kDemoAccountEmail;
// Placeholder numbers of the back-office sample rows.
extern const char* const kDemoPlaceholderPhone;
extern const char* const kDemoBranch1Phone;
extern const char* const kDemoBranch2Phone;

// ---- partner shop ----------------------------------------------------------
extern const char* const kPartnerStoreId;
extern const char* const kPartnerLegacyStoreId;
QString partnerShopName();
extern const char* const kPartnerEmail;
// The partner account's first password is the demo code unless set otherwise.
extern const char* const kPartnerInitialPassword;

// PIN given to an owner row created without one.
extern const char* const kDefaultOwnerPin;

// ---- cloud and web ---------------------------------------------------------
extern const char* const kFunctionsRegion;
extern const char* const kWebHost;
// Bare main web domain of the product; the member portal page is served there.
extern const char* const kMemberPortalDomain;
// HTTPS host of the cloud functions (the price-check function answers at
// "/priceCheckApi" there).
extern const char* const kCloudFunctionsHost;
// HTTPS host of the cloud document database's public REST interface, and
// the cloud project whose documents it serves.
extern const char* const kCloudRestHost;
extern const char* const kCloudProjectId;
extern const char* const kGoogleClientId;
extern const char* const kAppleAuthHost;
extern const char* const kAppleServicesId;
extern const char* const kAppleCallbackScheme;
extern const char* const kPrivacyPolicyUrl;
extern const char* const kSupportEmail;
// Web address of the card-terminal provider; its merchant sign-up page is
// this + "/getstarted".
extern const char* const kBeamSignupHost;
// Name of the shop cloud service as the Thai texts call it.
extern const char* const kCloudServiceName;
// Address of the maps' tiles (the tile server's base address +
// "/{z}/{x}/{y}.png"); empty draws the map as a plain grid and fetches
// nothing.
extern const char* const kMapTileUrlTemplate;
// "User-Agent" of every map tile request: the program, its version and its
// bundle identifier (public tile servers refuse anonymous ones).
extern const char* const kMapUserAgent;
// The tile service's attribution page, opened from the map's credit line.
extern const char* const kMapAttributionUrl;
// The messaging platform's sites: the official-account manager (opened at
// "/"), the developers console (opened at "/console/"), the front-end app
// host of LIFF links ("/" + the LIFF id) and the web address of add-friend
// links ("/R/ti/p/" + the account id). No trailing "/".
extern const char* const kLineOaManagerUrl;
extern const char* const kLineDevelopersUrl;
extern const char* const kLiffHost;
extern const char* const kLineWebHost;
// Cloud options of the build; empty runs the program local-only. The
// environment variable of the same name overrides it.
extern const char* const kCloudOptions;
// Key the in-process sign-in service signs its tokens with. The environment
// variable KORVANTA_AUTH_SIGNING_KEY overrides it.
extern const char* const kLocalAuthSigningKey;

// ---- build constants -------------------------------------------------------
// Changing either invalidates every stored hash of that form.
QString hashPrefixCurrent();
QString hashPrefixLegacy();
// Label of the salted Argon2id form: the label, then the self-describing
// text of the hash (its parameters, salt and digest).
QString hashLabelArgon2id();
// Put before an accounting share's password when its keys are derived;
// changing it invalidates every stored share.
extern const char* const kAccountingSharePasswordPrefix;
// The application's id: names the one-running-instance socket.
extern const char* const kApplicationId;

}  // namespace korvanta::settings
