#include "apps/obconfig/PortConfigWindow.h"

#include "platform/qt/FormWidget.h"
#include "portconfig/OBConfigDlg.h"
#include "resources/PortConfigTemplate.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace zel {

QIcon ElevationShieldIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size;
        QPainterPath shield;
        shield.moveTo(s * 0.5, s * 0.06);
        shield.lineTo(s * 0.9, s * 0.2);
        shield.cubicTo(s * 0.9, s * 0.6, s * 0.75, s * 0.82, s * 0.5, s * 0.96);
        shield.cubicTo(s * 0.25, s * 0.82, s * 0.1, s * 0.6, s * 0.1, s * 0.2);
        shield.closeSubpath();
        p.fillPath(shield, QColor(0x1f, 0x5f, 0xbf));
        // The right half and the lower left in gold, as quarters of a shield's field.
        p.setClipPath(shield);
        p.fillRect(QRectF(s * 0.5, 0, s * 0.5, s * 0.5), QColor(0xf2, 0xc2, 0x1b));
        p.fillRect(QRectF(0, s * 0.5, s * 0.5, s * 0.5), QColor(0xf2, 0xc2, 0x1b));
        p.setClipping(false);
        p.setPen(QPen(QColor(0x20, 0x20, 0x20), std::max(1.0, s / 16)));
        p.drawPath(shield);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

PortConfigWindow::PortConfigWindow(ControlModel& model, COBConfigDlg& dialog, const QIcon& icon)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      m_model(model), m_dialog(dialog)
{
    m_form = new FormWidget(model, PortConfigTemplate(), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (!icon.isNull()) {
        setWindowIcon(icon); // both the large and the small icon
    }

    // The one-line labels keep to one line, as the dialog's narrower font would.
    for (QLabel* label : m_form->findChildren<QLabel*>()) {
        label->setWordWrap(false);
    }
    if (auto* notice = qobject_cast<QLabel*>(m_form->ControlWidget(kPortNotice))) {
        notice->setWordWrap(true);
        notice->setFrameStyle(QFrame::Box | QFrame::Plain);
        notice->setLineWidth(1);
        notice->setMargin(2);
    }
    if (auto* edit = qobject_cast<QLineEdit*>(m_form->ControlWidget(kPortScanHeadEdit))) {
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    }
    if (auto* set = qobject_cast<QPushButton*>(m_form->ControlWidget(kPortSetButton))) {
        set->setDefault(m_model.Get(kPortSetButton).defaultButton);
    }
    // Told after the form binding, so the additions below see the widgets already updated.
    m_model.AddObserver(this);
    dialog.SetWindowListener([this] { SyncDialog(); });
    SyncNotice();
    SyncShield();
    SyncDialog();
}

PortConfigWindow::~PortConfigWindow()
{
    m_dialog.SetWindowListener({});
    m_model.RemoveObserver(this);
}

void PortConfigWindow::OnControlChanged(int id, ControlChange change)
{
    if (id == kPortNotice && change == ControlChange::Text) {
        SyncNotice();
    } else if (id == kPortSetButton && change == ControlChange::Styles) {
        SyncShield();
    }
}

void PortConfigWindow::reject()
{
    // Escape is the Cancel command; the window closes when the dialog has ended.
    m_dialog.OnCancel();
}

void PortConfigWindow::SyncDialog()
{
    setWindowTitle(QString::fromStdString(m_dialog.Caption()));
    if (const std::optional<int> result = m_dialog.Result()) {
        done(*result);
        return;
    }
    setVisible(m_dialog.Visible());
}

void PortConfigWindow::SyncNotice()
{
    // The line break of the text is "\r\n", which a label shows as one break.
    // The one-line labels keep to one line, as the dialog's narrower font would.
    for (QLabel* label : m_form->findChildren<QLabel*>()) {
        label->setWordWrap(false);
    }
    if (auto* notice = qobject_cast<QLabel*>(m_form->ControlWidget(kPortNotice))) {
        notice->setWordWrap(true);
        QString text = QString::fromStdString(m_model.Text(kPortNotice));
        text.remove(QLatin1Char('\r'));
        notice->setText(text);
    }
}

void PortConfigWindow::SyncShield()
{
    if (auto* set = qobject_cast<QPushButton*>(m_form->ControlWidget(kPortSetButton))) {
        const bool shield = (m_model.Get(kPortSetButton).styles & control_style::Shield) != 0;
        set->setIcon(shield ? ElevationShieldIcon() : QIcon());
    }
}

} // namespace zel
