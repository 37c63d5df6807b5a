#pragma once
// The row pictures of a list view: read from the image loader's memory
// cache, else loaded once per address until it lands (a failed address is
// not asked again); the view repaints when a load ends.

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>

namespace korvanta {

namespace platform {
class EngineContext;
}

class RowThumbCache {
public:
    // view: what repaints when a picture lands; decodeBox: the decoded size.
    RowThumbCache(QWidget* view, QSize decodeBox, QString label);
    ~RowThumbCache();
    RowThumbCache(const RowThumbCache&) = delete;
    RowThumbCache& operator=(const RowThumbCache&) = delete;

    // The picture of url when it is in, else null (a load is asked for).
    QImage thumbFor(platform::EngineContext& ctx, const QString& url);
    // Whether the picture of url failed to load (or may not be loaded).
    bool failed(const QString& url) const { return loads_->failed.value(url, false); }

private:
    struct Loads {
        QHash<QString, bool> failed;  // address -> failed (absent: not asked)
    };
    void request(platform::EngineContext& ctx, const QString& url);

    QPointer<QWidget> view_;
    QSize box_;
    QString label_;
    std::shared_ptr<Loads> loads_ = std::make_shared<Loads>();
};

}  // namespace korvanta
