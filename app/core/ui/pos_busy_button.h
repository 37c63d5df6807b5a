#pragma once
// A filled button of a fixed height that shows a white progress ring in
// place of its label while busy. The button is named name, the ring
// name + "_ring".

#include <QString>
#include <QWidget>

namespace korvanta {

class PosButton;
class PosSpinner;

class PosBusyButton : public QWidget {
    Q_OBJECT
public:
    PosBusyButton(const QString& label, const QString& name, int height, int ringDiameter,
                  QWidget* parent = nullptr);
    PosButton* button() const { return button_; }
    PosSpinner* ring() const { return ring_; }
    bool isBusy() const { return busy_; }
    void setBusy(bool busy);

private:
    QString label_;
    PosButton* button_;
    PosSpinner* ring_;
    bool busy_ = false;
};

}  // namespace korvanta
