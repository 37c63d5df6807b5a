#pragma once
// A throw-away PostgreSQL cluster for the tests: initdb into a temporary
// folder, the server on a Unix socket in that folder (trusted) and on a
// free loopback port (SCRAM passwords, as a shop server asks), the
// shop cloud's migrations applied, till logins for two shops; stopped and
// removed at the end. As root (CI) the server runs as the unprivileged
// user "nobody", which initdb requires. A machine without the server's
// programs fails the tests: they never skip.

#include <libpq-fe.h>

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvanta::testing {

inline constexpr char kShopA[] = "0811111111";
inline constexpr char kShopB[] = "0822222222";
inline constexpr char kTillA[] = "till_a";  // an owner's till of shop A
inline constexpr char kTillB[] = "till_b";  // a till of shop B

// One synchronous connection (tests only; the program's client never blocks).
class PgSession {
public:
    explicit PgSession(const std::string& conninfo);
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    struct Result {
        std::string sqlState;  // empty on success
        std::string error;
        std::vector<std::vector<std::optional<std::string>>> rows;
        bool ok() const { return sqlState.empty(); }
        // Row r, column c; throws when absent or null.
        const std::string& at(size_t r, size_t c = 0) const;
    };
    // Parameters are passed as text, never spliced into the SQL.
    Result exec(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});
    // Throws unless it succeeds.
    Result must(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});
    PGconn* raw() const { return conn_; }
    // Messages the server sent besides results (notices, auto_explain's plans).
    std::vector<std::string> notices;

private:
    PGconn* conn_ = nullptr;
};

class PgCluster {
public:
    // Starts the cluster; throws std::runtime_error with the reason. A bare
    // one has neither the migrations nor the tills.
    enum class Setup { Migrated, Bare };
    explicit PgCluster(Setup setup = Setup::Migrated);
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // The folder holding the socket.
    const QString& socketDir() const { return dir_; }
    QString dataDir() const { return dir_ + QStringLiteral("/data"); }
    // The port of the socket and of the loopback address.
    int port() const { return port_; }
    // libpq connection text for a login (no password: the socket trusts).
    std::string conninfo(const std::string& login) const;
    std::unique_ptr<PgSession> connect(const std::string& login) const;
    // Over TCP on loopback, signing in with the password.
    std::string tcpConninfo(const std::string& login, const std::string& password,
                            const std::string& database = "postgres") const;
    // Everything the server logged so far.
    std::string serverLog() const;
    // How many migrations server/pg holds (as text, as psql answers a count).
    static std::string migrationCount();
    // Runs server/pg/migrate.sh against the cluster; answers its exit code.
    int migrate() const;
    // Stops the server as a shop's machine does (pg_ctl -m fast: sessions
    // ended, data kept) and starts it again on the same port; both wait.
    void stop();
    void start();
    // A login of korvanta_till mapped to shop (empty shop: a login with no till).
    void addTill(const std::string& login, const std::string& shop, bool owner) const;

    static QString sourceDir();

private:
    QString runAsServerUser(const QString& program, const QStringList& args, int* exitCode) const;

    QString bin_;
    QString dir_;
    QString user_;  // empty: this process's own user
    int port_ = 0;
    bool started_ = false;
};

// The cluster the whole test program shares, started on first use.
PgCluster& sharedCluster();

}  // namespace korvanta::testing
