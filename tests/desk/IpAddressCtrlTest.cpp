// The address editor on its own: reading and writing, the blank state, the
// field-changed notification and the field ranges.
#include "IpAddressCtrl.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Joins the four fields' texts with dots exactly as they stand, so an emptied field shows as
// nothing between dots, as in "1.2.3.".
QString Shown(const CIpAddressCtrl& ip)
{
    QStringList f;
    for (int i = 0; i < 4; ++i) f << ip.Field(i)->text();
    return f.join(QLatin1Char('.'));
}
} // namespace

class IpAddressCtrlTest : public QObject {
    Q_OBJECT
private slots:
    void readsAndWrites();
    void typingNotifiesAndHoldsFieldsToTheirRanges_data();
    void typingNotifiesAndHoldsFieldsToTheirRanges();
};

void IpAddressCtrlTest::readsAndWrites()
{
    CIpAddressCtrl ip;
    QVERIFY(ip.IsBlank());
    int a = -1, b = -1, c = -1, d = -1;
    QCOMPARE(ip.GetAddress(a, b, c, d), 0);
    QCOMPARE(QList<int>({a, b, c, d}), QList<int>({0, 0, 0, 0}));
    ip.SetAddress(0xC0A80119u);
    QVERIFY(!ip.IsBlank());
    QCOMPARE(Shown(ip), QStringLiteral("192.168.1.25"));
    QCOMPARE(ip.GetAddress(), 0xC0A80119u);
    ip.SetAddress(0u);
    QVERIFY(!ip.IsBlank()); // 0.0.0.0 is an address, not a blank control
    QCOMPARE(Shown(ip), QStringLiteral("0.0.0.0"));
    ip.Field(2)->clear();
    QCOMPARE(ip.GetAddress(a, b, c, d), 3);
    ip.ClearAddress();
    QVERIFY(ip.IsBlank());
}

void IpAddressCtrlTest::typingNotifiesAndHoldsFieldsToTheirRanges_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("keys");      // typed into the field, then Tab
    QTest::addColumn<QList<int>>("notice"); // field, value; empty = none
    QTest::addColumn<QString>("shown");
    QTest::newRow("first field over its range") << 0 << "250" << QList<int>{0, 250} << "223.2.3.4";
    QTest::newRow("first field in range") << 0 << "9" << QList<int>{0, 9} << "9.2.3.4";
    QTest::newRow("other field over 255") << 2 << "256" << QList<int>{2, 256} << "1.2.255.4";
    QTest::newRow("emptied") << 3 << "" << QList<int>{3, -1} << "1.2.3.";
    QTest::newRow("unchanged") << 1 << "=" << QList<int>{} << "1.2.3.4";
}

void IpAddressCtrlTest::typingNotifiesAndHoldsFieldsToTheirRanges()
{
    QFETCH(int, field);
    QFETCH(QString, keys);
    QFETCH(QList<int>, notice);
    QFETCH(QString, shown);
    QWidget window;
    // A second line edit in the same window gives the focus somewhere to go, since leaving the
    // control is what ends a field's edit.
    auto* ip = new CIpAddressCtrl(&window);
    auto* other = new QLineEdit(&window);
    other->move(0, 40);
    ip->SetAddress(1, 2, 3, 4);
    ip->SetFieldRange(0, 0, 223);
    window.show();
    // Focus changes take effect only in an active window, so the test waits for activation before
    // it types.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The spy starts after SetAddress and SetFieldRange, so the setup is not counted among the
    // notices.
    QSignalSpy spy(ip, &CIpAddressCtrl::fieldChanged);
    QLineEdit* edit = ip->Field(field);
    edit->setFocus();
    if (keys != QLatin1String("=")) {
        // Selecting all and deleting empties the field first, so the keys replace its old value;
        // for the "" row this leaves the field empty.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, keys);
    }
    other->setFocus(); // leaving the control ends the field's edit
    QCOMPARE(spy.size(), notice.isEmpty() ? 0 : 1);
    if (!notice.isEmpty()) {
        QCOMPARE(spy[0][0].toInt(), notice[0]);
        QCOMPARE(spy[0][1].toInt(), notice[1]);
    }
    QCOMPARE(Shown(*ip), shown);
}

QTEST_MAIN(IpAddressCtrlTest)
#include "IpAddressCtrlTest.moc"
