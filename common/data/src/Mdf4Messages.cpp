/*
 * Turns the English error texts of the MDF reader and writer into Chinese. A table pairs a pattern
 * for each known text with a Chinese form. On first use, compiled() turns the patterns into
 * regular expressions, and translated() tries them in table order and fills the captures of the
 * first match into its form. A capture that is itself a library text goes through translated()
 * again, so a chain of causes is translated link by link. toChinese() is the entry point and wraps
 * a text that no pattern knows in a general Chinese sentence.
 */
#include "data/Mdf4Messages.h"

#include <QRegularExpression>
#include <QVector>

namespace {

// One library text: the pattern of the whole text (its numbers, names and
// nested texts captured), its Chinese form with %1, %2, ... for the
// captures, and which capture is itself a library text (0: none).
struct Message {
    // Written without anchors, which compiled() adds. Each plain group takes the next capture
    // number even when the form does not use it, so adding a group shifts the later %n and may
    // shift nested as well. Literal parentheses and dots need a backslash.
    const char* pattern;
    // The numbers may come in another order than in the English text: "reading 8 bytes at offset
    // 64 failed" names the offset, %2, before the size, %1. One digit is read after the percent
    // sign, so %1 to %9 can be used, and "%12" would mean capture 1 followed by a "2".
    const char* chinese;
    // Counted like the %n of the form. With 2, "cannot read a.mf4: it is not an MDF file" has its
    // second capture translated on its own and becomes "a.mf4：不是 MDF 文件".
    int nested;
};

// The reader's and the writer's texts (libs/mdf4), most particular first.
const Message kMessages[] = {
    // The file as a whole.
    {R"x(cannot open an MDF file: no path given)x", "没有给出 MDF 文件路径", 0},
    {R"x(cannot open (.+): (No such file or directory))x", "无法打开 %1：文件不存在", 0},
    {R"x(cannot open (.+): (Permission denied))x", "无法打开 %1：没有读取权限", 0},
    {R"x(cannot open (.+): (.+))x", "无法打开 %1：%2", 0},
    {R"x(cannot read (.+?): (.+))x", "%1：%2", 2},
    {R"x(the file is too short \((\d+) bytes\) for an MDF file)x", "文件太短（%1 字节），不是 MDF 文件", 0},
    {R"x(it is not an MDF file)x", "不是 MDF 文件", 0},
    {R"x(MDF version (.+) is not supported \(only 4\.x\))x", "不支持 MDF 版本 %1（只读取 4.x 版本）", 0},
    {R"x(link cycle: the (\w+) block at offset (\d+) is reached twice)x", "文件结构损坏：偏移 %2 处的 %1 块被重复链接", 0},
    {R"x(offset (\d+) \+ (\d+) bytes lies past the end of the file \((\d+) bytes\))x",
     "文件不完整：偏移 %1 起的 %2 字节超出文件末尾（文件共 %3 字节）", 0},
    {R"x(reading (\d+) bytes at offset (\d+) failed: unexpected end of file)x", "读取偏移 %2 处的 %1 字节失败：文件意外结束", 0},
    {R"x(reading (\d+) bytes at offset (\d+) failed: (.+))x", "读取偏移 %2 处的 %1 字节失败：%3", 0},
    {R"x(link to (\w+) block at offset (\d+) lies outside the file \((\d+) bytes\))x",
     "文件结构损坏：指向偏移 %2 处 %1 块的链接超出文件（文件共 %3 字节）", 0},
    {R"x(expected a (\w*) block at offset (\d+), found "(.*)")x", "文件结构损坏：偏移 %2 处应为 %1 块，实为 \"%3\"", 0},
    {R"x((\w+) block at offset (\d+): its length (\d+) runs past the end of the file)x",
     "文件不完整：偏移 %2 处的 %1 块长度 %3 超出文件末尾", 0},
    {R"x((\w+) block at offset (\d+): (\d+) links do not fit its length (\d+))x",
     "文件结构损坏：偏移 %2 处的 %1 块的 %3 个链接超出其长度 %4", 0},
    {R"x((\w+) block at offset (\d+) is too short \((\d+) links, (\d+) data bytes\))x",
     "文件结构损坏：偏移 %2 处的 %1 块太短（%3 个链接，%4 字节数据）", 0},
    {R"x(out of memory reading the (\w+) block at offset (\d+))x", "读取偏移 %2 处的 %1 块时内存不足", 0},
    {R"x(out of memory reading a text)x", "读取文本时内存不足", 0},
    {R"x(out of memory reading its conversion)x", "读取换算规则时内存不足", 0},
    {R"x(out of memory inflating the DZ block at offset (\d+))x", "解压偏移 %1 处的 DZ 块时内存不足", 0},
    {R"x(out of memory for its records \((\d+) bytes\))x", "内存不足，无法容纳其记录（%1 字节）", 0},
    {R"x(out of memory for (\d+) bytes of records)x", "内存不足，无法容纳 %1 字节的记录", 0},
    {R"x(out of memory)x", "内存不足", 0},
    {R"x(unexpected end of file)x", "文件意外结束", 0},
    // A data group.
    {R"x(data group (\d+) of (.+?) cannot be read: (.+))x", "%2：数据组 %1 无法读取：%3", 3},
    {R"x(data group (\d+) of (.+) cannot be read)x", "%2：数据组 %1 无法读取", 0},
    {R"x(the data blocks are too long)x", "数据块总长度过大", 0},
    {R"x(DZ block at offset (\d+) holds a "(.*)" block, not records)x", "偏移 %1 处的 DZ 块装的是 \"%2\" 块，不是记录", 0},
    {R"x(DZ block at offset (\d+): compression (\d+) is unknown)x", "偏移 %1 处的 DZ 块：未知的压缩方式 %2", 0},
    {R"x(DZ block at offset (\d+): its lengths do not fit \((\d+) stored, (\d+) inflated\))x",
     "偏移 %1 处的 DZ 块：长度不符（存储 %2 字节，解压 %3 字节）", 0},
    {R"x(DZ block at offset (\d+) cannot be inflated: (.+))x", "偏移 %1 处的 DZ 块无法解压：%2", 0},
    {R"x(data block at offset (\d+) is a "(.*)" block, which is not supported)x", "偏移 %1 处的数据块是不支持的 \"%2\" 块", 0},
    {R"x(DL block at offset (\d+) lists (\d+) blocks but has (\d+) links)x", "偏移 %1 处的 DL 块列出 %2 个块，却只有 %3 个链接", 0},
    {R"x(it holds (\d+) channel groups in one stream of records \(an unsorted file\), which is not supported)x",
     "一个记录流中有 %1 个通道组（未排序的文件），不支持", 0},
    {R"x(it holds variable-length records, which are not supported)x", "含有变长记录，不支持", 0},
    {R"x(its record count (\d+) is impossible)x", "记录数 %1 不可能成立", 0},
    {R"x(its data blocks hold (\d+) bytes, but its (\d+) records need (\d+))x", "数据块只有 %1 字节，而其 %2 条记录需要 %3 字节", 0},
    {R"x(its data blocks end before its records)x", "数据块在记录结束前就已结束", 0},
    {R"x(record id size (\d+) is not valid)x", "记录 ID 长度 %1 无效", 0},
    {R"x(its channel groups cannot be read: (.+))x", "通道组无法读取：%1", 1},
    {R"x(its channels cannot be read: (.+))x", "通道无法读取：%1", 1},
    {R"x(its data cannot be read: (.+))x", "数据无法读取：%1", 1},
    {R"x(its data group cannot be read: (.+))x", "所在数据组无法读取：%1", 1},
    {R"x(its records \((\d+) bytes\) do not fit in memory)x", "其记录（%1 字节）超出可用内存", 0},
    // A channel.
    {R"x(channel "(.*)": its data group cannot be read: (.+))x", "通道 \"%1\"：所在数据组无法读取：%2", 2},
    {R"x(channel "(.*)": its data group cannot be read)x", "通道 \"%1\"：所在数据组无法读取", 0},
    {R"x(channel "(.*)" cannot be read: (.+))x", "通道 \"%1\" 无法读取：%2", 2},
    {R"x(channel "(.*)": its group has no time master channel)x", "通道 \"%1\"：所在通道组没有时间主通道", 0},
    {R"x(channel "(.*)": the file is open for writing)x", "通道 \"%1\"：文件正在写入", 0},
    {R"x(channel "(.*)" has (\d+) samples, more than this interface can count)x", "通道 \"%1\" 有 %2 个采样点，超出可计数的范围", 0},
    {R"x(data type (\d+) \(strings, byte arrays, complex numbers, \.\.\.\) is not supported)x",
     "不支持数据类型 %1（字符串、字节数组、复数等）", 0},
    {R"x(bit offset (\d+) is not in 0\.\.7)x", "位偏移 %1 不在 0 到 7 之间", 0},
    {R"x(floats of (\d+) bits at bit offset (\d+) are not supported)x", "不支持位偏移 %2 处的 %1 位浮点数", 0},
    {R"x(integers of (\d+) bits at bit offset (\d+) are not supported)x", "不支持位偏移 %2 处的 %1 位整数", 0},
    {R"x(it lies outside its record \((\d+) bytes\))x", "其位置超出所在记录（%1 字节）", 0},
    {R"x(variable-length channels are not supported)x", "不支持变长通道", 0},
    {R"x(synchronisation channels are not supported)x", "不支持同步通道", 0},
    {R"x(maximum-length channels are not supported)x", "不支持最大长度通道", 0},
    {R"x(array channels are not supported)x", "不支持数组通道", 0},
    {R"x(channel type (\d+) is unknown)x", "未知的通道类型 %1", 0},
    {R"x(its invalidation bit lies outside its record)x", "其无效位超出所在记录", 0},
    {R"x(its name cannot be read: (.+))x", "名称无法读取：%1", 1},
    {R"x(it has no name)x", "没有名称", 0},
    {R"x(its structure is nested too deeply)x", "结构嵌套过深", 0},
    {R"x(its composition is a (\w+) block)x", "其组成是不支持的 %1 块", 0},
    {R"x(its composition cannot be read: (.+))x", "组成无法读取：%1", 1},
    {R"x(its conversion cannot be read: (.+))x", "换算规则无法读取：%1", 1},
    {R"x(its (.+) conversion \(type (-?\d+)\) is not supported)x", "不支持其换算规则 %1（类型 %2）", 0},
    {R"x(its conversion block is shorter than its (\d+) parameters)x", "换算块短于其 %1 个参数", 0},
    {R"x(its conversion is damaged: a value table needs pairs of key and value)x", "换算规则已损坏：数值表需要成对的键和值", 0},
    {R"x(its conversion is damaged: the keys of a value table are not numbers in ascending order)x",
     "换算规则已损坏：数值表的键不是递增的数", 0},
    {R"x(its conversion is damaged: (.+))x", "换算规则已损坏：%1", 0},
    // Writing.
    {R"x(cannot create an MDF file: no path given)x", "没有给出 MDF 文件路径", 0},
    {R"x(cannot create (.+): a folder or device of that name exists)x", "无法创建 %1：同名的文件夹或设备已存在", 0},
    {R"x(cannot create (.+): out of memory)x", "无法创建 %1：内存不足", 0},
    {R"x(cannot create (.+) \(as (.+)\): No space left on device)x", "无法创建 %1：磁盘已满", 0},
    {R"x(cannot create (.+) \(as (.+)\): Permission denied)x", "无法创建 %1：没有写入权限", 0},
    {R"x(cannot create (.+) \(as (.+)\): (.+))x", "无法创建 %1：%3", 0},
    {R"x(writing (.+) failed: No space left on device)x", "写入 %1 失败：磁盘已满", 0},
    {R"x(writing (.+) failed: (.+))x", "写入 %1 失败：%2", 0},
    {R"x(writing (.+): out of memory)x", "写入 %1 时内存不足", 0},
    {R"x(closing (.+) failed: (.+))x", "关闭 %1 失败：%2", 0},
    {R"x(finalise measurement: (.+) cannot be put in place: (.+))x", "完成测量失败：%1 无法放到位：%2", 0},
    {R"x(finalise (.+): out of memory)x", "完成 %1 时内存不足", 0},
    {R"x(initialise (.+): out of memory)x", "初始化 %1 时内存不足", 0},
    {R"x(nothing written)x", "没有写入任何内容", 0},
};

// One row of kMessages made ready for matching; the capture numbers mean the same in both.
struct Compiled {
    QRegularExpression pattern;
    QString chinese;
    int nested;
};

// The table is built by the first call and shared by the later ones. The language runs the
// initialiser of a local static once, even when several threads arrive together, and the reference
// stays valid while the program runs.
const QVector<Compiled>& compiled()
{
    static const QVector<Compiled> table = [] {
        QVector<Compiled> list;
        // Table order is kept because it decides which pattern wins. The anchors make a pattern
        // cover the whole text: without them the plain "out of memory" row would also catch
        // "writing a.mf4: out of memory", which has its own row further down. The added group does
        // not capture, so the numbers in the forms still fit.
        for (const Message& message : kMessages)
            list.append({QRegularExpression(QStringLiteral("\\A(?:%1)\\z").arg(QString::fromUtf8(message.pattern))),
                         QString::fromUtf8(message.chinese), message.nested});
        return list;
    }();
    return table;
}

// The Chinese form of a known text; empty when none is known.
QString translated(const QString& text, int depth)
{
    // Bounds the recursion: depths 0 to 8 are translated. Below that the empty result makes the
    // caller keep the inner text in English.
    if (depth > 8)
        return QString();
    // The first match ends the search, so a particular row must stand before a general one.
    // "cannot open a.mf4: Permission denied" fits the general "cannot open" row too, which would
    // leave the system's reason in English.
    for (const Compiled& message : compiled()) {
        // A dot does not match a line break by default, so a text with a line break inside a name
        // or reason finds no row here.
        const QRegularExpressionMatch match = message.pattern.match(text);
        if (!match.hasMatch())
            continue;
        // One pass over the form, so that a capture holding "%2" stays as it is.
        QString result;
        const QString& form = message.chinese;
        for (int at = 0; at < form.size(); ++at) {
            // The length is tested first, so a percent sign at the very end is not read past.
            // digitValue() gives -1 for a character that is not a digit; that and "%0" fall below
            // 1, and the percent sign is then copied as ordinary text.
            const int capture = at + 1 < form.size() && form[at] == QLatin1Char('%') ? form[at + 1].digitValue() : -1;
            if (capture < 1) {
                result += form[at];
                continue;
            }
            // Steps onto the digit, and the loop's own increment then passes it.
            ++at;
            // A number beyond the pattern's groups gives an empty string, so a wrong %n in a form
            // drops out without an error.
            QString part = match.captured(capture);
            if (capture == message.nested) {
                // For example, "its conversion cannot be read: out of memory" inside a channel
                // error is handled one level down, and its own "out of memory" one level below
                // that.
                const QString inner = translated(part, depth + 1);
                // An unknown inner text stays in English inside the Chinese sentence, so the cause
                // is still shown.
                if (!inner.isEmpty())
                    part = inner;
            }
            result += part;
        }
        return result;
    }
    // Empty means unknown to both callers: the outer level keeps its capture, and toChinese()
    // takes its general sentence.
    return QString();
}

} // namespace

namespace Mdf4Messages {

QString toChinese(const QString& libraryText)
{
    const QString known = translated(libraryText, 0);
    // The whole library text is kept in the general sentence, so no detail is lost when the
    // library gains a text that has no row yet.
    return known.isEmpty() ? QStringLiteral("MDF 文件读写出错：%1").arg(libraryText) : known;
}

} // namespace Mdf4Messages
