// The cloud contract suite (tests/platform/cloud/cloud_contract_test.cpp)
// against the PostgreSQL server: two client cores, each on its own
// connection of one till, on a cluster of their own. The suite writes to a
// few shops at random, so there every family it touches is shared; the
// shop rules have their own tests (pg_functions_test).
#if __has_include("platform/cloud/local_cloud_server.h")

#include <QCoreApplication>
#include <QElapsedTimer>

#include "../cloud/cloud_test_support.h"
#include "pg_cluster.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/cloud/pg/pg_cloud_server.h"

using namespace korvanta::platform;
using namespace korvanta::platform::testing;

namespace {

korvanta::testing::PgCluster& contractCluster() {
    static korvanta::testing::PgCluster& cluster = []() -> korvanta::testing::PgCluster& {
        static korvanta::testing::PgCluster c;
        auto admin = c.connect("postgres");
        admin->must(
            "INSERT INTO korvanta.families(name, kind) SELECT unnest($1::text[]), 'system' "
            "ON CONFLICT (name) DO UPDATE SET kind = 'system'",
            {std::string("{shopSales,shopProfiles,shopProductPatches,shopTills,shopStaff,"
                         "shopCoupons,deviceHealth,systemControl,a,c,kinds,names,big}")});
        c.addTill("till_contract", "1", true);
        return c;
    }();
    return cluster;
}

class PgHarness : public CloudHarness {
public:
    PgHarness() {
        auto admin = contractCluster().connect("postgres");
        // Every test starts on an empty server.
        admin->must("TRUNCATE korvanta.documents, korvanta.changes, korvanta.applied_commits");
        PgCloudTarget target;
        target.host = contractCluster().socketDir();
        target.port = contractCluster().port();
        target.database = QStringLiteral("postgres");
        target.login = QStringLiteral("till_contract");
        target.sslMode = QStringLiteral("disable");
        for (int i = 0; i < 2; ++i) {
            servers_[i] = std::make_shared<PgCloudServer>(target);
            QElapsedTimer t;
            t.start();
            while (!servers_[i]->connected() && t.elapsed() < kRealWaitMs)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clients_[i] = std::make_unique<LocalCloudDatabase>(servers_[i], time_);
        }
    }
    ~PgHarness() override { settle(); }
    CloudDatabase& client(int index) override { return *clients_[index]; }
    void setOffline(int index, bool offline) override { clients_[index]->setOffline(offline); }
    VirtualTimeSource& time() override { return time_; }
    // Idle: nothing asked is unanswered, and each connection has heard of
    // every commit either made (notifications come a moment later).
    bool serverIdle() override {
        const quint64 made =
            std::max(servers_[0]->committedVersion(), servers_[1]->committedVersion());
        for (const auto& s : servers_)
            if (s->callsInFlight() != 0 || (s->connected() && s->heardVersion() < made))
                return false;
        return true;
    }

private:
    VirtualTimeSource time_;
    std::shared_ptr<PgCloudServer> servers_[2];
    std::unique_ptr<LocalCloudDatabase> clients_[2];
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Postgres, CloudContract,
                         ::testing::Values(CloudHarnessFactory{
                             "Postgres", [] { return std::make_unique<PgHarness>(); }}),
                         harnessName);

#endif
