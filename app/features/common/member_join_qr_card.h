#pragma once
// The member sign-up link as a QR code for a customer to scan at the
// counter: title, hint, the code, the link text and a close button.

#include <QString>
#include <QWidget>
#include <functional>

namespace korvanta {

class MemberJoinQrCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 440;
    static constexpr int kMargin = 24;
    static constexpr int kQrPngSize = 600;
    static constexpr int kQrShown = 280;

    MemberJoinQrCard(QString link, std::function<void()> onClose, QWidget* parent = nullptr);
    const QString& link() const { return link_; }

private:
    QString link_;
};

}  // namespace korvanta
