/*
 * Builds a private PostgreSQL server for the tests and gives them blocking connections to it. The
 * constructor finds the server programs, runs initdb in a temporary folder, puts a password rule
 * into the access file, picks a port and starts the server; unless it is bare, the migrations and
 * two till logins follow. Programs that must not run as root go through one helper, which changes
 * user when needed. The folder, port and user chosen at the start serve each later stop, start and
 * connection, and the destructor stops a running server before it removes the folder.
 */
#include "pg_cluster.h"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QVersionNumber>
#include <stdexcept>

#ifndef KORVANTA_SOURCE_DIR
#error "KORVANTA_SOURCE_DIR names the project's folder"
#endif

namespace korvanta::testing {

namespace {

std::runtime_error failure(const QString& what) { return std::runtime_error(what.toStdString()); }

// The newest /usr/lib/postgresql/<version>/bin that has initdb, or the
// folder KORVANTA_PG_BIN names.
QString findServerBin() {
    const QString forced = qEnvironmentVariable("KORVANTA_PG_BIN");
    // The named folder is taken as it is, ahead of the search and without a look for initdb in it.
    if (!forced.isEmpty()) return forced;
    QString best;
    QVersionNumber bestVersion;
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    for (const QString& v : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString bin = root.filePath(v + QStringLiteral("/bin"));
        // A version's folder may hold the client programs alone, which cannot make a cluster.
        if (!QFile::exists(bin + QStringLiteral("/initdb"))) continue;
        // Compared as numbers, 15 is newer than 9.6; compared as text, "9.6" would come last and
        // win.
        const QVersionNumber n = QVersionNumber::fromString(v);
        if (best.isEmpty() || n > bestVersion) {
            best = bin;
            bestVersion = n;
        }
    }
    return best;
}

// A loopback port nothing listens on now.
int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw failure(QStringLiteral("no socket for a free port"));
    // The zeroed address leaves the port at 0, which asks the kernel to choose a free one in bind;
    // getsockname then tells which it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    // Closed before the result is looked at, so the descriptor is released on failure too.
    close(fd);
    if (!ok) throw failure(QStringLiteral("no free loopback port"));
    return ntohs(addr.sin_port);
}

}  // namespace

// ---- PgSession ------------------------------------------------------------------

PgSession::PgSession(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
    // libpq hands back a connection object even when connecting failed, and it must still be
    // finished. The message is copied first, because PQfinish frees it; the destructor does not
    // run for a constructor that throws, so the release has to happen here.
    if (PQstatus(conn_) != CONNECTION_OK) {
        const std::string msg = PQerrorMessage(conn_);
        PQfinish(conn_);
        conn_ = nullptr;
        throw std::runtime_error("connection failed: " + msg);
    }
    // Without a receiver libpq prints notices to stderr. It keeps the raw this pointer, so the
    // object must stay at its address, which the deleted copy operations see to. The text is
    // copied because the result belongs to libpq and is gone after the call.
    PQsetNoticeReceiver(
        conn_,
        [](void* self, const PGresult* res) {
            static_cast<PgSession*>(self)->notices.emplace_back(PQresultErrorMessage(res));
        },
        this);
}

PgSession::~PgSession() {
    if (conn_) PQfinish(conn_);
}

// The reference points into this Result and lives only as long as it does. A missing row, a
// missing column and an SQL NULL all throw, so a caller that expects NULL has to look in rows
// itself.
const std::string& PgSession::Result::at(size_t r, size_t c) const {
    if (r >= rows.size() || c >= rows[r].size() || !rows[r][c])
        throw std::runtime_error("no value at row " + std::to_string(r));
    return *rows[r][c];
}

PgSession::Result PgSession::exec(const std::string& sql,
                                  const std::vector<std::optional<std::string>>& params) {
    // Holds pointers into params, not copies, with a null pointer for SQL NULL; params must stay
    // unchanged until PQexecParams returns.
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    // The null type list leaves the server to infer each parameter's type, and the null lengths
    // and formats mean text. Results are asked for as text too, by the final 0. This call accepts
    // a single SQL command, not several joined by semicolons.
    PGresult* res = PQexecParams(conn_, sql.c_str(), int(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0);
    Result out;
    const ExecStatusType st = PQresultStatus(res);
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
        for (int r = 0; r < PQntuples(res); ++r) {
            auto& row = out.rows.emplace_back();
            for (int c = 0; c < PQnfields(res); ++c)
                row.push_back(PQgetisnull(res, r, c)
                                  ? std::nullopt
                                  : std::optional<std::string>(PQgetvalue(res, r, c)));
        }
    } else {
        // An error raised in the client, such as a lost connection, carries no SQLSTATE. The
        // placeholder keeps sqlState non-empty, since ok() tests nothing else.
        const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        out.sqlState = state ? state : "?????";
        out.error = PQresultErrorMessage(res);
    }
    PQclear(res);
    return out;
}

