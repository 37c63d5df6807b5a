#pragma once
// The in-process cloud server: one client's connection to a shared
// LocalCloudBackend, behind the CloudServer interface. It answers at once
// (the default: the same timing as a direct call), on the next turn of the
// event loop, or from a worker thread, so the client core and the contract
// tests meet a server that answers later, as a network server does.
//
// Faults of the connection, for tests: a dropped connection fails every call
// with "unavailable" and says Unavailable until it is restored; a lost
// acknowledgement applies the next commit and then fails it with
// "deadline-exceeded", as a reply lost on the network would.

#include <QObject>
#include <QThread>
#include <map>
#include <memory>

#include "platform/cloud/cloud_server.h"
#include "platform/cloud/local_cloud_backend.h"

namespace korvanta::platform {

class LocalCloudServer final : public CloudServer {
public:
    enum class Answer { AtOnce, NextTurn, WorkerThread };
    // Keys: as stored, or sorted as JSONB answers them (shorter keys first,
    // then by bytes), so a client that relied on the order would show it.
    enum class Keys { AsStored, Reordered };
    explicit LocalCloudServer(std::shared_ptr<LocalCloudBackend> backend,
                              Answer answer = Answer::AtOnce, Keys keys = Keys::AsStored);
    ~LocalCloudServer() override;
    LocalCloudServer(const LocalCloudServer&) = delete;
    LocalCloudServer& operator=(const LocalCloudServer&) = delete;

    QCoro::Task<CloudServerDocument> get(QString path) override;
    QCoro::Task<std::vector<CloudServerDocument>> query(CloudQueryShape shape) override;
    QCoro::Task<CloudCommitResult> commit(CloudCommitRequest request) override;
    QCoro::Task<CloudChanges> changesSince(quint64 version) override;
    QCoro::Task<CloudChangedServerPage> changedIn(CloudChangedQuery query) override;
    CloudServerState state() const override;
    quint64 addObserver(Observer observer) override;
    void removeObserver(quint64 id) override;

    LocalCloudBackend& backend() { return *backend_; }
    const std::shared_ptr<LocalCloudBackend>& sharedBackend() const { return backend_; }
    Answer answer() const { return answer_; }

    void dropConnection();
    void restoreConnection();
    void loseNextAcknowledgement() { loseAck_ = true; }
    // Calls started and not yet answered.
    int callsInFlight() const { return *inFlight_; }

private:
    template <typename T, typename F>
    QCoro::Task<T> call(F work);
    template <typename T, typename F>
    T now(F& work);
    void requireConnected() const;
    void notify(const std::function<void(const Observer&)>& fn);

    std::shared_ptr<LocalCloudBackend> backend_;
    Answer answer_;
    Keys keys_;
    quint64 backendObserver_ = 0;
    bool connected_ = true;
    bool loseAck_ = false;
    std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
    std::map<quint64, Observer> observers_;
    quint64 nextObserver_ = 1;
    std::unique_ptr<QObject> context_;  // receiver of posted answers and notices
    // The server's own thread, for a server that answers from another thread.
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<QObject> threadContext_;
};

}  // namespace korvanta::platform
