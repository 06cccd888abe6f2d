#pragma once
// The part of the restricted-dialog test that runs as the unprivileged user: the test
// executable started with this one argument opens dialog 102 on the hives named by
// ZEL_REGISTRY_DIR and exits 0 when it shows the restricted dialog, 1 with the differences.
namespace zel::test {

inline constexpr const char* kRestrictedDialogCheck = "--restricted-dialog-check";

int RunRestrictedDialogCheck();

} // namespace zel::test
