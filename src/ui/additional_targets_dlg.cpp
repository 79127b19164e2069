#include "ui/additional_targets_dlg.h"
#include "res/resource.h"

// Not built yet: the targets dialog comes with the user interface.
CAdditionalTargetsDlg::CAdditionalTargetsDlg(CWnd* parent) : CDialog(IDD_ADDITIONAL_TARGETS, parent) {}
void CAdditionalTargetsDlg::LoadTargetChoices() {}
void CAdditionalTargetsDlg::SaveTargetChoices() {}
void CAdditionalTargetsDlg::DoDataExchange(CDataExchange*) {}
BOOL CAdditionalTargetsDlg::OnInitDialog() { return TRUE; }
void CAdditionalTargetsDlg::OnOK() {}
