/*
 * Runs the download progress dialog: DoModal calls OnInitDialog, which resets the bar and the
 * stored "0%" text, opens a fresh message target that routes WM_DOWNLOAD_PROGRESS to
 * OnDownloadProgress and starts the download thread, then runs exec. A report of 100 accepts the
 * dialog, while Cancel Update, Esc and the close box all reach OnCancel and reject it. The message
 * target is closed after exec and again in the destructor.
 */
#include "Dlg_Send.h"

#include "AppMessageId.h"
#include "DialogFit.h"
#include "DialogFrame.h"
#include "MsgBox.h"
#include "TavoDlg.h"
#include "ui_Dlg_Send.h"

#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>

CDlg_Send::CDlg_Send(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::Dlg_Send>())
{
    m_ui->setupUi(this);
    tavo::SetDialogFrame(this);
    // The form's own size is fixed first; FitToTexts then grows the window only where a text needs
    // more room.
    setFixedSize(size());
    tavo::FitToTexts(this);
    m_progress = m_ui->progress;
    connect(m_ui->btnCancelUpdate, &QPushButton::clicked, this, &CDlg_Send::OnBnClickedCancelUpdate);
}

CDlg_Send::~CDlg_Send()
{
    if (m_msgTarget) m_msgTarget->Close();
    // m_hThread stops the download and waits for it a bounded time.
}

int CDlg_Send::DoModal()
{
    if (!OnInitDialog()) return tavo::IDCANCEL;
    const int result = exec();
    // The thread may still report; after the dialog has closed that goes nowhere.
    if (m_msgTarget) m_msgTarget->Close();
    return result == QDialog::Accepted ? tavo::IDOK : tavo::IDCANCEL;
}

bool CDlg_Send::OnInitDialog()
{
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_strProgressText = QStringLiteral("0%");

    // A target left from an earlier run is closed before the new one replaces it, so that run's
    // thread can no longer reach this dialog.
    if (m_msgTarget) m_msgTarget->Close();
    m_msgTarget = std::make_shared<tavo::CMsgTarget>(
        [this](unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) -> tavo::MsgResult {
            if (msg == WM_DOWNLOAD_PROGRESS) return OnDownloadProgress(wParam, lParam);
            return 0;
        });

    // The thread holds only its own copies: the job, its stop flag and the
    // dialog's message target, which refuses every report once closed.
    const std::shared_ptr<const CPersonDownload> job = m_job;
    const std::shared_ptr<tavo::CMsgTarget> progress = m_msgTarget;
    m_hThread.Start([job, progress](CTransferState& state) {
        if (job) CTavoDlg::PersonPicturesThread(*job, state, *progress);
    });
    return true;
}

void CDlg_Send::OnCancel()
{
    QDialog::reject();
}

void CDlg_Send::OnBnClickedCancelUpdate()
{
    OnCancel();
}

void CDlg_Send::keyPressEvent(QKeyEvent* event)
{
    if (tavo::PressFocusedButton(this, event)) return;
    QDialog::keyPressEvent(event);
}

void CDlg_Send::reject()
{
    OnCancel();
}

void CDlg_Send::StopDownload()
{
    m_hThread.Stop();
}

int CDlg_Send::StoredPercentage() const
{
    // The number before the first '%': "45%" gives 45, "0%" gives 0.
    return m_strProgressText.section(u'%', 0, 0).toInt();
}

std::intptr_t CDlg_Send::OnDownloadProgress(std::uintptr_t wParam, std::intptr_t)
{
    const int percent = static_cast<int>(wParam);
    // The bar moves by the difference from the stored percentage: stored 30 with the bar at 30 and
    // a report of 45 gives 45; a repeated 45 adds 0.
    m_progress->setValue(m_progress->value() + (percent - StoredPercentage()));
    m_strProgressText = QString::number(percent) + QLatin1Char('%');
    emit progressReported(percent);
    if (percent == 100) QDialog::accept();
    return 1;
}
