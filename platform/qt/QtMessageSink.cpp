/*
 * Shows a message in a modal QMessageBox with the matching icon and blocks until the user closes
 * it.
 */
#include "platform/qt/QtMessageSink.h"

#include <QMessageBox>

namespace zel {

int QtMessageSink::ShowMessage(const std::string& text, unsigned type)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Only the icon bits count: 0x31 masks to 0x30, a warning.
    switch (type & 0xF0u) {
    case MB_ICONERROR:
        icon = QMessageBox::Critical;
        break;
    case MB_ICONWARNING:
        icon = QMessageBox::Warning;
        break;
    case MB_ICONINFORMATION:
        icon = QMessageBox::Information;
        break;
    default:
        break;
    }
    QMessageBox box(icon, QString::fromStdString(m_title), QString::fromStdString(text),
                    QMessageBox::Ok, m_parent);
    // Plain text keeps Qt from reading a message with tags in it as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1; // IDOK
}

} // namespace zel
