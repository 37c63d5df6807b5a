#pragma once
// What the demo shop sees in place of a feature it cannot use.

#include <QWidget>

namespace korvanta {

class DemoFeatureNotice : public QWidget {
    Q_OBJECT
public:
    explicit DemoFeatureNotice(const QString& featureTitle, QWidget* parent = nullptr);
    QString featureTitle() const { return featureTitle_; }
    static QString titleLine(const QString& featureTitle);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString featureTitle_;
};

// A PosWorkspace with a back button and the feature title over the notice.
class DemoRestrictedPage : public QWidget {
    Q_OBJECT
public:
    explicit DemoRestrictedPage(const QString& featureTitle, QWidget* parent = nullptr);
};

}  // namespace korvanta
