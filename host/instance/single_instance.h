#pragma once
// One running program per data folder: a second start on the same folder
// hands over to the first ("activate" on a user-only local socket) and ends;
// another folder runs an instance of its own. Two processes on one
// preference file would break the history lock both engines share.

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace korvanta {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome { first, handedOver };
    static constexpr qsizetype kMaxMessage = 64;

    explicit SingleInstance(QObject* parent = nullptr);

    // The socket of the folder: the application id and a hash of the
    // canonical folder, in XDG_RUNTIME_DIR, else the temporary folder.
    static QString socketPath(const QString& dataFolder);

    // Before any engine is made. A socket nobody answers is stale: it goes,
    // and this process listens.
    Outcome claim(const QString& dataFolder);

Q_SIGNALS:
    // Another start on the same folder asked this one to come forward.
    void activationRequested();

private:
    bool handOver(const QString& path);
    bool listen(const QString& path);
    void serve();
    QLocalServer server_;
};

}  // namespace korvanta