PgSession::Result PgSession::must(const std::string& sql,
                                  const std::vector<std::optional<std::string>>& params) {
    Result r = exec(sql, params);
    if (!r.ok()) throw std::runtime_error(r.sqlState + ": " + r.error);
    return r;
}

// ---- PgCluster ------------------------------------------------------------------

QString PgCluster::sourceDir() { return QStringLiteral(KORVANTA_SOURCE_DIR); }

std::string PgCluster::migrationCount() {
    // Counts files named with three digits, an underscore and .sql, so other scripts in the folder
    // do not count.
    const QStringList files =
        QDir(sourceDir() + QStringLiteral("/server/pg"))
            .entryList({QStringLiteral("[0-9][0-9][0-9]_*.sql")}, QDir::Files);
    return std::to_string(files.size());
}

// Answers the program's output and errors as one text, for use in failure messages, and sets
// exitCode, with -1 for a program that crashed. With an empty user_ the program runs directly;
// otherwise runuser starts it, and the "--" keeps the program's own options from being read as
// runuser's.
QString PgCluster::runAsServerUser(const QString& program, const QStringList& args,
                                   int* exitCode) const {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // A folder the server user may enter (the test may run from /root).
    p.setWorkingDirectory(dir_);
    if (user_.isEmpty()) {
        p.start(program, args);
    } else {
        // root's PATH may lack the sbin folders.
        QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
        if (runuser.isEmpty())
            runuser = QStandardPaths::findExecutable(
                QStringLiteral("runuser"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        p.start(runuser,
                QStringList{QStringLiteral("-u"), user_, QStringLiteral("--"), program} + args);
    }
    if (!p.waitForFinished(120000)) p.kill();
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

PgCluster::PgCluster(Setup setup) {
    bin_ = findServerBin();
    if (bin_.isEmpty())
        throw failure(QStringLiteral(
            "PostgreSQL's server programs are missing (no /usr/lib/postgresql/*/bin/initdb): "
            "install postgresql-15 (scripts/deps.sh)"));
    QByteArray tmpl = QFile::encodeName(QDir::tempPath() + QStringLiteral("/korvanta-pg-XXXXXX"));
    // mkdtemp writes the final name over the X's, so tmpl must be a writable buffer and holds the
    // real path afterwards.
    if (!mkdtemp(tmpl.data())) throw failure(QStringLiteral("cannot make a temporary folder"));
    dir_ = QFile::decodeName(tmpl);
    if (geteuid() == 0) {
        // initdb refuses root: the server runs as an unprivileged user.
        user_ = QStringLiteral("nobody");
        const passwd* pw = getpwnam("nobody");
        if (!pw) throw failure(QStringLiteral("no user \"nobody\" to run the server as"));
        // mkdtemp opens the folder to its owner alone, so the server user could not even enter it
        // without this.
        if (chown(tmpl.constData(), pw->pw_uid, pw->pw_gid) != 0)
            throw failure(QStringLiteral("cannot hand the temporary folder to nobody"));
    }
    int rc = 0;
    const QString data = dir_ + QStringLiteral("/data");
    // The superuser is named postgres, the login that connect() uses for administration. The C
    // locale sorts text by bytes, the same on each machine. The trust method is what lets the
    // socket connections in without a password.
    QString out = runAsServerUser(
        bin_ + QStringLiteral("/initdb"),
        {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("postgres"),
         QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
         QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("--no-sync")},
        &rc);
    if (rc != 0) throw failure(QStringLiteral("initdb failed: ") + out);
    {
        // Passwords over TCP; the first matching line wins. Rewritten in
        // place, so the file keeps its owner.
        QFile hba(data + QStringLiteral("/pg_hba.conf"));
        if (!hba.open(QIODevice::ReadWrite))
            throw failure(QStringLiteral("cannot open pg_hba.conf"));
        const QByteArray rest = hba.readAll();
        // The old text is written back behind the new line, so the file only grows and needs no
        // truncating. The server reads it on starting, which is why this comes before start().
        hba.seek(0);
        hba.write("host all all 127.0.0.1/32 scram-sha-256\n" + rest);
    }
    port_ = freeLoopbackPort();
    start();
    if (setup == Setup::Bare) return;
    if (migrate() != 0) throw failure(QStringLiteral("the migrations failed"));
    // The logins need the role korvanta_till and the table korvanta.tills, so they can only follow
    // the migrations.
    addTill(kTillA, kShopA, true);
    addTill(kTillB, kShopB, false);
}

void PgCluster::start() {
    // arg() fills the lowest-numbered marker first: the folder goes to %1 and the port to %2,
    // although %2 stands earlier in the text. Turning off the flushes to disk trades durability in
    // a machine crash for speed, which a throw-away cluster can afford.
    const QString options =
        QStringLiteral(
            "-c listen_addresses='127.0.0.1' -c port=%2 -c unix_socket_directories='%1' "
            "-c password_encryption=scram-sha-256 "
            "-c fsync=off -c synchronous_commit=off -c full_page_writes=off")
            .arg(dir_)
            .arg(port_);
    int rc = 0;
    const QString data = dataDir();
    // With -w, pg_ctl returns once the server accepts connections or the 60 seconds of -t have
    // passed, so a caller may connect straight after.
    const QString out = runAsServerUser(
        bin_ + QStringLiteral("/pg_ctl"),
        {QStringLiteral("-D"), data, QStringLiteral("-l"), dir_ + QStringLiteral("/server.log"),
         QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
         options, QStringLiteral("start")},
        &rc);
    if (rc != 0) {
        QFile log(dir_ + QStringLiteral("/server.log"));
        log.open(QIODevice::ReadOnly);
        // pg_ctl itself says little more than that the start failed; the reason is in the server's
        // log.
        throw failure(QStringLiteral("pg_ctl start failed: ") + out +
                      QString::fromLocal8Bit(log.readAll()));
    }
    started_ = true;
}

void PgCluster::stop() {
    int rc = 0;
    const QString out =
        runAsServerUser(bin_ + QStringLiteral("/pg_ctl"),
                        {QStringLiteral("-D"), dataDir(), QStringLiteral("-w"),
                         QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("stop")},
                        &rc);
    if (rc != 0) throw failure(QStringLiteral("pg_ctl stop failed: ") + out);
    // Cleared only after a successful stop, so after a failed one the destructor still tries to
    // end the server.
    started_ = false;
}

PgCluster::~PgCluster() {
    // An immediate stop skips the closing checkpoint, which is wasted on data about to be deleted.
    // -w makes sure the server is gone before its folder is, and the exit code is ignored because
    // a destructor must not throw.
    if (started_) {
        int rc = 0;
        runAsServerUser(bin_ + QStringLiteral("/pg_ctl"),
                        {QStringLiteral("-D"), dir_ + QStringLiteral("/data"), QStringLiteral("-w"),
                         QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("stop")},
                        &rc);
    }
    if (!dir_.isEmpty()) QDir(dir_).removeRecursively();
}

std::string PgCluster::conninfo(const std::string& login) const {
    // Values are quoted for libpq's key=value form; none holds a quote.
    return "host='" + dir_.toStdString() + "' port=" + std::to_string(port_) + " user='" + login +
           "' dbname='postgres'";
}

std::string PgCluster::tcpConninfo(const std::string& login, const std::string& password,
                                   const std::string& database) const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user='" + login + "' password='" +
           password + "' dbname='" + database + "' connect_timeout=10";
}

std::string PgCluster::serverLog() const {
    // pg_ctl appends to this file, so the text from before a stop() and start() is still in it.
    QFile log(dir_ + QStringLiteral("/server.log"));
    if (!log.open(QIODevice::ReadOnly)) throw failure(QStringLiteral("no server log"));
    return log.readAll().toStdString();
}

std::unique_ptr<PgSession> PgCluster::connect(const std::string& login) const {
    return std::make_unique<PgSession>(conninfo(login));
}

int PgCluster::migrate() const {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Names the psql that belongs to the chosen server version. The script runs as this process's
    // own user, since it needs only the socket and not the server's files.
    env.insert(QStringLiteral("PSQL"), bin_ + QStringLiteral("/psql"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("bash"),
            {sourceDir() + QStringLiteral("/server/pg/migrate.sh"), QStringLiteral("-h"), dir_,
             QStringLiteral("-p"), QString::number(port_), QStringLiteral("-U"),
             QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("postgres")});
    if (!p.waitForFinished(120000)) p.kill();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // The caller gets just a number, so the script's output goes to stderr, where the test log
        // keeps it.
        fprintf(stderr, "%s\n", p.readAll().constData());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    return 0;
}

// Each login can be added once per cluster, as CREATE ROLE fails for a name that exists. Both the
// role and its row are made on one superuser session.
void PgCluster::addTill(const std::string& login, const std::string& shop, bool owner) const {
    auto admin = connect("postgres");
    // A role name cannot be a parameter: format's %I quotes it on the server.
    admin->must("SELECT set_config('korvanta.new_login', $1, false)", {login});
    // A DO block takes no parameters, so it reads the name from the setting made just before. That
    // setting lasts for the session, which is why both statements must use the same connection.
    admin->must(
        "DO $$ BEGIN EXECUTE format('CREATE ROLE %I LOGIN IN ROLE korvanta_till', "
        "current_setting('korvanta.new_login')); END $$");
    if (!shop.empty())
        admin->must("INSERT INTO korvanta.tills(login, shop, owner) VALUES ($1, $2, $3)",
                    {login, shop, std::string(owner ? "true" : "false")});
}

PgCluster& sharedCluster() {
    // Built by the first caller and destroyed at program exit, which stops the server. If the
    // constructor throws, the next call tries again.
    static PgCluster cluster;
    return cluster;
}

}  // namespace korvanta::testing
