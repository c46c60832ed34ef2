// The window's message boxes and beeps. Tests answer in their place.
#pragma once

#include <QMessageBox>

#include <functional>
#include <string>

// A modal box with an OK button over the active window.
void ShowMessage(const std::string &caption, const std::string &text,
                 QMessageBox::Icon icon = QMessageBox::NoIcon);
// The desktop's default beep.
void Beep();

// What tests put in place of the boxes and beeps; empty members restore them.
struct TMessageCatcher {
    std::function<void(const std::string &caption, const std::string &text, QMessageBox::Icon icon)> Box;
    std::function<void()> Beep;
};
void SetMessageCatcher(TMessageCatcher catcher);
