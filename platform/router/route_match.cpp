/*
 * Builds route table entries and turns a location string into the chain of entries that serves it.
 * parseLocation gives the canonical path, which matchRoutes cuts into segments and hands to
 * matchIn, a depth-first search over the table. The resulting levels keep plain pointers into the
 * table passed in, so that table must outlive them and stay unmodified.
 */
#include "platform/router/route_match.h"

#include <QStringList>
#include <QUrl>

namespace korvanta::platform {

RouteDef RouteDef::plain(QString path, PageBuilder page, RouteRedirect redirect,
                         std::vector<RouteDef> routes) {
    RouteDef r;
    r.kind = RoutePageKind::plain;
    r.path = std::move(path);
    r.page = std::move(page);
    r.redirect = std::move(redirect);
    r.routes = std::move(routes);
    return r;
}

RouteDef RouteDef::workspace(QString path, PageBuilder page, std::vector<RouteDef> routes,
                             RouteRedirect redirect) {
    RouteDef r = plain(std::move(path), std::move(page), std::move(redirect), std::move(routes));
    r.kind = RoutePageKind::workspace;
    return r;
}

RouteDef RouteDef::shellRoute(ShellBuilder build, std::vector<RouteDef> routes, ShellUpdate update,
                              std::vector<NavigatorObserver*> observers) {
    RouteDef r;
    r.kind = RoutePageKind::shell;
    r.shell = std::move(build);
    r.shellUpdate = std::move(update);
    r.routes = std::move(routes);
    r.observers = std::move(observers);
    return r;
}

namespace {

QString decodeComponent(QString text, bool plusIsSpace) {
    // Plus signs go first, while an escaped plus is still %2B: "a+b%2Bc" becomes "a b+c".
    if (plusIsSpace) text.replace(u'+', u' ');
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// "/" and "" have no segments; empty segments ("a//b") are kept so that
// they never match a parameter.
QStringList segmentsOf(const QString& path) {
    QString p = path.startsWith(u'/') ? path.mid(1) : path;
    if (p.isEmpty()) return {};
    return p.split(u'/');
}

QString joinPath(const QString& parent, const QString& child) {
    if (child.startsWith(u'/')) return child;
    if (parent.isEmpty() || parent == QLatin1String("/")) return u'/' + child;
    return parent + u'/' + child;
}

// pos is the index of the first segment not yet consumed. out is written only on success, so a
// branch that fails halfway leaves no levels behind.
bool matchIn(const std::vector<RouteDef>& routes, const QStringList& segs, int pos,
             const QString& parentPattern, const QString& parentLocation,
             const QMap<QString, QString>& params, std::vector<RouteMatchLevel>& out) {
    for (const RouteDef& r : routes) {
        if (r.kind == RoutePageKind::shell) {
            // A shell consumes no segments: its children start at the same pos, and it joins the
            // chain only when one of them matches.
            std::vector<RouteMatchLevel> inner;
            if (matchIn(r.routes, segs, pos, parentPattern, parentLocation, params, inner)) {
                out.push_back({&r, {}, {}, params});
                out.insert(out.end(), inner.begin(), inner.end());
                return true;
            }
            continue;
        }
        const QStringList own = segmentsOf(r.path);
        if (pos + own.size() > segs.size()) continue;
        // A copy, so names taken by an entry that fails do not leak into its siblings.
        QMap<QString, QString> taken = params;
        bool ok = true;
        for (int i = 0; ok && i < own.size(); ++i) {
            const QString& pat = own[i];
            const QString& seg = segs[pos + i];
            // Decoding comes after the split, so "a%2Fb" stays one segment and yields "a/b".
            // Literal segments are compared undecoded.
            if (pat.startsWith(u':')) {
                if (seg.isEmpty())
                    ok = false;
                else
                    taken.insert(pat.mid(1), decodeComponent(seg, false));
            } else if (pat != seg) {
                ok = false;
            }
        }
        if (!ok) continue;
        const int next = pos + int(own.size());
        RouteMatchLevel level{&r, joinPath(parentLocation, segs.mid(pos, own.size()).join(u'/')),
                              joinPath(parentPattern, r.path), taken};
        // joinPath would turn parent "/admin" and no segments into "/admin/".
        if (own.isEmpty())
            level.matchedLocation = parentLocation.isEmpty() ? QStringLiteral("/") : parentLocation;
        // Checked before the children, so an entry that uses up the path ends the match.
        if (next == segs.size()) {
            out.push_back(level);
            return true;
        }
        std::vector<RouteMatchLevel> inner;
        // When no child takes the rest, the loop goes on to the next sibling, so matching a prefix
        // commits to nothing.
        if (matchIn(r.routes, segs, next, level.pattern, level.matchedLocation, taken, inner)) {
            out.push_back(level);
            out.insert(out.end(), inner.begin(), inner.end());
            return true;
        }
    }
    return false;
}

}  // namespace

ParsedLocation parseLocation(const QString& location) {
    ParsedLocation out;
    QString rest = location;
    // The fragment is cut first, so in "/a#x?y" the question mark belongs to the fragment and the
    // query is empty.
    if (const int hash = int(rest.indexOf(u'#')); hash >= 0) {
        out.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    if (const int q = int(rest.indexOf(u'?')); q >= 0) {
        out.query = rest.mid(q + 1);
        rest.truncate(q);
    }
    if (!rest.startsWith(u'/')) rest.prepend(u'/');
    if (rest.size() > 1 && rest.endsWith(u'/')) rest.chop(1);
    out.path = rest;
    for (const QString& pair : out.query.split(u'&', Qt::SkipEmptyParts)) {
        // Only the first "=" splits, so "a=b=c" gives a the value "b=c". A repeated key keeps its
        // last value.
        const int eq = int(pair.indexOf(u'='));
        const QString key = decodeComponent(eq < 0 ? pair : pair.left(eq), true);
        const QString value = eq < 0 ? QString() : decodeComponent(pair.mid(eq + 1), true);
        out.queryParameters.insert(key, value);
    }
    // Rebuilt from the undecoded parts; empty ones lose their mark, so "/a/?#" becomes "/a".
    out.location = out.path;
    if (!out.query.isEmpty()) out.location += u'?' + out.query;
    if (!out.fragment.isEmpty()) out.location += u'#' + out.fragment;
    return out;
}

RouteMatch matchRoutes(const std::vector<RouteDef>& routes, const QString& path) {
    RouteMatch m;
    matchIn(routes, segmentsOf(path), 0, QString(), QString(), {}, m.levels);
    return m;
}

}  // namespace korvanta::platform
