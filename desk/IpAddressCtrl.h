#pragma once
// An IPv4 address editor: four number fields with their own ranges, a blank
// state (all fields empty) and a notification when the operator has changed a
// field. The notification carries the value as typed (-1 for an empty field),
// before the field is held to its range, so a listener can correct it.
#include <QWidget>
#include <array>
#include <cstdint>

class QLineEdit;

class CIpAddressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CIpAddressCtrl(QWidget* parent = nullptr);

    // Sets all four fields; the first field is the most significant byte.
    void SetAddress(std::uint32_t hostOrder);
    void SetAddress(int f0, int f1, int f2, int f3);
    void ClearAddress();
    bool IsBlank() const;
    // Returns the number of non-blank fields; blank fields read as 0.
    int GetAddress(int& f0, int& f1, int& f2, int& f3) const;
    std::uint32_t GetAddress() const;
    void SetFieldRange(int field, int low, int high);
    QLineEdit* Field(int field) const { return m_fields[field]; }
    // Ends the edit of every changed field as leaving it would (the
    // notification, then the range); true when that changed what is shown.
    bool CommitPending();

signals:
    void fieldChanged(int field, int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CommitField(int field);
    void MoveTo(int from, int field);

    std::array<QLineEdit*, 4> m_fields{};
    std::array<int, 4> m_low{0, 0, 0, 0};
    std::array<int, 4> m_high{255, 255, 255, 255};
    std::array<bool, 4> m_dirty{};
};
