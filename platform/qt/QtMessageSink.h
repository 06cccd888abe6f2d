#pragma once
// Messages as message boxes: the application's title on the box, the icon of the message's
// type, one OK button. The box is modal to the application's windows.
#include "platform/core/MessageSink.h"

#include <string>

class QWidget;

namespace zel {

class QtMessageSink final : public MessageSink {
public:
    // `title` is the application's title ("Lorvane").
    explicit QtMessageSink(std::string title) : m_title(std::move(title)) {}
    // The window the boxes are centred on; null: the screen.
    void SetParent(QWidget* parent) { m_parent = parent; }
    int ShowMessage(const std::string& text, unsigned type) override;

private:
    std::string m_title;
    QWidget* m_parent = nullptr;
};

} // namespace zel
