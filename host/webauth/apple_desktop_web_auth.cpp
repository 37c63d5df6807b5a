/*
 * Runs Apple sign-in for the channel by checking the requested URL, opening it in a web session
 * and turning the session's end into the one reply. signIn() stores the session and the request's
 * state text; the session's completion is queued to finish(), which compares that state before it
 * clears both and answers. The same state ties cancel() to the sign-in it was meant for. One
 * sign-in can be open at a time. Each call waits on its own completer, so the reply does not
 * depend on this object being alive at the end.
 */
#include "host/webauth/apple_desktop_web_auth.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>
#include <QWidget>

#include "app/domain/build_settings.h"
#include "app/services/auth/social_sign_in.h"
#include "host/webauth/web_engine_auth_session.h"
#include "platform/errors/errors.h"

namespace korvanta::host {

namespace {

using platform::ChannelMap;
using platform::ChannelValue;
using platform::PlatformError;

// Names both the channel argument and the query item, which must hold the same text.
const QString kState = QStringLiteral("state");

PlatformError requestError() {
    return PlatformError(QStringLiteral("invalid-request"),
                         QStringLiteral("Invalid Apple login request"));
}

// A map of texts to texts; anything else counts as no arguments.
ChannelMap textArguments(const ChannelValue& value) {
    if (!value.isMap()) return {};
    for (const auto& [key, v] : value.toMap())
        if (!v.isText()) return {};
    return value.toMap();
}

std::optional<QString> textArgument(const ChannelMap& args, const QString& key) {
    const auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    return it->second.toText();
}

// The values of the query items named name, decoded; an item without "="
// has no value.
std::vector<std::optional<QString>> queryValues(const QString& query, const QString& name) {
    // For the name "state", the query "a=1&state=x%2Dy&state" gives two entries, "x-y" and none.
    std::vector<std::optional<QString>> values;
    for (const QString& item : query.split(QLatin1Char('&'))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        // The name is decoded before it is compared, so "st%61te" counts as "state" and adds to
        // the number of matches.
        const QString key = QUrl::fromPercentEncoding((eq < 0 ? item : item.left(eq)).toUtf8());
        if (key != name) continue;
        if (eq < 0)
            values.push_back(std::nullopt);
        else
            values.push_back(QUrl::fromPercentEncoding(item.mid(eq + 1).toUtf8()));
    }
    return values;
}

bool hasOneValue(const QString& query, const QString& name, const QString& expected) {
    const auto values = queryValues(query, name);
    // A repeated item fails by its count, and an item without "=" fails because an empty optional
    // equals no text.
    return values.size() == 1 && values.front() == expected;
}

// The authorization URL to open, or none when the request is not exactly
// the library's. The text is split as written: QUrl would lower-case the
// scheme and host and forget an empty port, and every comparison here is
// exact.
std::optional<QUrl> checkedAuthorizeUrl(const ChannelMap& args) {
    // The pattern is anchored, so the whole text must be exactly 43 of these characters, not
    // merely contain them.
    static const QRegularExpression stateForm(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{43}")));
    // The groups are scheme, authority, path, query and fragment, in that order. A part that is
    // absent is left uncaptured, unlike one that is present but empty, so a lone "#" at the end
    // still counts as a fragment.
    static const QRegularExpression parts(
        QRegularExpression::anchoredPattern(
            QStringLiteral("(?:([^:/?#]+):)?(?://([^/?#]*))?([^?#]*)(?:\\?([^#]*))?(?:#(.*))?")),
        QRegularExpression::DotMatchesEverythingOption);

    const std::optional<QString> state = textArgument(args, kState);
    if (!state || !stateForm.match(*state).hasMatch()) return std::nullopt;
    const std::optional<QString> text = textArgument(args, QStringLiteral("url"));
    if (!text) return std::nullopt;
    // Strict mode does not repair malformed text, so such a URL comes out invalid and is refused.
    const QUrl url(*text, QUrl::StrictMode);
    const QRegularExpressionMatch m = parts.match(*text);
    if (!url.isValid() || !m.hasMatch()) return std::nullopt;

    // The authority is the host alone: no user, password or port.
    if (m.captured(1) != QLatin1String("https") || !m.hasCaptured(2) ||
        m.captured(2) != QLatin1String(settings::kAppleAuthHost) ||
        m.captured(3) != QLatin1String("/auth/authorize") || m.hasCaptured(5) || !m.hasCaptured(4))
        return std::nullopt;
    // Still percent-encoded, so an encoded "&" or "=" inside a value does not split the item.
    const QString query = m.captured(4);
    if (!hasOneValue(query, QStringLiteral("client_id"),
                     QLatin1String(settings::kAppleServicesId)) ||
        !hasOneValue(query, QStringLiteral("redirect_uri"),
                     AppleDesktopAuthRequest::redirectUri()) ||
        !hasOneValue(query, kState, *state))
        return std::nullopt;
    return url;
}

}  // namespace

AppleDesktopWebAuth::AppleDesktopWebAuth(WebAuthSessionFactory makeSession)
    : makeSession_(makeSession ? std::move(makeSession)
                               : WebAuthSessionFactory(makeWebEngineAuthSession)) {}

AppleDesktopWebAuth::~AppleDesktopWebAuth() = default;

QWidget* AppleDesktopWebAuth::presentationAnchor() {
    if (window) return window;
    if (!fallbackWindow_) fallbackWindow_ = std::make_unique<QWidget>();
    return fallbackWindow_.get();
}

void AppleDesktopWebAuth::attach(QWidget* mainWindow, platform::ChannelRegistry& channels) {
    window = mainWindow;
    channel.emplace(channels, QLatin1String(kAppleWebAuthChannel));
    // The handler may be called after this object is destroyed, so it holds a guarded pointer, and
    // handleCall answers "unavailable" when that is null.
    channel->setMethodCallHandler([self = QPointer(this)](const platform::MethodCall& call) {
        return handleCall(self, call);
    });
}

QCoro::Task<ChannelValue> AppleDesktopWebAuth::handleCall(QPointer<AppleDesktopWebAuth> self,
                                                          platform::MethodCall call) {
    if (!self)
        throw PlatformError(QStringLiteral("unavailable"),
                            QStringLiteral("Apple login unavailable"));
    const ChannelMap args = textArguments(call.arguments);
    if (call.method == QLatin1String("signIn")) {
        // The completer is handed on by copy and completed by signIn() or later by finish(), while
        // this coroutine waits on the same result.
        platform::Completer<ChannelValue> reply;
        self->signIn(args, reply);
        co_return co_await reply;
    }
    if (call.method == QLatin1String("cancel")) {
        self->cancel(args);
        co_return ChannelValue();
    }
    throw platform::MissingPluginError(QStringLiteral("not implemented: ") + call.method);
}

void AppleDesktopWebAuth::signIn(const ChannelMap& args, platform::Completer<ChannelValue> reply) {
    // Refused before anything is changed, so the running sign-in keeps its session and state.
    if (session) {
        reply.completeError(PlatformError(QStringLiteral("auth-in-progress"),
                                          QStringLiteral("Apple login already open")));
        return;
    }
    const std::optional<QUrl> url = checkedAuthorizeUrl(args);
    if (!url || !window) {
        reply.completeError(requestError());
        return;
    }
    // The key is sure to be there, since checkedAuthorizeUrl gives no URL without a state.
    const QString state = args.at(kState).toText();
    // Set before the session starts, because finish() ignores an end whose state is not the active
    // one.
    activeState = state;
    session = makeSession_();
    // Whatever thread the session ends on, its end is handled on ours, after
    // the call that ended it has returned.
    auto completion = [self = QPointer(this), state, reply](WebAuthOutcome outcome) {
        // Queued even when the end is reported on this thread, so finish() does not destroy the
        // session while one of its own calls is still running.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, state, reply, outcome] {
                if (self) self->finish(state, outcome, reply);
            },
            Qt::QueuedConnection);
    };
    if (!session || !session->start(*url, QLatin1String(settings::kAppleCallbackScheme),
                                    presentationAnchor(), std::move(completion))) {
        // Both are cleared so that the next signIn() is not refused as in progress, and a
        // completion that arrives all the same finds no active state.
        session.reset();
        activeState.reset();
        reply.completeError(PlatformError(QStringLiteral("web-auth-failed"),
                                          QStringLiteral("Apple browser could not start")));
    }
}

