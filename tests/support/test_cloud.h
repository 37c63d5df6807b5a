#pragma once
// The cloud the app's tests run on. By default the in-process server; with
// KORVANTA_TEST_CLOUD=postgres (the "cloud-pg" CTest label sets it) the
// PostgreSQL shop server on a throw-away cluster the test program starts
// once: each in-process backend a test makes stands for a database of its
// own, whose till belongs to the shop testing::kTestCloudShop, and engines
// sharing a backend share that database. Sign-in, functions and attestation
// stay in-process. While such a server answers, EngineFixture::settle waits
// for it in real time.

#include <memory>
#include <optional>

#include "app/core/cloud_bootstrap.h"
#include "platform/cloud/cloud_server.h"
#include "support/engine_fixture.h"

namespace korvanta::platform {
class LocalCloudBackend;
class LocalAuthBackend;
}  // namespace korvanta::platform

namespace korvanta::testing {

inline constexpr const char* kTestCloudShop = "0812345678";

// True when the tests' cloud is the PostgreSQL server.
bool testCloudIsPostgres();

// The engine's client on backend's cloud (CloudClient::inProcess, with the
// database on the PostgreSQL server when that is the tests' cloud).
std::shared_ptr<CloudClient> makeTestCloudClient(
    EngineFixture& fixture, std::shared_ptr<platform::LocalCloudBackend> backend,
    std::shared_ptr<platform::LocalAuthBackend> auth, const QString& pendingFile = {});

// Server state of backend's cloud, bypassing every client.
void serverCommit(const std::shared_ptr<platform::LocalCloudBackend>& backend,
                  std::vector<platform::CloudWrite> writes);
platform::CloudServerDocument serverDocument(
    const std::shared_ptr<platform::LocalCloudBackend>& backend, const QString& path);
std::vector<platform::CloudServerDocument> serverQuery(
    const std::shared_ptr<platform::LocalCloudBackend>& backend,
    const platform::CloudQueryShape& query);
qsizetype serverDocumentCount(const std::shared_ptr<platform::LocalCloudBackend>& backend);

}  // namespace korvanta::testing
