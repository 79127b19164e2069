/*
 * Defines the watch list's shared globals, which start with no dialog, no list box and listing not
 * paused, and gives each declared member a body that either defers to its base class or does
 * nothing.
 */
#include "watchlist/watch_list_dlg.h"
#include "res/resource.h"

CWatchListDlg* g_pWatchListDlg = nullptr;
CWatchListBox* g_pWatchListBox = nullptr;
// Zero means the listing is not paused; it is atomic because AddEntry may be called from any
// thread.
std::atomic<uint8_t> g_bListingPaused{0};

// Not built yet: the watch list window comes with the user interface.
const MessageMap* CWatchListBox::GetMessageMap() const { return CWnd::GetMessageMap(); }
LRESULT CWatchListBox::OnRButtonDown(WPARAM, LPARAM) { return Default(); }
CWatchListDlg::CWatchListDlg(CWnd* parent) : CDecoratedDialog(IDD_WATCHLIST, parent) {}
CWatchListDlg::~CWatchListDlg() = default;
void CWatchListDlg::AddEntry(const wchar_t*) {}
const MessageMap* CWatchListDlg::GetMessageMap() const { return CDecoratedDialog::GetMessageMap(); }
void CWatchListDlg::DoDataExchange(CDataExchange*) {}
// Returning TRUE lets the dialog manager set the default focus.
BOOL CWatchListDlg::OnInitDialog() { return TRUE; }
void CWatchListDlg::PostNcDestroy() {}
void OpenWatchListModal(CWnd*) {}
void OpenWatchListModeless(CWnd*, CWnd*) {}
void DestroyWatchList() {}
