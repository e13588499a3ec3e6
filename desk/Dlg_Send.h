#pragma once
// The Data Download dialog: shows the progress of a person download sent as
// pictures and starts the download thread when it opens. "Cancel Update", Esc
// or the close box end it with IDCANCEL and stop that download.
#include "MsgBridge.h"
#include "SendJobs.h"
#include "TransferThread.h"

#include <QDialog>
#include <cstdint>
#include <memory>

class CTavoDlg;
class QProgressBar;
namespace Ui { class Dlg_Send; }

class CDlg_Send : public QDialog {
    Q_OBJECT
public:
    explicit CDlg_Send(QWidget* parent = nullptr);
    ~CDlg_Send() override;

    CTavoDlg* m_pMainDlg = nullptr;       // set by Update person before every run
    QProgressBar* m_progress = nullptr;   // control 1028
    CTransferThread m_hThread;            // the download threads, one at a time
    std::shared_ptr<const CPersonDownload> m_job; // set by Update person before every run

    // Runs the dialog modally; IDOK when the download reached 100 %, else IDCANCEL.
    int DoModal();
    bool OnInitDialog();
    void OnCancel();
    void OnBnClickedCancelUpdate();         // 1029
    // WM_DOWNLOAD_PROGRESS: wParam is the percentage done; 100 ends the dialog with IDOK.
    std::intptr_t OnDownloadProgress(std::uintptr_t wParam, std::intptr_t lParam);
    // Asks the running download to stop.
    void StopDownload();

    // The stored percentage ("window text" of the progress control).
    int StoredPercentage() const;

signals:
    // Every percentage reported, repeats included (the bar moves only on a change).
    void progressReported(int percent);

protected:
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<Ui::Dlg_Send> m_ui;
    std::shared_ptr<tavo::CMsgTarget> m_msgTarget; // open only while the dialog runs
    QString m_strProgressText;
};