void AppleDesktopWebAuth::finish(const QString& state, const WebAuthOutcome& outcome,
                                 platform::Completer<ChannelValue> reply) {
    // A late end of a session that is no longer the running one answers
    // nothing: its sign-in was answered already.
    if (!activeState || *activeState != state) return;
    // Cleared before the reply is completed, so a caller that signs in again on receiving it finds
    // no open session.
    session.reset();
    activeState.reset();
    // An error code takes precedence over a callback URL. The cancel code becomes "canceled", and
    // other codes become "web-auth-failed".
    if (outcome.errorCode) {
        const QString message = QStringLiteral("Apple browser login did not complete");
        reply.completeError(PlatformError(*outcome.errorCode == kWebAuthCanceledCode
                                              ? QStringLiteral("canceled")
                                              : QStringLiteral("web-auth-failed"),
                                          message));
    } else if (outcome.callbackUrl) {
        reply.complete(ChannelValue(*outcome.callbackUrl));
    } else {
        reply.completeError(PlatformError(QStringLiteral("web-auth-failed"),
                                          QStringLiteral("Apple response missing")));
    }
}

void AppleDesktopWebAuth::cancel(const ChannelMap& args) {
    const std::optional<QString> state = textArgument(args, kState);
    // A cancel for another or an already finished sign-in does nothing. The active state stays
    // set, so the end that follows is still matched in finish() and answers the waiting sign-in.
    if (state && activeState && *state == *activeState && session) session->cancel();
}

}  // namespace korvanta::host
