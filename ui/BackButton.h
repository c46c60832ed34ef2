// The mouse's first extra button goes back through the listings anywhere in
// the application, except in a message box or file dialog, which keep it.
#pragma once

#include <QObject>

#include <functional>

class TBackButton final : public QObject {
    Q_OBJECT
public:
    // Watches every event of the application until parent goes.
    TBackButton(std::function<void()> back, QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> back_;
};
