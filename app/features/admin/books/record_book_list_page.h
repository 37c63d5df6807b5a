#pragma once
// The skeleton both address-book pages share: app bar with the pull button,
// search field, count line, warning box, rows, empty text and the floating
// add button; the scope and same-actor checks; the cloud pull (one silent
// pull after the first frame).
//
// Object names (prefix + ): "_search", "_count", "_warning", "_rows" (the
// RecordBookListView), "_empty", "_add", "_pull", "_pull_spinner".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <any>
#include <functional>
#include <optional>

#include "app/features/admin/books/record_book_rows.h"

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
    RecordBookListView* rowsView() const { return view_; }
    bool pulling() const { return pulling_; }
    int rowCount() const { return model_->rowCount(); }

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

    // The add/edit flow: shows editor under title; when it answers a Draft
    // while the actor is unchanged, save(draft, session store id) runs and
    // the page notices done, or the failure (what names it in the log).
    template <typename Draft>
    static QCoro::Task<void> runEditor(QPointer<RecordBookListPage> self, RecordBookActor actor,
                                       QString title, QWidget* editor,
                                       std::function<QCoro::Task<void>(Draft, QString)> save,
                                       QString what, QString done);
    // The delete flow: the question (prefix names its dialog), then remove
    // while the actor is unchanged, then "ลบแล้ว" or the failure.
    static QCoro::Task<void> runDelete(QPointer<RecordBookListPage> self, RecordBookActor actor,
                                       QString prefix, QString question, QString text,
                                       std::function<QCoro::Task<void>()> remove, QString what);

protected:
    // Rows of the store's search, newest first; the subclass keeps the
    // records behind them for rowTapped and rowLongPressed.
    virtual QList<RecordBookRow> searchRows(const QString& storeId, const QString& query) = 0;
    virtual void rowTapped(int row) = 0;
    virtual void rowLongPressed(int row) = 0;
    virtual QString lastFailure() const = 0;  // the last result's message when not ok
    // Must not touch the page after its first wait.
    virtual QCoro::Task<RecordBookPullResult> pullStore(QString storeId) = 0;
    virtual void addRecord() = 0;
    // Call from the subclass constructor once its stores are watched.
    void start();
    // Shown: the rows, count, warning and empty text now; hidden: on the
    // next show.
    void refresh();
    void showEvent(QShowEvent* event) override;

    platform::EngineContext* ctx_;

private:
    // Awaits the editor's answer (a route result) on the page's behalf.
    static QCoro::Task<std::any> openEditor(QPointer<RecordBookListPage> self, QString title,
                                            QWidget* editor);
    static QCoro::Task<void> finishSave(QPointer<RecordBookListPage> self, QCoro::Task<void> save,
                                        QString what, QString done);
    static QCoro::Task<void> runPull(QPointer<RecordBookListPage> self,
                                     QCoro::Task<RecordBookPullResult> pull, bool silent);
    void setPulling(bool on);

    Texts texts_;
    QLineEdit* search_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* warning_ = nullptr;
    RecordBookModel* model_ = nullptr;
    RecordBookListView* view_ = nullptr;
    QLabel* empty_ = nullptr;
    PosAppBarIconButton* pull_ = nullptr;
    PosSpinner* spinner_ = nullptr;
    bool pulling_ = false;
    bool firstShown_ = false;
    bool dirty_ = true;
};

// A page of one kind of record: the records behind the rows, a tap opens
// one, a long press asks to delete it.
template <typename Record>
class RecordBookPageOf : public RecordBookListPage {
public:
    using RecordBookListPage::RecordBookListPage;
    virtual void edit(std::optional<Record> existing) = 0;
    virtual void confirmDelete(Record record) = 0;

protected:
    // The records of rows, in their order; subclasses set them with the rows.
    QList<Record> shown_;

    void rowTapped(int row) override {
        if (row >= 0 && row < shown_.size()) edit(shown_.at(row));
    }
    void rowLongPressed(int row) override {
        if (row >= 0 && row < shown_.size()) confirmDelete(shown_.at(row));
    }
};

template <typename Draft>
QCoro::Task<void> RecordBookListPage::runEditor(
    QPointer<RecordBookListPage> self, RecordBookActor actor, QString title, QWidget* editor,
    std::function<QCoro::Task<void>(Draft, QString)> save, QString what, QString done) {
    const std::any answer = co_await openEditor(self, std::move(title), editor);
    const Draft* draft = std::any_cast<Draft>(&answer);
    if (!draft || !sameActor(self, actor)) co_return;
    co_await finishSave(self, save(*draft, self->sessionStoreId()), std::move(what),
                        std::move(done));
}

// The editor page both books share: captioned fields in one column, an
// error line and a save button ("_error", "_save"; the page "_editor").
// The focus field takes the focus a moment after the page first shows.
class RecordBookEditor : public QWidget {
    Q_OBJECT
public:
    // Answers the valid draft through the page's route; else shows why not.
    virtual void save() = 0;

protected:
    RecordBookEditor(const QString& prefix, QWidget* parent);
    QLineEdit* addField(const QString& label, const QString& name, const QString& value);
    // The error line and the save button, after the fields.
    void finish(QWidget* focus);
    void showError(const QString& text);
    // Closes the route with the draft; nothing without one.
    template <typename Draft>
    void answer(const std::optional<Draft>& draft) {
        if (draft) closeWith(std::any(*draft));
    }
    void showEvent(QShowEvent* event) override;

    QVBoxLayout* column_ = nullptr;

private:
    void closeWith(std::any draft);
    QString prefix_;
    QLabel* error_ = nullptr;
    QWidget* focus_ = nullptr;
    bool shown_ = false;
};

// A round badge of text's first character ("?" when empty).
QLabel* recordBookBadge(const QString& text, QWidget* parent = nullptr);
// An editor's field caption and one-line field.
QLabel* recordBookCaption(const QString& text, QWidget* parent);
QLineEdit* recordBookField(const QString& objectName, const QString& label, QWidget* parent);
// The notice text of a failed save or delete.
QString recordBookFailure(const QString& what, const std::exception& e);

}  // namespace korvanta
