/*
 * Runs the same tests against the in-process cloud backend or, when KORVANTA_TEST_CLOUD is
 * "postgres", against a real PostgreSQL cluster. In the second case a backend object serves as a
 * key: cloudOf finds or creates a database for it, copied from one migrated template, and clients,
 * commits, reads and counts for that backend go there. A process-wide registry keeps the admin
 * session and the list of databases. Server calls are coroutines, which await turns into blocking
 * calls by pumping events, and serverCommit also waits until no listed server is busy.
 */
#include "support/test_cloud.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <map>
#include <stdexcept>

#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/cloud/pg/pg_cloud_server.h"
#include "tests/platform/cloud_pg/pg_cluster.h"

namespace korvanta::testing {

namespace {

using platform::CloudServerDocument;
using platform::LocalCloudBackend;
using platform::PgCloudServer;

constexpr char kTestTill[] = "till_tests";
constexpr qint64 kRealWaitMs = 10000;

// Quotes a name as an SQL identifier. The names passed in are "korvanta_test_" and a number, so
// they hold no quote that would need doubling.
std::string identifier(const std::string& name) { return "\"" + name + "\""; }

// One database standing for one in-process backend.
struct PgCloud {
    std::string name;
    // Weak, because this is only the lookup key: a strong pointer would keep the backend alive and
    // cloudOf could never let the database go.
    std::weak_ptr<LocalCloudBackend> backend;
    // Each with the newest commit made before it listened: it hears only later ones.
    std::vector<std::pair<std::weak_ptr<PgCloudServer>, quint64>> servers;
    // Listed in servers like the clients' own, so its commits raise the version that the other
    // listeners have to reach.
    std::shared_ptr<PgCloudServer> helper;  // the tests' own writes and reads
    // The same for documents of other shops, by shop; their servers hear
    // only their shop, so no wait counts them.
    std::map<std::string, std::shared_ptr<PgCloudServer>> otherShops;
    std::unique_ptr<PgSession> admin;  // a superuser in this database
    // Stays null until CREATE DATABASE succeeded, so a cloud whose creation threw has nothing to
    // drop.
    PgSession* clusterAdmin = nullptr;
    quint64 helperSequence = 0;
    ~PgCloud() {
        // The sessions opened here close before the drop. The drop itself runs on the registry's
        // session in template1, since PostgreSQL cannot drop the database a session is connected
        // to. A failure is printed, not thrown, because this is a destructor.
        helper.reset();
        otherShops.clear();
        admin.reset();
        if (!clusterAdmin) return;
        const auto r = clusterAdmin->exec("DROP DATABASE " + identifier(name) + " WITH (FORCE)");
        if (!r.ok())
            fprintf(stderr, "the test database %s stays: %s\n", name.c_str(), r.error.c_str());
    }
};

std::string conninfoFor(const PgCluster& cluster, const std::string& login,
                        const std::string& database) {
    // A directory as host makes libpq connect through the Unix socket in it; the port then selects
    // the socket file.
    return "host='" + cluster.socketDir().toStdString() +
           "' port=" + std::to_string(cluster.port()) + " user='" + login + "' dbname='" +
           database + "'";
}

bool anyServerBusy();

struct Registry {
    explicit Registry(PgCluster& c) : cluster(&c) {
        cluster->addTill(kTestTill, "", true);
        {
            // The template: the migrated database with the tests' till in it.
            auto postgres = cluster->connect("postgres");
            postgres->must("INSERT INTO korvanta.tills(login, shop, owner) VALUES ($1, $2, true)",
                           {std::string(kTestTill), std::string(kTestCloudShop)});
        }
        // The session to postgres was closed by the block above. PostgreSQL refuses to copy a
        // database while other sessions are connected to it, so the next statement would fail with
        // that session open.
        admin = std::make_unique<PgSession>(conninfoFor(*cluster, "postgres", "template1"));
        admin->must("CREATE DATABASE korvanta_template TEMPLATE postgres");
        EngineFixture::realServerBusy = &anyServerBusy;
    }
    ~Registry() {
        EngineFixture::realServerBusy = nullptr;
        // Done while admin is still open: the last owner of a PgCloud drops its database through
        // that session.
        byBackend.clear();
    }
    PgCluster* cluster = nullptr;
    std::unique_ptr<PgSession> admin;  // in template1, so that no template is in use
    int made = 0;
    std::map<std::string, std::string> otherShopLogins;  // shop -> login, made once
    // Held while their backend lives; dropped with their last server.
    std::vector<std::shared_ptr<PgCloud>> byBackend;
    // Also covers clouds already gone from byBackend whose servers are still held by a client.
    std::vector<std::weak_ptr<PgCloud>> live;
};

Registry& registry() {
    // The cluster starts first, so that it stops after every database went.
    static PgCluster& cluster = sharedCluster();
    static Registry r(cluster);
    return r;
}

// The highest version committed through a listed server that still exists, or 0 when there is
// none. Commits of a server that has gone no longer count.
quint64 newestCommit(const PgCloud& cloud) {
    quint64 made = 0;
    for (const auto& [w, since] : cloud.servers)
        if (auto s = w.lock()) made = std::max(made, s->committedVersion());
    return made;
}

// Busy means a call in flight, or a connected server that has not heard the newest commit. With
// made 7, a server at since 0 and heard 5 is busy until it hears 7. One that joined after commit 7
// has since 7 and is not waited for until commit 8 exists.
bool serverBusy(const PgCloud& cloud) {
    const quint64 made = newestCommit(cloud);
    for (const auto& [w, since] : cloud.servers) {
        const auto s = w.lock();
        if (!s) continue;
        if (s->callsInFlight() != 0 ||
            (s->connected() && made > since && s->heardVersion() < made)) {
            if (qEnvironmentVariableIsSet("KORVANTA_TEST_CLOUD_DEBUG"))
                fprintf(stderr, "busy %s: calls %d connected %d heard %llu made %llu\n",
                        cloud.name.c_str(), s->callsInFlight(), int(s->connected()),
                        (unsigned long long)s->heardVersion(), (unsigned long long)made);
            return true;
        }
    }
    return false;
}

bool anyServerBusy() {
    for (const auto& w : registry().live)
        if (auto cloud = w.lock(); cloud && serverBusy(*cloud)) return true;
    return false;
}

// Waits in real time, since the server does not follow virtual time. Each round delivers socket
// events and drains work that is due, so the coroutines behind done can progress. The condition is
// tested before the limit, so one that already holds returns at once.
void waitUntil(const std::function<bool()>& done, const char* what) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > kRealWaitMs) throw std::runtime_error(what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        platform::VirtualTimeSource::drain();
        QThread::msleep(1);
    }
}

