#pragma once
// The display's entry for one detail of a money transfer the till asks for
// (bank, account number, account name or amount), with its own Thai and
// English name keyboard and the banks' logo badges.

#include <QCoro/QCoroFwd>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/json/json_fwd.h"

class QLabel;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

// The badge code of a bank's whole Thai name, or none.
std::optional<QString> bankLogoAsset(const QString& bankName);

// A 32 × 32 badge: the bank's logo, else a grey bank icon.
class BankLogo : public QWidget {
    Q_OBJECT
public:
    // resourceRoot is where the badges live (tests give another).
    explicit BankLogo(const std::optional<QString>& bankName, QWidget* parent = nullptr,
                      const QString& resourceRoot = QStringLiteral(":/assets/icons/banks/"));
    bool showsLogo() const { return !image_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

class AccountNameEntry : public QWidget {
    Q_OBJECT
public:
    AccountNameEntry(const QString& cardName, const QString& value,
                     std::function<void(const QString&)> onChange, bool enabled,
                     QWidget* parent = nullptr);

    const QString& value() const { return value_; }
    bool usesCard() const { return useCard_; }
    const QString& layoutName() const { return layout_; }
    // Whether the keyboard shows (not while the card's name is used).
    bool showsKeyboard() const;
    void setEntryEnabled(bool enabled);

private:
    void press(const QString& key);
    void change(const QString& name);
    void useCardName();
    void useOtherName();
    void rebuildKeyboard();
    void refresh();

    QString cardName_;
    QString value_;
    std::function<void(const QString&)> onChange_;
    bool enabled_;
    bool useCard_;
    QString layout_ = QStringLiteral("TH");
    PosButton* cardChoice_;
    PosButton* otherChoice_;
    QLabel* nameBox_;
    QLabel* cardHint_;
    QWidget* keyboard_;
};

class CustomerTransferEntry : public QWidget {
    Q_OBJECT
public:
    CustomerTransferEntry(platform::EngineContext& ctx, const platform::Json& request,
                          QWidget* parent = nullptr);
    ~CustomerTransferEntry() override;

    const QString& value() const { return value_; }
    bool isSending() const { return sending_; }
    bool isBankListOpen() const { return listOpen_; }
    const std::optional<QString>& notice() const { return notice_; }
    QString headingText() const;
    // The confirm button's work.
    void submit();

private:
    enum class Kind { bank, accountNo, accountName, amount };
    void pressKey(const QString& key);
    void toggleList();
    void chooseBank(const QString& bank);
    void setNotice(std::optional<QString> notice);
    void buildBody();
    void refresh();
    static QCoro::Task<void> send(QPointer<CustomerTransferEntry> self, QString field,
                                  QString requestId, QString value);

    platform::EngineContext& ctx_;
    QString requestId_;
    QString field_;
    Kind kind_;
    QString bank_;
    QString cardName_;
    QStringList banks_;
    QString value_;
    bool sending_ = false;
    bool listOpen_ = false;
    std::optional<QString> notice_;
    QVBoxLayout* body_;
    QLabel* heading_;
    QLabel* noticeLabel_;
    PosButton* confirm_;
    // Bank field.
    PosButton* selector_ = nullptr;
    QWidget* bankList_ = nullptr;
    // Number fields.
    QLabel* valueBox_ = nullptr;
    QList<PosButton*> keys_;
    AccountNameEntry* nameEntry_ = nullptr;
};

}  // namespace korvanta
