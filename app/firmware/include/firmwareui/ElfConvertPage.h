// The firmware toolbox's conversion page: an ELF or Intel HEX image to a BIN
// file through the converters the toolbox hands it, with progress, status
// and a result log. A converted image whose data does not begin at the
// download's start address is not offered for download.
//
// Files: the BIN (named by the save dialog, typed, or proposed beside the
// firmware) and the map (typed or proposed) are replaced only when the save
// dialog asked, when they are files this page wrote and nobody changed since,
// or when the user says yes to the question naming them; the converters put
// them in place whole, after the whole conversion succeeded, or not at all.
#pragma once

#include "foundation/UserFile.h"
#include "fwtools/Elf2BinConverter.h"
#include "fwtools/Hex2BinConverter.h"

#include <QHash>
#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;

class ElfConvertPage : public QWidget {
    Q_OBJECT
public:
    struct ConvertOptions {
        QString elfFilePath;
        QString binFilePath;
        QString mapFilePath;
        bool crcEnabled = true;
        quint32 crcOffset = 0x1FFFC;
        bool generateMap = true;
        bool encryptEnabled = false;
        QString encryptAlgorithm = QStringLiteral("SM4");
        QString keyFilePath;
    };

    static constexpr quint32 DOWNLOAD_START_ADDRESS = 0x08000000;

    explicit ElfConvertPage(QWidget* parent = nullptr);

    void setElf2BinConverter(Elf2BinConverter* converter);
    void setHex2BinConverter(Hex2BinConverter* converter);
    ConvertOptions getConvertOptions() const;
    void setConvertOptions(const ConvertOptions& options);
    void logMessage(const QString& text);
    static QString formatSize(quint64 bytes);
    // Whether the image at the path is an Intel HEX file (its suffix, in any
    // letter case, is "hex"); every other image takes the ELF road.
    static bool isHexImage(const QString& path);
    bool isConverting() const { return m_converting; }

signals:
    void convertStarted();
    void convertFinished(bool success, const QString& message);
    void binFileGenerated(const QString& binFilePath);

private slots:
    void onSelectElfFile();
    void onSelectBinDir();
    void onSelectKeyFile();
    void onStartConvert();
    void onEncryptChanged(int state);
    void onConversionStarted();
    void onConversionProgress(int percentage, const QString& stage);
    void onConversionCompleted(const Elf2BinConverter::ConversionResult& result);
    void onConversionError(Elf2BinConverter::ConversionError error, const QString& message);
    void onHexConversionStarted();
    void onHexConversionProgress(int percentage, const QString& stage);
    void onHexConversionCompleted(const Hex2BinConverter::ConversionResult& result);
    void onHexConversionError(Hex2BinConverter::ConversionError error, const QString& message);

private:
    void setupUI();
    void updateConvertButtonState();
    void conversionEnded(bool success, const QString& statusText, const char* statusStyle);
    void failConversion(const QString& errorLine, const QString& message);
    std::optional<userfile::Leave> leaveFor(const QString& path, bool chosenInDialog, const QString& what);
    void rememberWritten(const QString& path, const userfile::Stamp& stamp);
    QStringList fileLines(const QString& path, quint32 size, bool crcStamped, quint32 crc, bool unchanged) const;
    static QString crcLine(bool crcStamped, quint32 crc);
    QString mapPathFor(const QString& binPath) const;
    void logCompletion(const QString& title, const QStringList& detailLines);

    Elf2BinConverter* m_elf = nullptr;
    Hex2BinConverter* m_hex = nullptr;
    bool m_converting = false;
    QString m_fileType = QStringLiteral("elf");
    QString m_dialogBinPath;                   // the BIN the save dialog gave last
    QHash<QString, userfile::Stamp> m_written; // files this page wrote, as they were then

    QLineEdit* m_elfEdit = nullptr;
    QLineEdit* m_binEdit = nullptr;
    QLineEdit* m_mapEdit = nullptr;
    QLineEdit* m_offsetEdit = nullptr;
    QLineEdit* m_keyEdit = nullptr;
    QCheckBox* m_crcCheck = nullptr;
    QCheckBox* m_mapCheck = nullptr;
    QCheckBox* m_encryptCheck = nullptr;
    QComboBox* m_algorithm = nullptr;
    QPushButton* m_keyButton = nullptr;
    QPushButton* m_startButton = nullptr;
    QProgressBar* m_progress = nullptr;
    QTextEdit* m_resultView = nullptr;
    QLabel* m_status = nullptr;
};
