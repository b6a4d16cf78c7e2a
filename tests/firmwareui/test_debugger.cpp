// The program-load dialog's debugger tab with an OpenOCD of the test's own
// (a script that records its arguments): which images the tab hands to
// OpenOCD and which it refuses, for BIN addresses and for the address ranges
// that HEX and ELF files carry.
#include "FirmwareUiSupport.h"

#include "firmwareui/QuickLoadDialog.h"

#include <QCheckBox>
#include <QSignalSpy>

#include <memory>

using namespace fwui;

// Drives the debugger tab of the real load dialog while a shell script stands in for OpenOCD.
// SetUp stores the script's path in the test's own settings, then builds the dialog; load() fills
// in the tab, clicks its button and returns the message box, if one came. The script adds one line
// to an arguments file per run, so flashes() shows whether an image was handed over or stopped
// beforehand. One test checks address ranges this way, the other checks how the tab's fields
// follow the target and the file name.
class DebuggerTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("fake/bin"));
        openocd = path("fake/bin/openocd");
        // "$0.args" is the script's own path plus .args, the file flashes() reads. "$@" is echoed
        // as one line, so one run adds one newline.
        ASSERT_TRUE(writeAll(openocd, "#!/bin/sh\necho \"$@\" >> \"$0.args\"\necho 'Programming Finished'\necho 'Verified OK'\n"));
        QFile::setPermissions(openocd, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Stored before the dialog is created, so the path is in place whenever the dialog reads
        // it.
        QSettings().setValue(QStringLiteral("DebuggerFlash/openocdPath"), openocd);
        dialog = std::make_unique<QuickLoadDialog>();
        buttonNamed<QCheckBox>(dialog.get(), QStringLiteral("加载后自动连接XCP"))->setChecked(false);
        QObject::connect(dialog.get(), &QuickLoadDialog::logMessage, dialog.get(), [this](const QString& l) { log << l; });
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QComboBox* targetList() const
    {
        for (QComboBox* box : dialog->findChildren<QComboBox*>())
            if (box->findText(QStringLiteral("kelboot → 0x08000000")) >= 0) return box;
        return nullptr;
    }
    QLineEdit* fileField() const
    {
        // The debugger tab's field is the second with this placeholder (the serial tab is built first).
        QList<QLineEdit*> edits;
        for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
            if (edit->placeholderText() == QStringLiteral("选择BIN/HEX/ELF固件文件...")) edits << edit;
        // value(1) yields nullptr instead of asserting when fewer than two fields match.
        return edits.value(1);
    }
    QLineEdit* addressField() const
    {
        for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
            if (edit->toolTip().startsWith(QStringLiteral("仅BIN格式"))) return edit;
        return nullptr;
    }
    // Before the first run there is no arguments file; readAll() then returns nothing and the
    // count is 0.
    int flashes() const { return QString::fromUtf8(readAll(openocd + ".args")).count(QLatin1Char('\n')); }

    // One click on the tab's load button; the box shown (empty when none)
    // after the flash, if one started, has ended.
    QString load(const QString& file, int target, const QString& address = QString())
    {
        // The target goes first because changing it rewrites the address field, which would
        // overwrite an address typed earlier. With no address given, the field keeps whatever it
        // held.
        targetList()->setCurrentIndex(target);
        fileField()->setText(file);
        if (!address.isEmpty()) addressField()->setText(address);
        prompts.boxes.clear();
        // The log grows over the whole test, so the end of this flash is a rise in the count, not
        // the mere presence of the line.
        const int before = log.count(QStringLiteral("=== 烧写成功 ==="));
        dialog->findChild<QPushButton*>(QStringLiteral("debugLoadButton"))->click();
        if (dialog->isLoading()) {
            EXPECT_TRUE(testsupport::waitFor([&] { return log.count(QStringLiteral("=== 烧写成功 ===")) > before; }, 20000));
        }
        return prompts.boxes.value(0);
    }

    // Declared before the dialog and so destroyed after it, which keeps the prompt handlers
    // installed for the dialog's whole life.
    Prompts prompts;
    SettingsHome settings;
    std::unique_ptr<QuickLoadDialog> dialog;
    QString openocd;
    QStringList log;

private:
    QTemporaryDir m_dir;
};

