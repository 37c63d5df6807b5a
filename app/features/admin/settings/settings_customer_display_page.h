#pragma once
// "/admin/settings/customer-display": the pictures the customer display
// shows while the customer is still shopping, at most six, in the order set
// here. The page works on its own copy of the stored list; only a save
// stores it.
//
// Object names: guide card "display_guide", empty tile "display_empty", strip
// "display_strip" of tiles "display_thumb_<i>" (badge "_badge", remove
// "_remove", chevrons "_left" and "_right", undecodable mark "_broken"),
// add tile "display_add_tile", add button "display_add", save
// "display_save".

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace korvanta::platform {
class EngineContext;
}

class QHBoxLayout;
class QScrollArea;

namespace korvanta {

class PosButton;

class SettingsCustomerDisplayPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxImages = 6;
    static constexpr int kMaxDimension = 1280;
    static constexpr int kTargetBytes = 81920;

    explicit SettingsCustomerDisplayPage(platform::EngineContext& ctx, QWidget* parent = nullptr);

    const QList<QByteArray>& images() const { return images_; }
    bool isSaving() const { return saving_; }

    void pickMore();
    void removeAt(int index);
    // Moves the image at from to position to, when both are positions.
    void move(int from, int to);
    void save();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void redraw();
    void fitStrip();
    void startThumbnails();
    static QCoro::Task<void> runPick(QPointer<SettingsCustomerDisplayPage> self,
                                     platform::EngineContext* ctx);
    static QCoro::Task<void> runSave(QPointer<SettingsCustomerDisplayPage> self,
                                     platform::EngineContext* ctx);
    static QCoro::Task<void> loadThumbnail(QPointer<SettingsCustomerDisplayPage> self,
                                           QByteArray bytes);

    platform::EngineContext* ctx_;
    QList<QByteArray> images_;
    bool saving_ = false;
    // Tile pictures decoded off the event loop; a null image for bytes that
    // do not decode.
    QHash<QByteArray, QImage> thumbnails_;
    QList<QByteArray> decoding_;

    QWidget* empty_ = nullptr;
    QScrollArea* strip_ = nullptr;
    QWidget* stripRow_ = nullptr;
    PosButton* add_ = nullptr;
    PosButton* save_ = nullptr;
};

void registerSettingsCustomerDisplayPage(platform::EngineContext& ctx);

}  // namespace korvanta
