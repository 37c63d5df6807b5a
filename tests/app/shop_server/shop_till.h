#pragma once
// Till programs on one real shop server. A till is this program itself,
// started as a child with KORVANTA_SHOP_TILL naming its data folder: it
// joins the server (a pairing code) or starts on the login it keeps, and
// reads one command a line on stdin, answering one JSON line on stdout.
// The parent side starts and stops the server, starts and kills tills, and
// reads what the server holds as its superuser.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "platform/json/json_fwd.h"

namespace korvanta::testing {

class PgCluster;

// The child's body; answers its exit code.
int runShopTill();
// True when this process was started as a till (the variable is set).
bool isShopTillProcess();

// The shared cluster with the pairing login trusted on loopback, as the
// server script has it.
PgCluster& shopServer();
// Stops the server (fast shutdown) and starts it again on the same port.
void stopShopServer();
void startShopServer();
// A fresh owner pairing code of a shop, made by the server's first-owner
// function.
QString firstOwnerCode(const QString& shop);
// The server address a till pairs at (the pairing login on loopback TCP).
QString pairingUri();

// Superuser reads of what the server holds.
struct ShopServerView {
    explicit ShopServerView(QString shop);
    // Receipt ids of the shop's sales in the cloud (each path is unique, so
    // a doubled upload shows as a count that differs from the device's).
    QStringList receiptIds() const;
    // The shared stock of a product in the shop's patches document.
    double sharedStock(const QString& productId) const;
    // A document's body as JSON text, empty when absent.
    std::string body(const QString& path) const;
    // Rows of the change log and of applied commits for the shop.
    long long changeRows() const;
    // Ends the sessions of the shop's tills from the server side.
    int terminateTillSessions() const;
    QString shop;
};

// One till program.
class ShopTill {
public:
    // dataDir is kept across restarts; code is used when nothing is kept.
    ShopTill(QString name, QString dataDir, QString shop, QString code = {});
    ~ShopTill();

    // Starts the program and waits for its "ready" line.
    platform::Json start(int timeoutMs = 60000);
    // Starts it without waiting; next() then answers the "ready" line.
    void launch();
    // Sends a command without waiting.
    void send(const QString& line);
    // Waits for the next answer line.
    platform::Json next(int timeoutMs = 60000);
    platform::Json call(const QString& line, int timeoutMs = 60000);
    // SIGKILL; waits for the end.
    void kill();
    // "quit" and wait.
    void quit();
    bool running() const;
    // Everything the program wrote on stderr (its log) so far.
    QByteArray log();

    const QString name;
    const QString dataDir;
    const QString shop;
    QString code;

private:
    std::unique_ptr<QProcess> process_;
    QByteArray out_;
    QByteArray err_;
};

}  // namespace korvanta::testing