TEST_F(DebuggerTabTest, AddressTable)
{
    ASSERT_TRUE(writeAll(path("one.bin"), QByteArray(1, '\x5a')));
    ASSERT_TRUE(writeAll(path("two.bin"), QByteArray(2, '\x5a')));
    // Data at 0x08000000 (the bootloader's region) and at 0x08020000 (bank A).
    ASSERT_TRUE(writeAll(path("boot.hex"), ":020000040800F2\n:0400000001020304F2\n:00000001FF\n"));
    // The first record sets the upper address half to 0x0802, so the four data bytes at offset 0
    // cover [0x08020000, 0x08020004).
    ASSERT_TRUE(writeAll(path("app.hex"), ":020000040802F0\n:0400000001020304F2\n:00000001FF\n"));
    const QString elf = firmwareDir() + QStringLiteral("/fw.elf");
    const bool haveElf = QFileInfo::exists(elf);
    // These are row indexes in the target list, passed to setCurrentIndex() as they are.
    enum { App = 0, Boot = 1 };
    struct Case {
        const char* name;
        QString file;
        int target;
        QString address;
        QString box; // empty: handed to OpenOCD
    };
    // The end of a region is exclusive: one byte at 0x0807ffff ends at 0x08080000 and fits, two
    // bytes end at 0x08080001 and do not. The first HEX case runs with 0xZZ still in the address
    // field, so it also shows that the field is ignored for HEX.
    const QList<Case> cases = {
        {"region end refused", path("one.bin"), App, QStringLiteral("0x08080000"),
         QStringLiteral("错误|固件地址0x08080000超出目标分区范围[0x08020000, 0x08080000)")},
        {"last byte accepted", path("one.bin"), App, QStringLiteral("0X0807ffff"), QString()},
        {"address + size over the end", path("two.bin"), App, QStringLiteral("0807FFFF"),
         QStringLiteral("错误|固件数据[0x0807ffff, 0x08080001)超出目标分区范围[0x08020000, 0x08080000)")},
        {"bootloader end refused", path("one.bin"), Boot, QStringLiteral("0x08010000"),
         QStringLiteral("错误|固件地址0x08010000超出目标分区范围[0x08000000, 0x08010000)")},
        {"not hexadecimal", path("one.bin"), App, QStringLiteral("0xZZ"),
         QStringLiteral("错误|固件地址格式无效，请输入十六进制地址(如0x08020000)")},
        {"hex outside the application", path("boot.hex"), App, QString(),
         QStringLiteral("错误|固件数据[0x08000000, 0x08000004)超出目标分区范围[0x08020000, 0x08080000)")},
        {"hex inside the application", path("app.hex"), App, QString(), QString()},
        {"hex outside the bootloader", path("app.hex"), Boot, QString(),
         QStringLiteral("错误|固件数据[0x08020000, 0x08020004)超出目标分区范围[0x08000000, 0x08010000)")},
    };
    // A running total, since the arguments file is not cleared between cases.
    int expectedFlashes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.file, c.target, c.address), c.box);
        if (c.box.isEmpty()) ++expectedFlashes;
        EXPECT_EQ(flashes(), expectedFlashes) << "OpenOCD ran exactly for the accepted images";
        EXPECT_FALSE(dialog->isLoading());
    }
    // Skipped only here, so the BIN and HEX cases run even without the ELF.
    if (!haveElf) GTEST_SKIP() << "no cross-compiled test firmware";
    ASSERT_TRUE(QFile::copy(elf, path("fw.elf")));
    const QString refused = load(path("fw.elf"), Boot);
    // The end address depends on the firmware's size, so only the text around it is compared.
    EXPECT_TRUE(refused.startsWith(QStringLiteral("错误|固件数据[0x08020000, "))) << refused.toStdString();
    EXPECT_TRUE(refused.endsWith(QStringLiteral(")超出目标分区范围[0x08000000, 0x08010000)")));
    EXPECT_EQ(load(path("fw.elf"), App), QString());
    EXPECT_EQ(flashes(), expectedFlashes + 1);
    EXPECT_TRUE(QString::fromUtf8(readAll(openocd + ".args")).contains(QStringLiteral("fw.elf")));
}

TEST_F(DebuggerTabTest, TargetChangeSetsTheAddressAndTheEraseOption)
{
    auto* erase = buttonNamed<QCheckBox>(dialog.get(), QStringLiteral("烧写后擦除分区状态区 (0x08010000)"));
    // Neither target's start address, so the checks below can pass only if the target change
    // rewrites the field.
    addressField()->setText(QStringLiteral("0x08031234"));
    targetList()->setCurrentIndex(1);
    EXPECT_EQ(addressField()->text(), QStringLiteral("0x08000000"));
    EXPECT_FALSE(erase->isChecked());
    EXPECT_FALSE(erase->isEnabled());
    targetList()->setCurrentIndex(0);
    EXPECT_EQ(addressField()->text(), QStringLiteral("0x08020000"));
    EXPECT_TRUE(erase->isChecked());
    EXPECT_TRUE(erase->isEnabled());
    // The upper-case suffix checks that case does not matter; the file need not exist, as only the
    // name is set.
    fileField()->setText(QStringLiteral("/fw/app.HEX"));
    EXPECT_FALSE(addressField()->isEnabled());
    fileField()->setText(QStringLiteral("/fw/app.bin"));
    EXPECT_TRUE(addressField()->isEnabled());
}
