/*
 * Declares three QWidget panels that each hold a platform::EngineContext by reference, so the
 * context must outlive them. The phone and top-up panels keep typed input as strings and pass
 * copies of it to a static coroutine, while the consent panel keeps a pair of flags. Outside code
 * can only read this state through const getters; every function that could change it is private
 * or protected.
 */
#pragma once
// The display's entry panels for the member phone, the privacy consent and
// the mobile top-up. Each sends one reply through its engine's bridge and
// then locks; the till moves on by pushing another mode.

#include <QCoro/QCoroFwd>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QGridLayout;
class QStackedWidget;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

class MemberPhonePad : public QWidget {
    Q_OBJECT
public:
    MemberPhonePad(platform::EngineContext& ctx, const QString& title, QWidget* parent = nullptr);

    const QString& digits() const { return digits_; }
    bool isSent() const { return sent_; }
    QString titleText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void press(const QString& key);
    void refresh();
    // Static, with the panel in a QPointer and the digits by value: a coroutine can still be
    // suspended when its panel is deleted, and the pointer then reads as null instead of dangling.
    static QCoro::Task<void> send(QPointer<MemberPhonePad> self, QString digits);

    platform::EngineContext& ctx_;
    QString digits_;
    bool sent_ = false;
    QLabel* title_;
    QLabel* field_;
    QLabel* sentLine_;
    QList<PosButton*> keys_;
};

class ConsentPanel : public QWidget {
    Q_OBJECT
public:
    ConsentPanel(platform::EngineContext& ctx, const QString& text, QWidget* parent = nullptr);

    bool isAnswered() const { return answered_; }
    // Starts false, as does answered_, so false alone doesn't separate a refusal from no answer
    // yet; read isAnswered() as well.
    bool isAccepted() const { return accepted_; }
    QString titleText() const;
    // The body under the title; none for a one-line text.
    std::optional<QString> bodyText() const;

private:
    void answer(bool accepted);

    platform::EngineContext& ctx_;
    bool answered_ = false;
    bool accepted_ = false;
    QLabel* title_;
    QLabel* body_ = nullptr;
    QWidget* buttons_;
    QLabel* result_;
};

class TopupEntryPanel : public QWidget {
    Q_OBJECT
public:
    explicit TopupEntryPanel(platform::EngineContext& ctx, QWidget* parent = nullptr);

    int step() const { return step_; }
    const QString& network() const { return network_; }
    const QString& phone() const { return phone_; }
    const QString& amount() const { return amount_; }
    bool isSent() const { return sent_; }
    QString headingText() const;
    QString summaryText() const;

private:
    void chooseNetwork(const QString& network);
    void pressPhone(const QString& key);
    void pressAmount(const QString& key);
    void goTo(int step);
    void sendTopup();
    void refresh();
    qint64 amountValue() const;
    static QCoro::Task<void> send(QPointer<TopupEntryPanel> self, QString network, QString phone,
                                  double amount);

    platform::EngineContext& ctx_;
    int step_ = 0;
    // Starts filled, unlike phone_ and amount_, so network() has a value before anything is
    // pressed.
    QString network_ = QStringLiteral("AIS");
    QString phone_;
    QString amount_;
    bool sent_ = false;
    QList<QLabel*> marker_;
    QLabel* heading_;
    QStackedWidget* pages_;
    QList<PosButton*> networkButtons_;
    QLabel* phoneField_;
    QLabel* amountField_;
    PosButton* sendButton_;
    QLabel* summary_;
};

}  // namespace korvanta
