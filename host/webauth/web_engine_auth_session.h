#pragma once
// The sign-in browser on Qt WebEngine: a window-modal sheet over the anchor
// whose page catches the navigation to the callback scheme. Every session
// of the process shares one persistent profile, so a shop signed in once
// stays signed in with Apple. WebEngine starts with the first session.

#include <memory>

class QWebEngineProfile;

namespace korvanta::host {

class WebAuthSession;

// Before the QApplication exists: registers the callback scheme, shares GL
// contexts and, when the process runs as root, turns the browser's sandbox
// off (Chromium refuses to start as root with it).
void prepareWebAuthBrowser();

std::unique_ptr<WebAuthSession> makeWebEngineAuthSession();

// The one profile of the sign-in sessions, made on first use: storage
// "korvanta-web-auth", its data and cache under the data folder.
QWebEngineProfile* webAuthProfile();

}  // namespace korvanta::host
