#pragma once
// The two unit-id range dialogs ("Open unit", "Close unit"): one form, two
// captions. After IDOK m_nFrom and m_nTo hold a range within 1..4000.
#include <QDialog>
#include <memory>

namespace Ui { class Dlg_UnitRange; }
class QLineEdit;

class CDlg_UnitRange : public QDialog {
    Q_OBJECT
public:
    ~CDlg_UnitRange() override;
    int DoModal(); // IDOK or IDCANCEL

    QLineEdit* m_editFrom = nullptr;
    QLineEdit* m_editTo = nullptr;
    unsigned m_nFrom = 0;
    unsigned m_nTo = 0;

public slots:
    void OnBnClickedOk();

protected:
    struct Look {
        int templateId;
        const char* caption;
        int width, height;             // dialog units
        const char* rangeLabel;
        int labelWidth;                // dialog units
        int tipY, tipWidth, tipHeight; // dialog units
    };
    CDlg_UnitRange(const Look& look, QWidget* parent);
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool DoDataExchange(); // false when an edit holds no unsigned number

    std::unique_ptr<Ui::Dlg_UnitRange> ui;
    bool m_bInitDone = false;
};

class CDlg_UnitOpen : public CDlg_UnitRange {
    Q_OBJECT
public:
    enum { IDD = 140 };
    explicit CDlg_UnitOpen(QWidget* parent = nullptr);
};

class CDlg_SetParam : public CDlg_UnitRange {
    Q_OBJECT
public:
    enum { IDD = 136 };
    explicit CDlg_SetParam(QWidget* parent = nullptr);
};
