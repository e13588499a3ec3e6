#pragma once
// "Setup": the name, host address and options of one conference, for adding a
// conference or changing one. The caller reads the fields after IDOK.
#include "Conference.h"

#include <QDialog>
#include <QString>
#include <memory>
#include <vector>

namespace Ui { class Dlg_TableSet; }
class CIpAddressCtrl;
class QLineEdit;

class CDlg_TableSet : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 132 };
    explicit CDlg_TableSet(QWidget* parent = nullptr);
    ~CDlg_TableSet() override;

    // Copies the conference's name, address and options; 0 for none.
    int LoadFromConference(const CConference* conference);
    // Runs the dialog modally; IDOK or IDCANCEL.
    int DoModal();

    int m_nDisplayOption = 0;                              // combo index, -1 for none
    const std::vector<ConferencePtr>* m_pConferences = nullptr; // the name check walks these
    QLineEdit* m_editName = nullptr;
    QString m_strName;
    CIpAddressCtrl* m_ipAddress = nullptr;
    QString m_strAddress;
    int m_nTeaOption = 0;   // 1 Open, 0 Close
    int m_nMoveEffect = 1;  // 0 Left, 1 Flicker, 2 Right
    int m_nDownloadWay = 0; // 0 Matrix, 1 Character

public slots:
    void OnBnClickedOk();
    void OnBnClickedOpen();
    void OnBnClickedClose();
    void OnBnClickedMatrix();
    void OnBnClickedCharacter();
    void OnBnClickedLeft();
    void OnBnClickedFlicker();
    void OnBnClickedRight();
    void OnIpFieldChanged(int field, int value);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnInitDialog();

    std::unique_ptr<Ui::Dlg_TableSet> ui;
    QString m_strLoadedName; // the name the dialog started with
    bool m_bInitDone = false;
};
