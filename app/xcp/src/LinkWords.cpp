/*
 * Turns the XCP library's log lines into messages for the user. fromLibraryLine() tests a line
 * against known phrases and patterns, the first match deciding the kind and the text; codes in the
 * line go through the name tables and errorWords(). closingWords() does the same for the summary
 * of a closed link and shares stopsWords() with it. The phrases must equal the library's wording
 * letter for letter, or a line falls through without meaning.
 */
#include "LinkWords.h"

#include "foundation/DoneTexts.h"

#include <QRegularExpression>

namespace linkwords {

namespace {

// One row of the table that errorWords() searches by code; words is UTF-8 text, name is plain
// ASCII.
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
    // Unlisted codes are shown as two hex digits, so a refusal of such a command still says which
    // one it was.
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

// The vendor command's sub-commands (recorder, trigger, power-on recorder),
// as the user knows them.
QString vendorCommandName(int sub)
{
    // Tells apart what the command code 0xC0 alone cannot. Unlisted sub-commands show their
    // number, cut to the low byte.
    switch (sub) {
    case 0x03: return QStringLiteral("启动录制");
    case 0x04: return QStringLiteral("Recorder参数");
    case 0x05: return QStringLiteral("触发配置");
    case 0x06: return QStringLiteral("读取触发配置");
    case 0x07: return QStringLiteral("启用触发监测");
    case 0x08: return QStringLiteral("禁用触发监测");
    case 0x09: return QStringLiteral("停止录制");
    case 0x0A: return QStringLiteral("手动触发");
    case 0x0C: return QStringLiteral("上电录制配置");
    case 0x0D: return QStringLiteral("上电录制状态查询");
    case 0x0F: return QStringLiteral("上电录制数据确认");
    case 0x10: return QStringLiteral("预录制配置查询");
    case 0x11: return QStringLiteral("上电录制上传");
    default: return QStringLiteral("厂商命令 0x%1").arg(sub & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    }
}

// The stops' part of a summary: "DAQ stop confirmed|not needed|unanswered|
// refused (0xNN NAME)". `confirmed` tells whether the target stopped.
QString stopsWords(const QString& summary, bool* confirmed)
{
    // Captures the two hex digits of the error code, which errorWords() then explains.
    static const QRegularExpression refused(QStringLiteral("DAQ stop refused \\(0x([0-9A-Fa-f]{2})"));
    *confirmed = false;
    if (summary.contains(QLatin1String("DAQ stop confirmed"))) {
        *confirmed = true;
        return done::say(done::Claim::TargetDaqStopped, done::Heard::Confirmed);
    }
    // Nothing was running, so the target counts as stopped, but there is nothing to tell the user.
    if (summary.contains(QLatin1String("DAQ stop not needed"))) {
        *confirmed = true;
        return QString();
    }
    const QRegularExpressionMatch match = refused.match(summary);
    if (match.hasMatch())
        return done::say(done::Claim::TargetDaqStopped, done::Heard::Refused,
                         {errorWords(match.captured(1).toInt(nullptr, 16))});
    if (summary.contains(QLatin1String("DAQ stop unanswered")))
        return done::say(done::Claim::TargetDaqStopped, done::Heard::NoAnswer);
    // No known phrase: empty words with confirmed still false, which sets this apart from a stop
    // that was not needed.
    return QString();
}

} // namespace

QString closingWords(const QString& summary)
{
    // A summary that does not mention DISCONNECT yields no words at all, even if it reports a
    // stop.
    if (!summary.contains(QLatin1String("DISCONNECT"))) return QString();
    bool stopped = false;
    const QString stops = stopsWords(summary, &stopped);
    const bool disconnected = summary.contains(QLatin1String("DISCONNECT confirmed"));
    // Two confirmed results become one sentence. With "DAQ stop not needed" stops is empty, so
    // only the disconnect is reported, further down.
    if (!stops.isEmpty() && stopped && disconnected)
        return done::say(done::Claim::TargetDaqStoppedAndDisconnected, done::Heard::Confirmed);
    // Anything neither confirmed nor refused counts as unanswered.
    const done::Heard heard = disconnected ? done::Heard::Confirmed
                              : summary.contains(QLatin1String("DISCONNECT refused")) ? done::Heard::Refused
                                                                                        : done::Heard::NoAnswer;
    const QString disconnect = done::say(done::Claim::TargetDisconnected, heard);
    return stops.isEmpty() ? disconnect : stops + QStringLiteral("，") + disconnect;
}

// Code 0x24 gives 访问被拒绝（ACCESS_DENIED）. A code outside the table is shown as a number, cut to its
// low byte.
QString errorWords(int code)
{
    for (const ErrorName& error : kErrors)
        if (error.code == code) return QStringLiteral("%1（%2）").arg(QString::fromUtf8(error.words), QLatin1String(error.name));
    return QStringLiteral("错误码 0x%1").arg(code & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

// The order of the tests matters where a line holds more than one phrase, as the first hit
// returns. Refusals also carry the command and error codes as numbers, so callers need not take
// the text apart.
LineMeaning fromLibraryLine(const QString& line)
{
    // Wants the comma right after the command's two digits, so a vendor line, which has sub= in
    // that place, does not match here and needs the pattern below.
    static const QRegularExpression refusal(QStringLiteral("received ERR response, cmd=0x([0-9A-Fa-f]{2}), err=0x([0-9A-Fa-f]{2})"));
    static const QRegularExpression vendorRefusal(
        QStringLiteral("received ERR response, cmd=0xC0 sub=0x([0-9A-Fa-f]{2}), err=0x([0-9A-Fa-f]{2})"));
    // The command's name in the line is only skipped over; the code in brackets picks the name
    // shown.
    static const QRegularExpression noAnswer(QStringLiteral("no answer to [A-Za-z_ ]+ \\(0x([0-9A-Fa-f]{2})\\)"));
    if (line.contains(QLatin1String("forcing disconnect")))
        return {LineKind::RefusedThrice, QStringLiteral("目标机连续3次拒绝命令")};
    if (line.contains(QLatin1String("CONNECT answered but SYNCH not")))
        return {LineKind::NoAnswer, QStringLiteral("目标机应答了CONNECT，但未应答SYNCH，连接未能建立")};
    // Passes on only the part from the marker, so that words earlier in the line are not taken for
    // the summary. The text may be empty; the kind still tells that the link was given up.
    if (line.contains(QLatin1String("link given up:")))
        return {LineKind::GivenUp, closingWords(line.mid(line.indexOf(QLatin1String("link given up:"))))};
    if (line.contains(QLatin1String("the target's DAQ may still run:"))) {
        bool stopped = false;
        const QString stops = stopsWords(line, &stopped);
        return {LineKind::TargetDaqMayRun, QStringLiteral("连接已建立，但%1").arg(stops)};
    }
    // "cmd=0xC0 sub=0x05, err=0x22" names 触发配置 as the refused command, with 参数超出范围（OUT_OF_RANGE）
    // as the reason, and carries 0xC0 and 0x22. The sub-command is in the text alone.
    QRegularExpressionMatch vendor = vendorRefusal.match(line);
    if (vendor.hasMatch())
        return {LineKind::Refusal, QStringLiteral("目标机拒绝了%1命令：%2")
                                       .arg(vendorCommandName(vendor.captured(1).toInt(nullptr, 16)),
                                            errorWords(vendor.captured(2).toInt(nullptr, 16))),
                0xC0, vendor.captured(2).toInt(nullptr, 16)};
    if (line.contains(QLatin1String("link lost")))
        return {LineKind::TargetSilent, QStringLiteral("目标机不再应答（可能已断电或复位）")};
    if (line.contains(QLatin1String("lost (hang-up or error)")))
        return {LineKind::DeviceGone, QStringLiteral("串口设备已断开（设备被拔出或串口被关闭）")};
    // "cmd=0xF0, err=0x23" names DOWNLOAD as the refused command, with 存储区写保护（WRITE_PROTECTED） as
    // the reason.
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
    // A line that matches nothing gives a default LineMeaning, without text.
    return {};
}

} // namespace linkwords
