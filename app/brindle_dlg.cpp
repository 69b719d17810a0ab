// The dialog's frame: members and their binding, the message map, opening, the enabling rules,
// painting, timers, device changes and the order of tearing down.
#include "app/brindle_dlg.h"

#include <cstdio>

#include "app/brindle_app.h"
#include "app/framework/win_app.h"

namespace brindle {
namespace {

// The twelve buttons of the enabling rules and, per state, which of them stay usable. The first
// state flag that is set decides; with none set every button is enabled.
constexpr int kRuleButtons = 12;
constexpr int kRuleButtonIds[kRuleButtons] = {
    IDC_MEASURE_OFFSET, IDC_READ_FROM_DAQ,    IDC_SAVE_TO_DAQ,  IDC_START,
    IDC_PASTE_DT,       IDC_MEASURE_INPUT_LEVELS, IDC_SAVE_INPUT_CAL, IDC_SAVE_OUTPUT_CAL,
    IDC_CLEAR_CAL_VALUES, IDC_VIEW_CAL_VALUES, IDC_LOG_CAL_VALUES, IDC_VIEW_LOG_FILE};
constexpr bool kMeasuringOffsetRule[kRuleButtons] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr bool kOutputCalRule[kRuleButtons] = {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr bool kMeasuringInputRule[kRuleButtons] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
constexpr bool kIdleRule[kRuleButtons] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Emptied when the dialog opens: the offsets and every status text.
constexpr int kEmptiedAtOpen[] = {IDC_OFFSET_LEFT, IDC_OFFSET_RIGHT, IDC_OUTPUT_STATUS_LEFT,
                                  IDC_OUTPUT_STATUS_RIGHT, 1036, 1037, 1038, 1039, 1040, 1041,
                                  1042, 1043};

}  // namespace

BEGIN_MESSAGE_MAP(CBrindleDlg, afx::CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_START, &CBrindleDlg::OnBnClickedStart)
    ON_BN_CLICKED(IDC_PASTE_DT, &CBrindleDlg::OnBnClickedPasteDt)
    ON_BN_CLICKED(IDC_SAVE_OUTPUT_CAL, &CBrindleDlg::OnBnClickedSaveOutputCal)
    ON_BN_CLICKED(IDC_MEASURE_INPUT_LEVELS, &CBrindleDlg::OnBnClickedMeasureInputLevels)
    ON_BN_CLICKED(IDC_SAVE_INPUT_CAL, &CBrindleDlg::OnBnClickedSaveInputCal)
    ON_BN_CLICKED(IDC_LOG_CAL_VALUES, &CBrindleDlg::OnBnClickedLogCalValues)
    ON_BN_CLICKED(IDC_VIEW_CAL_VALUES, &CBrindleDlg::OnBnClickedViewCalValues)
    ON_BN_CLICKED(IDC_CLEAR_CAL_VALUES, &CBrindleDlg::OnBnClickedClearCalValues)
    ON_BN_CLICKED(IDC_VIEW_LOG_FILE, &CBrindleDlg::OnBnClickedViewLogFile)
    ON_WM_DEVICECHANGE()
    ON_WM_TIMER()
    ON_EN_CHANGE(IDC_OUTPUT_LEFT, &CBrindleDlg::OnEnChangeOutputLeft)
    ON_EN_CHANGE(IDC_OUTPUT_RIGHT, &CBrindleDlg::OnEnChangeOutputRight)
    ON_BN_CLICKED(IDC_MEASURE_OFFSET, &CBrindleDlg::OnBnClickedMeasureOffset)
    ON_BN_CLICKED(IDC_READ_FROM_DAQ, &CBrindleDlg::OnBnClickedReadFromDaq)
    ON_BN_CLICKED(IDC_SAVE_TO_DAQ, &CBrindleDlg::OnBnClickedSaveToDaq)
END_MESSAGE_MAP()

CBrindleDlg::CBrindleDlg(afx::CWnd* parent) : afx::CDialog(IDD, parent) {
    m_hIcon = ui::CurrentWindowSystem().LoadIcon(IDR_MAINFRAME);
    m_szLogPath[0] = '\0';
}

// Capture first (the driver's thread stops writing), then the buffers, then the device.
CBrindleDlg::~CBrindleDlg() {
    m_measurement.Release();
    if (m_pAuxPort != nullptr) {
        m_pAuxPort->Stop();
        delete m_pAuxPort;
        m_pAuxPort = nullptr;
    }
    delete m_pAuxData;
    m_pAuxData = nullptr;
    // The members follow in reverse order of declaration: the progress bar, the device
    // connection (which closes the library's connection), the controls.
}

void CBrindleDlg::DoDataExchange(afx::CDataExchange* pDX) {
    afx::CDialog::DoDataExchange(pDX);
    afx::DDX_Control(pDX, IDC_OUTPUT_LEFT, m_editOutputLeft);
    afx::DDX_Control(pDX, IDC_OUTPUT_RIGHT, m_editOutputRight);
    afx::DDX_Control(pDX, IDC_START, m_btnStart);
    afx::DDX_Control(pDX, IDC_PASTE_DT, m_btnPasteDt);
    afx::DDX_Control(pDX, IDC_SAVE_OUTPUT_CAL, m_btnSaveOutputCal);
    for (int i = 0; i < kInputLevelCount; ++i)
        afx::DDX_Control(pDX, IDC_INPUT_LEVEL_FIRST + i, m_editInputLevel[i]);
    afx::DDX_Control(pDX, IDC_MEASURE_INPUT_LEVELS, m_btnMeasureInputLevels);
    afx::DDX_Control(pDX, IDC_SAVE_INPUT_CAL, m_btnSaveInputCal);
    afx::DDX_Control(pDX, IDC_PROGRESS, m_progress);
    afx::DDX_Control(pDX, IDC_CLEAR_CAL_VALUES, m_btnClearCalValues);
    afx::DDX_Control(pDX, IDC_VIEW_CAL_VALUES, m_btnViewCalValues);
    afx::DDX_Control(pDX, IDC_LOG_CAL_VALUES, m_btnLogCalValues);
    afx::DDX_Control(pDX, IDC_VIEW_LOG_FILE, m_btnViewLogFile);
    afx::DDX_Control(pDX, IDC_OUTPUT_STATUS_LEFT, m_staticOutputStatusLeft);
    afx::DDX_Control(pDX, IDC_OUTPUT_STATUS_RIGHT, m_staticOutputStatusRight);
    for (int i = 0; i < kInputLevelCount; ++i)
        afx::DDX_Control(pDX, IDC_INPUT_STATUS_FIRST + i, m_staticInputStatus[i]);
    afx::DDX_Control(pDX, IDC_SERIAL_NUMBER, m_staticSerialNumber);
    afx::DDX_Control(pDX, IDC_OFFSET_LEFT, m_editOffsetLeft);
    afx::DDX_Control(pDX, IDC_OFFSET_RIGHT, m_editOffsetRight);
    afx::DDX_Control(pDX, IDC_MEASURE_OFFSET, m_btnMeasureOffset);
    afx::DDX_Control(pDX, IDC_READ_FROM_DAQ, m_btnReadFromDaq);
    afx::DDX_Control(pDX, IDC_SAVE_TO_DAQ, m_btnSaveToDaq);
}

bool CBrindleDlg::OnInitDialog() {
    afx::CDialog::OnInitDialog();
    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);

