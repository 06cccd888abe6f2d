/*
 * Opens the dialog on a control model with the real elevation query and compares its caption,
 * controls and list with the restricted form. Nothing is written to the model by hand:
 * OnInitDialog fills it from the hives, and the checks then read it. Differences are gathered and
 * printed together, and the return value serves as the exit code.
 */
#include "tests/portconfig/RestrictedDialogCheck.h"

#include "platform/forms/ControlModel.h"
#include "portconfig/OBConfigDlg.h"
#include "resources/PortConfigTemplate.h"
#include "tests/fakes/RecordingMessageSink.h"

#include <cstdio>
#include <string>
#include <vector>

namespace zel::test {

int RunRestrictedDialogCheck()
{
    ControlModel model(PortConfigTemplate());
    RecordingMessageSink messages;
    PortConfigServices services;
    services.messages = &messages;
    // These folders do not exist, so the COM3 expected below has to come from the serial map.
    services.deviceFolders = {"/nonexistent", "/nonexistent"};
    // The real elevation query: this process runs as a user who is not root.
    COBConfigDlg dialog(model, services);
    dialog.OnInitDialog();

    std::vector<std::string> differences;
    // Notes a failed check and goes on, so one run reports all differences.
    const auto expect = [&differences](bool holds, const std::string& what) {
        if (!holds) {
            differences.push_back(what);
        }
    };
    expect(!dialog.Elevated(), "the process counts as elevated");
    expect(dialog.Caption() == kPortConfigCaption, "caption \"" + dialog.Caption() + "\"");
    expect(model.Text(kPortNotice) == kPortConfigRestrictedNotice,
           "notice \"" + model.Text(kPortNotice) + "\"");
    expect(model.Text(kPortSetButton) == "Elevate",
           "button 1 \"" + model.Text(kPortSetButton) + "\"");
    // The styles are a set of bits, so the shield is tested by masking rather than by equality.
    expect((model.Get(kPortSetButton).styles & control_style::Shield) != 0,
           "no shield on button 1");
    expect(model.Get(kPortSetButton).enabled, "button 1 disabled");
    expect(model.Get(kPortSetButton).defaultButton, "button 1 is not the default button");
    expect(!model.Get(kPortRefreshButton).enabled, "Refresh enabled");
    expect(!model.Get(kPortList).enabled, "port list enabled");
    expect(!model.Get(kPortScanHeadEdit).enabled, "serial-number edit enabled");
    expect(model.Get(kPortList).items == std::vector<std::string>{"None", "COM3"},
           "the list is not None, COM3");
    expect(model.GetCurSel(kPortList) == 0, "\"None\" is not selected");
    // The configuration key cannot be opened for writing, so the stored number is not shown.
    expect(model.Text(kPortScanHeadEdit) == "0",
           "serial number \"" + model.Text(kPortScanHeadEdit) + "\"");
    // Click returns false for a disabled control, which shows that Refresh cannot be triggered
    // here.
    expect(!model.Click(kPortRefreshButton), "a disabled Refresh took a click");
    expect(messages.entries.empty(), "a message was shown");

    for (const std::string& d : differences) {
        std::printf("restricted dialog: %s\n", d.c_str());
    }
    return differences.empty() ? 0 : 1;
}

} // namespace zel::test