std::shared_ptr<PgCloud> cloudOf(const std::shared_ptr<LocalCloudBackend>& backend) {
    Registry& r = registry();
    // Backends that are gone are pruned first, which may drop their databases; the weak entries
    // this expires are then removed by the next line.
    std::erase_if(r.byBackend, [](const auto& c) { return c->backend.expired(); });
    std::erase_if(r.live, [](const auto& c) { return c.expired(); });
    for (const auto& c : r.byBackend)
        if (c->backend.lock() == backend) return c;
    auto cloud = std::make_shared<PgCloud>();
    // The counter only grows, so a name is not reused within a run: the first database is
    // korvanta_test_1.
    cloud->name = "korvanta_test_" + std::to_string(++r.made);
    cloud->backend = backend;
    r.admin->must("CREATE DATABASE " + identifier(cloud->name) + " TEMPLATE korvanta_template");
    cloud->clusterAdmin = r.admin.get();
    r.byBackend.push_back(cloud);
    r.live.push_back(cloud);
    return cloud;
}

std::shared_ptr<PgCloudServer> connectTill(PgCloud& cloud, const char* login = kTestTill,
                                           bool heard = true) {
    const PgCluster& cluster = *registry().cluster;
    platform::PgCloudTarget target;
    target.host = cluster.socketDir();
    target.port = cluster.port();
    target.database = QString::fromStdString(cloud.name);
    target.login = QString::fromLatin1(login);
    target.sslMode = QStringLiteral("disable");
    auto server = std::make_shared<PgCloudServer>(target);
    waitUntil([&] { return server->connected(); }, "the test cloud's server did not connect");
    // Registered after connecting, together with the newest commit so far, because a commit made
    // earlier will not be announced to it.
    if (heard) cloud.servers.emplace_back(server, newestCommit(cloud));
    return server;
}

PgSession& adminOf(PgCloud& cloud) {
    if (!cloud.admin)
        cloud.admin =
            std::make_unique<PgSession>(conninfoFor(*registry().cluster, "postgres", cloud.name));
    return *cloud.admin;
}

// The tests' own till of the shop path belongs to (the engines' shop, and
// system documents, by the engines' till).
PgCloudServer& helperOf(PgCloud& cloud, const QString& path) {
    // The database itself decides which shop a path belongs to, so the test's routing follows the
    // schema's own rule. A null or empty answer goes to the engines' till.
    const auto shop = adminOf(cloud).must("SELECT korvanta.path_shop($1)", {path.toStdString()});
    const std::optional<std::string>& owner = shop.rows.at(0).at(0);
    if (!owner || owner->empty() || *owner == kTestCloudShop) {
        if (!cloud.helper) cloud.helper = connectTill(cloud);
        return *cloud.helper;
    }
    auto& server = cloud.otherShops[*owner];
    if (!server) {
        Registry& r = registry();
        // Indexing inserts the entry before size() is read, so the first other shop gets
        // till_tests_1. The login is made once for the cluster, but its row in tills is added in
        // each database that needs it, as the template holds only the engines' till.
        std::string& login = r.otherShopLogins[*owner];
        if (login.empty()) {
            login = "till_tests_" + std::to_string(r.otherShopLogins.size());
            r.cluster->addTill(login, "", false);
        }
        adminOf(cloud).must("INSERT INTO korvanta.tills(login, shop, owner) VALUES ($1, $2, false)",
                            {login, *owner});
        server = connectTill(cloud, login.c_str(), false);
    }
    return *server;
}

