// CBrindleDlg: the calibration program's one dialog (template 102). In view after it opens: the
// "DC Offset" group, where "Measure Offset" records four seconds from the Trevalon-200 and shows
// each channel's DC offset, and "Read from DAQ" / "Save to DAQ" fetch and store the two numbers
// in the device's memory. The output and input calibration groups below lie outside the shrunk
// window; of them only the output level check (PASS/FAIL) and "Paste DT" do something.
//
// User-interface thread only. The audio driver fills the recording buffer on its own thread; the
// dialog reads only its recorded duration until the capture has stopped.
#pragma once

#include <cstdint>

#include "app/framework/controls.h"
#include "app/framework/dialog.h"
#include "calibration/offset_measurement.h"
#include "device/daq_device.h"
#include "resources/resource_ids.h"
#include "signal/wave_data.h"
#include "sound/sound_port.h"

namespace brindle {

class CBrindleDlg : public afx::CDialog {
public:
    enum { IDD = IDD_BRINDLE_DIALOG };
    static constexpr int kInputLevelCount = 8;
    static constexpr std::uintptr_t kOffsetTimerId = 201;
    static constexpr std::uint32_t kOffsetTimerPeriodMs = 100;
    static constexpr std::uint32_t kFinishPauseMs = 250;
    // The dialog's size after opening, in pixels: the "DC Offset" group only.
    static constexpr int kShrunkRight = 420;
    static constexpr int kShrunkBottom = 154;
    static constexpr int kLogPathCapacity = 256;
    static constexpr int kFolderCapacity = 260;

    explicit CBrindleDlg(afx::CWnd* parent = nullptr);
    ~CBrindleDlg() override;

    // Re-applies the enabling rules of the twelve buttons from the three state flags.
    void UpdateControls();

    // The framework's handlers (message map).
    void OnSysCommand(unsigned id, afx::LParam lParam);
    void OnPaint();
    afx::HICON OnQueryDragIcon();
    void OnTimer(std::uintptr_t id);
    bool OnDeviceChange(unsigned eventType, std::uintptr_t data);

    // For tests and the operator's view.
    bool IsMeasuringOffset() const { return m_bMeasuringOffset; }
    const char* LogPath() const { return m_szLogPath; }
    CDaqDevice& Daq() { return m_daq; }

protected:
    void DoDataExchange(afx::CDataExchange* pDX) override;
    bool OnInitDialog() override;

    DECLARE_MESSAGE_MAP()

private:
    // DC offset measurement.
    void OnBnClickedMeasureOffset();
    void OnBnClickedReadFromDaq();
    void OnBnClickedSaveToDaq();
    void StartOffsetMeasurement();
    void OffsetProgressStep();
    void FinishOffsetMeasurement();
    void ReportNotConnected();

    // Output level check and "Paste DT".
    void OnEnChangeOutputLeft();
    void OnEnChangeOutputRight();
    void OnBnClickedPasteDt();
    void CheckOutputLevel(afx::CEdit& level, afx::CStatic& status);

    // The buttons without a function.
    void OnBnClickedStart() {}
    void OnBnClickedSaveOutputCal() {}
    void OnBnClickedMeasureInputLevels() {}
    void OnBnClickedSaveInputCal() {}
    void OnBnClickedLogCalValues() {}
    void OnBnClickedViewCalValues() {}
    void OnBnClickedClearCalValues() {}
    void OnBnClickedViewLogFile() {}

    afx::CStatic m_staticSerialNumber;
    afx::CButton m_btnMeasureOffset;
    afx::CButton m_btnReadFromDaq;
    afx::CButton m_btnSaveToDaq;
    afx::CEdit m_editOffsetLeft;
    afx::CEdit m_editOffsetRight;
    afx::CEdit m_editOutputLeft;
    afx::CEdit m_editOutputRight;
    afx::CButton m_btnStart;
    afx::CButton m_btnPasteDt;
    afx::CButton m_btnSaveOutputCal;
    afx::CEdit m_editInputLevel[kInputLevelCount];
    afx::CStatic m_staticOutputStatusLeft;
    afx::CStatic m_staticOutputStatusRight;
    afx::CStatic m_staticInputStatus[kInputLevelCount];
    afx::CButton m_btnMeasureInputLevels;
    afx::CButton m_btnSaveInputCal;
    afx::CButton m_btnClearCalValues;
    afx::CButton m_btnViewCalValues;
    afx::CButton m_btnLogCalValues;
    afx::CButton m_btnViewLogFile;
    CDaqDevice m_daq;
    bool m_bMeasuringOffset = false;
    bool m_bOutputCalRunning = false;
    bool m_bMeasuringInput = false;
    [[maybe_unused]] std::int32_t m_nInputStep = 0;  // kept for the input level steps
    afx::CProgressCtrl m_progress;
    // The recording and its capture port (kept from one measurement to the next).
    calibration::OffsetMeasurement m_measurement{m_daq};
    TWaveData* m_pAuxData = nullptr;
    TSoundPort* m_pAuxPort = nullptr;
    char m_szLogPath[kLogPathCapacity];
    afx::HICON m_hIcon = nullptr;
};

}  // namespace brindle
