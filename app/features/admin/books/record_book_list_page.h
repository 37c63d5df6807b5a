#pragma once
// The skeleton both address-book pages share: app bar with the pull button,
// search field, count line, warning box, rows, empty text and the floating
// add button; the scope and same-actor checks; the cloud pull (one silent
// pull after the first frame).
//
// Object names (prefix + ): "_search", "_count", "_warning", "_rows",
// "_empty", "_add", "_pull", "_pull_spinner".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosAppBarIconButton;
class PosSpinner;

struct RecordBookPullResult {
    bool ok = false;
    QString message;
    int count = 0;
};

// Who started a flow: the staff id and normalised store id at its start.
struct RecordBookActor {
    QString staffId;
    QString storeId;  // normalised
};

class RecordBookListPage : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString prefix;  // object-name prefix
        QString title;
        QString searchHint;
        QString emptyWithStore;
        QString syncedNotice;  // "%1" is the count
    };

    RecordBookListPage(platform::EngineContext& ctx, Texts texts, QWidget* parent = nullptr);
    ~RecordBookListPage() override;

    QLineEdit* searchField() const { return search_; }
    bool pulling() const { return pulling_; }
    int rowCount() const { return rowCount_; }

    // No session: nothing. Otherwise pulls the session's shop; silent shows
    // no notice.
    void pullCloud(bool silent = false);
    // The session's store id ("" without a session).
    QString sessionStoreId() const;
    // The actor now, none without a session.
    std::optional<RecordBookActor> actor() const;
    // Whether a record of storeId may be acted on now.
    bool inScope(const QString& storeId) const;
    static bool sameActor(const QPointer<RecordBookListPage>& self, const RecordBookActor& actor);

    void notice(const QString& text);

protected:
    // Rows of the store's search, newest first; each row a widget.
    virtual QList<QWidget*> buildRows(const QString& storeId, const QString& query) = 0;
    virtual QString lastFailure() const = 0;  // the last result's message when not ok
    // Must not touch the page after its first wait.
    virtual QCoro::Task<RecordBookPullResult> pullStore(QString storeId) = 0;
    virtual void addRecord() = 0;
    // Call from the subclass constructor once its stores are watched.
    void start();
    void refresh();
    void showEvent(QShowEvent* event) override;

    platform::EngineContext* ctx_;

private:
    static QCoro::Task<void> runPull(QPointer<RecordBookListPage> self,
                                     QCoro::Task<RecordBookPullResult> pull, bool silent);
    void setPulling(bool on);

    Texts texts_;
    QLineEdit* search_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* warning_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* empty_ = nullptr;
    PosAppBarIconButton* pull_ = nullptr;
    PosSpinner* spinner_ = nullptr;
    bool pulling_ = false;
    bool firstShown_ = false;
    int rowCount_ = 0;
};

// A round badge of text's first character ("?" when empty).
QLabel* recordBookBadge(const QString& text, QWidget* parent = nullptr);
// An editor's field caption and one-line field.
QLabel* recordBookCaption(const QString& text, QWidget* parent);
QLineEdit* recordBookField(const QString& objectName, const QString& label, QWidget* parent);
// The notice text of a failed save or delete.
QString recordBookFailure(const QString& what, const std::exception& e);

}  // namespace korvanta