// Starts the task in a small coroutine that stores its value or exception in the locals here, then
// pumps events until it is done. An error of the task is rethrown to the caller.
template <typename T>
T await(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T>& v, std::exception_ptr& e, bool& d) -> QCoro::Task<void> {
        try {
            v.emplace(co_await std::move(t));
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    }(std::move(task), value, error, done);
    waitUntil([&] { return done; }, "the test cloud's server did not answer");
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

}  // namespace

bool testCloudIsPostgres() {
    // Read once: changing the variable after the first call has no effect.
    static const bool on = qgetenv("KORVANTA_TEST_CLOUD") == "postgres";
    return on;
}

std::shared_ptr<CloudClient> makeTestCloudClient(EngineFixture& fixture,
                                                 std::shared_ptr<LocalCloudBackend> backend,
                                                 std::shared_ptr<platform::LocalAuthBackend> auth,
                                                 const QString& pendingFile) {
    auto client = CloudClient::inProcess(*fixture.ctx, backend, std::move(auth), pendingFile);
    if (!testCloudIsPostgres()) return client;
    const std::shared_ptr<PgCloud> cloud = cloudOf(backend);
    const std::shared_ptr<PgCloudServer> connected = connectTill(*cloud);
    // The database lives as long as a server of it does, and goes after it.
    struct Hold {
        std::shared_ptr<PgCloud> cloud;
        std::shared_ptr<PgCloudServer> server;
    };
    const auto hold = std::make_shared<Hold>(Hold{cloud, connected});
    // Shares ownership with hold but points at the server. When the last copy goes, Hold destroys
    // its members in reverse order: the server disconnects first, then the cloud is released.
    std::shared_ptr<PgCloudServer> server(hold, connected.get());
    // Only the database is replaced; the rest of the client stays in-process.
    client->database = std::make_shared<platform::LocalCloudDatabase>(
        server, fixture.ctx->timers(), platform::LocalCloudClientOptions{pendingFile});
    return client;
}

void serverCommit(const std::shared_ptr<LocalCloudBackend>& backend,
                  std::vector<platform::CloudWrite> writes) {
    if (!testCloudIsPostgres()) {
        backend->commit(writes);
        return;
    }
    const auto cloud = cloudOf(backend);
    platform::CloudCommitRequest request;
    request.clientId = QStringLiteral("tests-server");
    // One counter serves all helper tills of this database, so no two commits under this client id
    // carry the same sequence.
    request.sequence = ++cloud->helperSequence;
    request.writes = std::move(writes);
    // A batch of another shop's documents goes through that shop's till.
    await(helperOf(*cloud, request.writes.empty() ? QString() : request.writes.front().path)
              .commit(std::move(request)));
    waitUntil([&] { return !serverBusy(*cloud); }, "the test cloud's listeners did not hear");
}

CloudServerDocument serverDocument(const std::shared_ptr<LocalCloudBackend>& backend,
                                   const QString& path) {
    if (!testCloudIsPostgres()) {
        const LocalCloudBackend::Document d = backend->document(path);
        CloudServerDocument out;
        out.path = path;
        out.exists = d.exists;
        out.data = d.data;
        out.version = d.version;
        out.updateTime = d.updateTime;
        return out;
    }
    // The in-process backend answers a path that names no document as missing.
    if (path.count(QLatin1Char('/')) % 2 == 0) {
        CloudServerDocument missing;
        missing.path = path;
        return missing;
    }
    return await(helperOf(*cloudOf(backend), path).get(path));
}

std::vector<CloudServerDocument> serverQuery(const std::shared_ptr<LocalCloudBackend>& backend,
                                             const platform::CloudQueryShape& query) {
    if (!testCloudIsPostgres()) {
        std::vector<CloudServerDocument> out;
        for (const auto& [path, d] : backend->query(query)) {
            CloudServerDocument doc;
            doc.path = path;
            doc.exists = d.exists;
            doc.data = d.data;
            doc.version = d.version;
            doc.updateTime = d.updateTime;
            out.push_back(std::move(doc));
        }
        return out;
    }
    return await(helperOf(*cloudOf(backend), query.collectionPath).query(query));
}

qsizetype serverDocumentCount(const std::shared_ptr<LocalCloudBackend>& backend) {
    if (!testCloudIsPostgres()) return backend->documentCount();
    // Counted through the superuser session, so the total is not limited to one till's shop.
    return std::stoll(
        adminOf(*cloudOf(backend)).must("SELECT count(*) FROM korvanta.documents").at(0));
}

}  // namespace korvanta::testing