    char folder[kFolderCapacity];
    const afx::CWinApp* program = afx::AfxGetApp();
    CopyExecutableFolder(program != nullptr ? program->m_pszHelpFilePath : nullptr, folder,
                         kFolderCapacity);
    FormatPathInFolder(m_szLogPath, kLogPathCapacity, folder, "BrindleLog.txt");

    m_progress.SetPos(0);
    for (int id : kEmptiedAtOpen) {
        afx::CWnd control;
        control.Attach(GetDlgItem(id));
        control.SetWindowText("");
    }

    m_daq.Connect();

    // Only the "DC Offset" group stays in view. The top-left corner stays where it is, so the
    // framework then centres the window at this size.
    afx::CRect rect;
    GetWindowRect(&rect);
    MoveWindow(rect.left, rect.top, kShrunkRight - rect.left, kShrunkBottom - rect.top, true);
    return true;
}

void CBrindleDlg::UpdateControls() {
    const bool* rule = kIdleRule;
    if (m_bMeasuringOffset) {
        rule = kMeasuringOffsetRule;
    } else if (m_bOutputCalRunning) {
        rule = kOutputCalRule;
    } else if (m_bMeasuringInput) {
        rule = kMeasuringInputRule;
    }
    for (int i = 0; i < kRuleButtons; ++i) {
        afx::CWnd button;
        button.Attach(GetDlgItem(kRuleButtonIds[i]));
        button.EnableWindow(rule[i]);
    }
}

void CBrindleDlg::OnSysCommand(unsigned id, afx::LParam lParam) {
    afx::CDialog::OnSysCommand(id, lParam);
}

// Minimised, the window shows the program's icon centred in it.
void CBrindleDlg::OnPaint() {
    if (!IsIconic()) {
        afx::CDialog::OnPaint();
        return;
    }
    afx::CPaintDC dc(this);
    SendMessage(ui::kWmIconEraseBackground,
                reinterpret_cast<afx::WParam>(dc.GetSafeHdc()), 0);
    const int iconWidth = afx::GetSystemMetrics(ui::kMetricIconWidth);
    const int iconHeight = afx::GetSystemMetrics(ui::kMetricIconHeight);
    afx::CRect rect;
    GetClientRect(&rect);
    const int x = (rect.Width() - iconWidth + 1) / 2;
    const int y = (rect.Height() - iconHeight + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

afx::HICON CBrindleDlg::OnQueryDragIcon() { return m_hIcon; }

void CBrindleDlg::OnTimer(std::uintptr_t id) {
    if (id == kOffsetTimerId) OffsetProgressStep();
}

// Any device change, of any device: the connection is closed and opened again. A recording under
// way goes on; it does not use the control link.
bool CBrindleDlg::OnDeviceChange(unsigned /*eventType*/, std::uintptr_t /*data*/) {
    m_daq.Reconnect();
    return true;
}

}  // namespace brindle
