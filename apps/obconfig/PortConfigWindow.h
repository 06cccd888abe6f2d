#pragma once
// Dialog 102 on screen: a fixed-size top-level dialog with a caption and no system menu, the
// template's controls bound to the dialog's control model by the generic form binding, and what
// this dialog adds to it: the thin border of the notice, the digits-only edit, the elevation
// shield on button 1, the caption, the icon, hiding while an elevated copy is started, and
// Escape as the Cancel command.
#include "platform/forms/ControlModel.h"

#include <QDialog>
#include <QIcon>

namespace zel {

class COBConfigDlg;
class FormWidget;

// A shield drawn by us, for a button that starts something with administrator rights.
QIcon ElevationShieldIcon();

class PortConfigWindow final : public QDialog, public ControlObserver {
public:
    // `model` and `dialog` must outlive the window; the dialog is initialised already.
    PortConfigWindow(ControlModel& model, COBConfigDlg& dialog, const QIcon& icon);
    ~PortConfigWindow() override;

    void OnControlChanged(int id, ControlChange change) override;

protected:
    void reject() override;

private:
    void SyncDialog();
    void SyncNotice();
    void SyncShield();

    ControlModel& m_model;
    COBConfigDlg& m_dialog;
    FormWidget* m_form = nullptr;
};

} // namespace zel
