#include "LinkWords.h"

#include <QRegularExpression>

namespace linkwords {

namespace {

struct ErrorName {
    int code;
    const char* name;
    const char* words;
};

// The XCP error codes with what they mean for the user.
const ErrorName kErrors[] = {
    {0x10, "CMD_BUSY", "目标机忙"},
    {0x11, "DAQ_ACTIVE", "DAQ运行中，目标机不接受该命令"},
    {0x12, "PGM_ACTIVE", "目标机正在编程"},
    {0x20, "CMD_UNKNOWN", "目标机不支持该命令"},
    {0x21, "CMD_SYNTAX", "命令格式错误"},
    {0x22, "OUT_OF_RANGE", "参数超出范围"},
    {0x23, "WRITE_PROTECTED", "存储区写保护"},
    {0x24, "ACCESS_DENIED", "访问被拒绝"},
    {0x25, "ACCESS_LOCKED", "访问被锁定"},
    {0x26, "PAGE_NOT_VALID", "页无效"},
    {0x27, "MODE_NOT_VALID", "模式无效"},
    {0x28, "SEGMENT_NOT_VALID", "段无效"},
    {0x29, "SEQUENCE", "命令顺序错误"},
    {0x2A, "DAQ_CONFIG", "DAQ配置无效"},
    {0x30, "MEMORY_OVERFLOW", "目标机内存不足"},
    {0x31, "GENERIC", "目标机一般错误"},
    {0x32, "VERIFY", "校验失败"},
    {0x33, "RES_TEMP_NOT_ACCESS", "资源暂时不可用"},
    {0x34, "SUBCMD_UNKNOWN", "目标机不支持该子命令"},
};

// The library's name of a command code, as its lines carry it.
QString commandName(int code)
{
    switch (code) {
    case 0xFF: return QStringLiteral("CONNECT");
    case 0xFE: return QStringLiteral("DISCONNECT");
    case 0xFD: return QStringLiteral("GET_STATUS");
    case 0xFC: return QStringLiteral("SYNCH");
    case 0xF6: return QStringLiteral("SET_MTA");
    case 0xF5: return QStringLiteral("UPLOAD");
    case 0xF4: return QStringLiteral("SHORT_UPLOAD");
    case 0xF1: return QStringLiteral("USER_CMD");
    case 0xF0: return QStringLiteral("DOWNLOAD");
    case 0xE2: return QStringLiteral("SET_DAQ_PTR");
    case 0xE1: return QStringLiteral("WRITE_DAQ");
    case 0xE0: return QStringLiteral("SET_DAQ_LIST_MODE");
    case 0xDE: return QStringLiteral("START_STOP_DAQ_LIST");
    case 0xD6: return QStringLiteral("FREE_DAQ");
    case 0xD5: return QStringLiteral("ALLOC_DAQ");
    case 0xD4: return QStringLiteral("ALLOC_ODT");
    case 0xD3: return QStringLiteral("ALLOC_ODT_ENTRY");
    case 0xC0: return QStringLiteral("厂商命令");
    default: return QStringLiteral("0x%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
    }
}

} // namespace

QString errorWords(int code)
{
    for (const ErrorName& error : kErrors)
        if (error.code == code) return QStringLiteral("%1（%2）").arg(QString::fromUtf8(error.words), QLatin1String(error.name));
    return QStringLiteral("错误码 0x%1").arg(code & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

LineMeaning fromLibraryLine(const QString& line)
{
    static const QRegularExpression refusal(QStringLiteral("received ERR response, cmd=0x([0-9A-Fa-f]{2}), err=0x([0-9A-Fa-f]{2})"));
    static const QRegularExpression noAnswer(QStringLiteral("no answer to [A-Za-z_ ]+ \\(0x([0-9A-Fa-f]{2})\\)"));
    if (line.contains(QLatin1String("forcing disconnect")))
        return {LineKind::RefusedThrice, QStringLiteral("目标机连续3次拒绝命令，已停止其DAQ并断开连接")};
    if (line.contains(QLatin1String("link lost")))
        return {LineKind::TargetSilent, QStringLiteral("目标机不再应答（可能已断电或复位）")};
    if (line.contains(QLatin1String("lost (hang-up or error)")))
        return {LineKind::DeviceGone, QStringLiteral("串口设备已断开（设备被拔出或串口被关闭）")};
    QRegularExpressionMatch match = refusal.match(line);
    if (match.hasMatch()) {
        const int command = match.captured(1).toInt(nullptr, 16);
        const int code = match.captured(2).toInt(nullptr, 16);
        return {LineKind::Refusal,
                QStringLiteral("目标机拒绝了 %1 命令：%2").arg(commandName(command), errorWords(code)), command, code};
    }
    match = noAnswer.match(line);
    if (match.hasMatch())
        return {LineKind::NoAnswer,
                QStringLiteral("目标机未应答 %1 命令").arg(commandName(match.captured(1).toInt(nullptr, 16)))};
    return {};
}

} // namespace linkwords
