#pragma once
// The product editor's photo card: a preview of the working photo and the
// buttons that change it. It shows what it is given; the editor owns the
// photo and the work behind each button.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QAbstractButton;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

// The picture a "data:" reference carries (Base64 after its last comma);
// empty when it carries none.
QByteArray decodeDataReference(const QString& reference);

// The notice after a pick: pickedBytes went in, bytes came out.
QString pickedPhotoNotice(qint64 pickedBytes, qint64 bytes);

struct PhotoCardActions {
    std::function<void()> camera;
    std::function<void()> gallery;
    std::function<void()> crop;
    std::function<void()> remove;
};

class PhotoCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int kNarrowPreviewHeight = 128;
    static constexpr int kWidePreviewSide = 280;

    enum class Preview { empty, loading, picture, broken };

    PhotoCard(platform::EngineContext& ctx, PhotoCardActions actions, QWidget* parent = nullptr);
    ~PhotoCard() override;

    void setPhoto(const std::optional<QString>& reference, const std::optional<QByteArray>& bytes);
    void setLocked(bool locked);
    void setWide(bool wide);

    bool hasPhoto() const { return hasPhoto_; }
    bool isWide() const { return wide_; }
    Preview preview() const { return preview_; }
    const QImage& picture() const { return picture_; }

private:
    class View;
    static QCoro::Task<void> loadWeb(QPointer<PhotoCard> self, QString reference, quint64 serial);
    void showPicture(const QImage& image);
    void relayout();
    void refreshButtons();

    platform::EngineContext& ctx_;
    PhotoCardActions actions_;
    bool hasPhoto_ = false;
    bool locked_ = false;
    bool wide_ = false;
    bool laidOut_ = false;
    Preview preview_ = Preview::empty;
    QImage picture_;
    quint64 serial_ = 0;

    View* view_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    PosButton* gallery_ = nullptr;
    PosButton* camera_ = nullptr;
    PosButton* crop_ = nullptr;
    PosButton* remove_ = nullptr;
    QAbstractButton* removeIcon_ = nullptr;
};

}  // namespace korvanta
