#pragma once
// Base of the change-notifying stores that store cells hold: a QObject that
// emits changed() whenever its content changed.

#include <QObject>
#include <utility>

namespace korvanta::platform {

class ChangeNotifier : public QObject {
    Q_OBJECT
public:
    explicit ChangeNotifier(QObject* parent = nullptr) : QObject(parent) {}

    // Tells every watcher of the store that its content changed.
    void notifyListeners() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
};

// One value that notifies when it is set to a different one (a counter, a
// flag).
template <typename T>
class ValueNotifier : public ChangeNotifier {
public:
    explicit ValueNotifier(T initial = T{}, QObject* parent = nullptr)
        : ChangeNotifier(parent), value_(std::move(initial)) {}
    const T& value() const { return value_; }
    void setValue(T next) {
        if (value_ == next) return;
        value_ = std::move(next);
        notifyListeners();
    }

private:
    T value_;
};

}  // namespace korvanta::platform
