// The bytes of a calibration write for every type and size, the values that
// are refused instead of being truncated or wrapped, the fixed-point write
// conversion, address texts, and the value texts and polling interval of the
// watch window.
#include "watch/WatchListFile.h"
#include "watch/WatchValueFormat.h"
#include "watch/WriteCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace {

// One row of the table for pack. A null hex is what marks a refusal, and the loop picks its branch
// by it, so a new row that should be refused must leave hex null and not give an empty string.
struct PackCase {
    double value;
    int size;
    WriteEncoding encoding;
    const char* hex; // expected bytes, or null when refused
};

// Reads the expected text into bytes. The caller turns them back into hex before comparing, so the
// letter case used in a table row doesn't matter.
QByteArray bytesOf(const char* hex) { return QByteArray::fromHex(hex); }

// Runs pack over the edges of each range, usually the last value that fits and the first that
// doesn't. The expected bytes are little-endian: 0xBEEF in two bytes is ef be, and -123456 is
// 0xFFFE1DC0, so c0 1d fe ff.
TEST(WriteCodec, PacksEveryTypeAndSizeAndRefusesWhatDoesNotFit)
{
    const double nan = std::nan("");
    // The rows at 2^64 and 2^63 matter because the largest 64-bit integers have no exact double:
    // 9223372036854775807 becomes 2^63 when converted, so a plain "not above the maximum" test in
    // double would let 2^63 through. For four-byte floats the rounded result decides. 3.4028235e38
    // lies slightly above FLT_MAX as a double but rounds down to it, while 3.4028235677973366e38
    // is halfway to 2^128 and rounds to infinity.
    const PackCase cases[] = {
        // unsigned
        {0, 1, WriteEncoding::Unsigned, "00"},
        {255, 1, WriteEncoding::Unsigned, "ff"},
        {256, 1, WriteEncoding::Unsigned, nullptr},
        {300, 1, WriteEncoding::Unsigned, nullptr}, // never the low byte 0x2c
        {-1, 1, WriteEncoding::Unsigned, nullptr},
        {65535, 2, WriteEncoding::Unsigned, "ffff"},
        {0xBEEF, 2, WriteEncoding::Unsigned, "efbe"},
        {65536, 2, WriteEncoding::Unsigned, nullptr},
        {4294967295.0, 4, WriteEncoding::Unsigned, "ffffffff"},
        {4294967296.0, 4, WriteEncoding::Unsigned, nullptr},
        {1.5, 4, WriteEncoding::Unsigned, nullptr}, // never truncated to 1
        {72057594037927936.0, 8, WriteEncoding::Unsigned, "0000000000000001"},
        {18446744073709551616.0, 8, WriteEncoding::Unsigned, nullptr},
        // signed
        {-1, 1, WriteEncoding::Signed, "ff"},
        {-128, 1, WriteEncoding::Signed, "80"},
        {127, 1, WriteEncoding::Signed, "7f"},
        {128, 1, WriteEncoding::Signed, nullptr},
        {-129, 1, WriteEncoding::Signed, nullptr},
        {-2, 2, WriteEncoding::Signed, "feff"},
        {-32768, 2, WriteEncoding::Signed, "0080"},
        {32768, 2, WriteEncoding::Signed, nullptr},
        {-123456, 4, WriteEncoding::Signed, "c01dfeff"},
        {2147483647, 4, WriteEncoding::Signed, "ffffff7f"},
        {2147483648.0, 4, WriteEncoding::Signed, nullptr},
        {-1.9, 4, WriteEncoding::Signed, nullptr}, // never truncated to -1
        {-5, 8, WriteEncoding::Signed, "fbffffffffffffff"},
        {9223372036854775808.0, 8, WriteEncoding::Signed, nullptr},
        // floating point
        {1.5, 4, WriteEncoding::Float, "0000c03f"},
        {-1.5, 4, WriteEncoding::Float, "0000c0bf"},
        {3.25, 8, WriteEncoding::Float, "0000000000000a40"},
        {1e39, 4, WriteEncoding::Float, nullptr},
        {3.4028235e38, 4, WriteEncoding::Float, "ffff7f7f"}, // FLT_MAX as its shortest text
        {-3.4028235e38, 4, WriteEncoding::Float, "ffff7fff"},
        {3.4028235677973366e38, 4, WriteEncoding::Float, nullptr}, // rounds to infinity
        {1e-50, 4, WriteEncoding::Float, nullptr}, // would be written as 0
        {1.4e-45, 4, WriteEncoding::Float, "01000000"}, // the smallest float above 0
        {1e39, 8, WriteEncoding::Float, "1d4a9cf487820748"},
        {1.0, 2, WriteEncoding::Float, nullptr},
        // refused whatever the value
        {1, 3, WriteEncoding::Signed, nullptr},  // not 4 bytes into a 3-byte variable
        {1, 0, WriteEncoding::Unsigned, nullptr},
        {1, 4, WriteEncoding::Unknown, nullptr}, // unknown type: never "as an integer"
        {nan, 4, WriteEncoding::Float, nullptr},
        {INFINITY, 8, WriteEncoding::Float, nullptr},
    };
    for (const PackCase& c : cases) {
        const PackedWrite packed = writecodec::pack(c.value, c.size, c.encoding);
        // Seventeen significant digits tell any two doubles apart, so a failing 3.4028235e38 row
        // can't be mistaken for its neighbour 3.4028235677973366e38.
        const QString what = QString("%1 as %2 bytes, encoding %3").arg(c.value, 0, 'g', 17).arg(c.size).arg(int(c.encoding));
        if (c.hex) {
            EXPECT_TRUE(packed.ok) << what.toStdString() << ": " << packed.error.toStdString();
            // Both sides are compared as hex text, so a failure prints readable digits instead of
            // raw bytes.
            EXPECT_EQ(packed.bytes.toHex(), bytesOf(c.hex).toHex()) << what.toStdString();
        } else {
            EXPECT_FALSE(packed.ok) << what.toStdString() << " packed as " << packed.bytes.toHex().toStdString();
            // A refusal must leave no bytes behind, so that a caller who overlooks ok still has
            // nothing to send.
            EXPECT_TRUE(packed.bytes.isEmpty());
            EXPECT_FALSE(packed.error.isEmpty()) << what.toStdString();
        }
    }
}

// Checks the reasons given to the user, mostly by a fragment of the text so that the wording
// around it can change. The fragment must still name the cause: range, fraction, unknown type, odd
// size, or a number that would become 0.
TEST(WriteCodec, RefusalsSayWhy)
{
    EXPECT_TRUE(writecodec::pack(300, 1, WriteEncoding::Unsigned).error.contains("超出"));
    EXPECT_TRUE(writecodec::pack(1.5, 4, WriteEncoding::Signed).error.contains("小数"));
    EXPECT_TRUE(writecodec::pack(1, 4, WriteEncoding::Unknown).error.contains("类型未知"));
    EXPECT_TRUE(writecodec::pack(1, 3, WriteEncoding::Signed).error.contains("3 字节"));
    EXPECT_TRUE(writecodec::pack(1e-50, 4, WriteEncoding::Float).error.contains("太小"));
    // The limit is printed as the shortest text of the four-byte float maximum. Its double value
    // would print as 3.4028234663852886e+38, which is longer and not what a user would type.
    EXPECT_TRUE(writecodec::pack(1e39, 4, WriteEncoding::Float).error.contains("±3.4028235e+38"))
        << writecodec::pack(1e39, 4, WriteEncoding::Float).error.toStdString();
    // A refusal names the number as it was typed, every digit of it.
    WriteValue huge;
    // The number goes in through parseValue because a double would print it as
    // 1.8446744073709552e+19. It is 2^64, one more than eight unsigned bytes hold, so parsing must
    // succeed and only pack may refuse it.
    ASSERT_TRUE(writecodec::parseValue("18446744073709551616", &huge, nullptr));
    EXPECT_TRUE(writecodec::pack(huge, 8, WriteEncoding::Unsigned).error.contains("值 18446744073709551616 超出"))
        << writecodec::pack(huge, 8, WriteEncoding::Unsigned).error.toStdString();
    // The top of a fixed-point range is no round number: signed Q24 ends
    // just below 128, and the refusal of 128 says so.
    IqFormatConfig q24;
    q24.enabled = true;
    q24.qFormat = 24;
    // The upper end is the largest raw integer scaled back: 2147483647 / 2^24 =
    // 127.99999994039536. This is an exact match, so a change to the wording or to the number of
    // digits fails here.
    EXPECT_EQ(writecodec::iqRawForPhysical(q24, 128.0, 4).error, "物理值 128 超出IQ范围 (-128 ~ 127.99999994039536)");
    // The limit named in the refusal can itself be typed: it converts back to raw 2147483647 and
    // is accepted, so the printed range includes its ends.
    EXPECT_TRUE(writecodec::iqRawForPhysical(q24, 127.99999994039536, 4).ok);
    EXPECT_TRUE(writecodec::downloadFailureText(0x24).contains("目标拒绝写入")) << "said refused, with its reason";
    EXPECT_TRUE(writecodec::downloadFailureText(0x24).contains("ACCESS_DENIED"));
    // Code 0 gets a text of its own, saying the target did not confirm the write, which is a
    // different statement from the refusal reported for 0x24.
    EXPECT_TRUE(writecodec::downloadFailureText(0).contains("目标未确认写入"));
}

// Name and size must agree before a type counts as floating point: "float" in eight bytes and
// "double" in four are Unknown. Plain char counts as signed. Structure names, void and an empty
// name are Unknown too, and pack refuses that encoding instead of guessing an integer.
TEST(WriteCodec, EncodingOfTypeNames)
{
    const struct {
        const char* type;
        int size;
        WriteEncoding expected;
    } cases[] = {
        {"float", 4, WriteEncoding::Float},      {"float", 8, WriteEncoding::Unknown},
        {"double", 8, WriteEncoding::Float},     {"double", 4, WriteEncoding::Unknown},
        {"long double", 8, WriteEncoding::Float}, {"real32_t", 4, WriteEncoding::Float},
        {"unsigned char", 1, WriteEncoding::Unsigned}, {"signed char", 1, WriteEncoding::Signed},
        {"char", 1, WriteEncoding::Signed},      {"short", 2, WriteEncoding::Signed},
        {"unsigned short", 2, WriteEncoding::Unsigned}, {"int", 4, WriteEncoding::Signed},
        {"long long", 8, WriteEncoding::Signed}, {"uint16_t", 2, WriteEncoding::Unsigned},
        {"int16_t", 2, WriteEncoding::Signed},   {"_Bool", 1, WriteEncoding::Unsigned},
        {"void", 4, WriteEncoding::Unknown},     {"unknown", 4, WriteEncoding::Unknown},
        {"", 4, WriteEncoding::Unknown},         {"MotorControl_t", 4, WriteEncoding::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(writecodec::encodingForType(c.type, c.size), c.expected) << c.type << " " << c.size;
}

// The raw integer is physical / base * 2^Q, rounded to the nearest whole number and then checked
// against the word. With base 10 and Q15, 0.00015 gives 0.49 and becomes 0, while 0.00016 gives
// 0.52 and becomes 1.
TEST(WriteCodec, FixedPointWritesRefuseInsteadOfWrapping)
{
    IqFormatConfig q15;
    q15.enabled = true; // signed Q15, base 1.0
    // The raw column counts only where ok is true; the 0 in a refused row is not compared. The
    // lambdas set just the fields that differ from the defaults, which are signed, Q15 and base
    // 1.0. Unsigned Q8 in one byte shows the upper edge: 0.99 * 256 = 253.44 gives 253, but 1.0
    // gives 256 and is refused. A base of 0 is refused even for 0.0, since the formula divides by
    // it.
    const struct {
        IqFormatConfig config;
        double physical;
        int size;
        bool ok;
        double raw;
    } cases[] = {
        {q15, 0.5, 2, true, 16384},
        {q15, -1.0, 2, true, -32768},
        {q15, 1.0, 2, false, 0},   // above 0.999969: refused, not wrapped to -32768
        {q15, -1.5, 2, false, 0},
        {q15, 0.5, 1, false, 0},   // Q15 does not fit one byte: refused, not narrowed
        {q15, 0.99, 0, true, 32440}, // size 0 counts as 4
        {[] { IqFormatConfig c; c.enabled = true; c.isSigned = false; c.qFormat = 8; return c; }(), 0.99, 1, true, 253},
        {[] { IqFormatConfig c; c.enabled = true; c.isSigned = false; c.qFormat = 8; return c; }(), 1.0, 1, false, 0},
        {[] { IqFormatConfig c; c.enabled = true; c.physicalBase = 10.0; return c; }(), -10.0, 2, true, -32768},
        {[] { IqFormatConfig c; c.enabled = true; c.physicalBase = 10.0; return c; }(), 0.00015, 2, true, 0},
        {[] { IqFormatConfig c; c.enabled = true; c.physicalBase = 10.0; return c; }(), 0.00016, 2, true, 1},
        {[] { IqFormatConfig c; c.enabled = true; c.physicalBase = 0.0; return c; }(), 0.0, 2, false, 0},
        // A Q narrower than the word: the whole numbers above 1.0 fit.
        {[] { IqFormatConfig c; c.enabled = true; c.qFormat = 24; return c; }(), 1.25, 4, true, 20971520},
        {[] { IqFormatConfig c; c.enabled = true; c.qFormat = 24; return c; }(), -128.0, 4, true, -2147483648.0},
        {[] { IqFormatConfig c; c.enabled = true; c.qFormat = 24; return c; }(), 128.0, 4, false, 0},
        {[] { IqFormatConfig c; c.enabled = true; c.qFormat = 24; c.isSigned = false; return c; }(), 200.0, 4, true,
         3355443200.0},
    };
    for (const auto& c : cases) {
        // Size and sign together decide the range. 200.0 in Q24 is raw 3355443200, which fits four
        // unsigned bytes but would be over the signed limit of 2147483647.
        const WriteConversion result = writecodec::iqRawForPhysical(c.config, c.physical, c.size);
        EXPECT_EQ(result.ok, c.ok) << c.physical << " size " << c.size << ": " << result.error.toStdString();
        if (c.ok) {
            EXPECT_EQ(result.value, c.raw) << c.physical;
        } else {
            EXPECT_FALSE(result.error.isEmpty());
        }
    }

    // The same rules seen through a whole write target: convertTypedValue picks the conversion
    // from the target's settings, and pack then makes the bytes.
    WriteTarget target;
    target.size = 2;
    target.encoding = WriteEncoding::Signed;
    target.iqFormat = q15;
    const WriteConversion converted = writecodec::convertTypedValue(0.5, target);
    ASSERT_TRUE(converted.ok);
    // 0.5 in Q15 is 16384, or 0x4000, so the low byte 00 goes first.
    EXPECT_EQ(writecodec::pack(converted.value, 2, WriteEncoding::Signed).bytes.toHex(), QByteArray("0040"));
    // A fresh config has fixed point switched off, so 0.5 is now meant for the integer itself and
    // fails as a fraction.
    target.iqFormat = IqFormatConfig();
    EXPECT_FALSE(writecodec::convertTypedValue(0.5, target).ok) << "a fraction into a plain integer";
    target.encoding = WriteEncoding::Float;
    target.size = 4;
    target.iqFormat = q15;
    // Fixed point describes a scaled integer, so the setting contradicts a float target. The write
    // is refused instead of one of the two being ignored.
    EXPECT_FALSE(writecodec::convertTypedValue(0.5, target).ok) << "fixed point on a float";
}

// A fixed-point value is read in the form the value column shows: physical,
// per unit or the raw integer; the summary says what was written, in that
// form with its raw integer, and the typed text beside it where it differs.
TEST(WriteCodec, FixedPointValuesAreReadInTheFormShown)
{
    IqFormatConfig q15;
    // With base 10, a physical 1 is 1 / 10 * 32768 = 3276.8, stored as 3277, which reads back as
    // 1.00006103515625. The per-unit form leaves the base out: 1 * 32768 = 32768. The raw form
    // takes the integer as typed and so allows no fraction.
    q15.enabled = true;
    q15.physicalBase = 10.0; // signed Q15, base 10, in four bytes
    WriteTarget target;
    target.size = 4;
    target.encoding = WriteEncoding::Signed;
    target.iqFormat = q15;
    // The written column has two uses: the full summary for an accepted row, and a fragment of the
    // error for a refused one. The per-unit refusal at 65536 is the four-byte edge, since 65536 *
    // 32768 = 2^31.
    const struct {
        const char* typed;
        IqForm form;
        const char* hex; // the bytes written, or null when refused
        const char* written; // what the summary says was written, or a part of the refusal
    } cases[] = {
        {"1", IqForm::Physical, "cd0c0000", "1.00006103515625（物理值，原始值 3277，输入 1）"},
        {"1", IqForm::PerUnit, "00800000", "1（浮点值，原始值 32768）"},
        {"100", IqForm::Raw, "64000000", "100（原始值）"},
        {"-2147483648", IqForm::Raw, "00000080", "-2147483648（原始值）"},
        {"-25165824", IqForm::Raw, "000080fe", "-25165824（原始值）"},
        {"2147483648", IqForm::Raw, nullptr, "超出有符号 32 位整数的范围"},
        {"1.5", IqForm::Raw, nullptr, "小数"},
        {"65536", IqForm::PerUnit, nullptr, "浮点值 65536 超出IQ范围 (-65536 ~ 65535.99996948242)"},
    };
    for (const auto& c : cases) {
        // Names the typed text in each failure, including those of the ASSERT lines, which carry
        // no row of their own.
        SCOPED_TRACE(c.typed);
        WriteValue typed;
        ASSERT_TRUE(writecodec::parseValue(c.typed, &typed, nullptr));
        const WriteConversion conversion = writecodec::convertTypedValue(typed, target, c.form);
        if (!c.hex) {
            EXPECT_FALSE(conversion.ok);
            EXPECT_TRUE(conversion.error.contains(QString::fromUtf8(c.written))) << conversion.error.toStdString();
            continue;
        }
        ASSERT_TRUE(conversion.ok) << conversion.error.toStdString();
        // The sign of the bytes comes from sentEncoding, not from the C type, because the
        // fixed-point setting may be unsigned on a signed variable.
        EXPECT_EQ(writecodec::pack(conversion.sent, 4, target.sentEncoding()).bytes.toHex(), QByteArray(c.hex));
        EXPECT_EQ(writecodec::writtenText(typed, conversion, target, c.form), QString::fromUtf8(c.written));
    }
    // An unsigned setting on a signed C type: the raw integer is unsigned.
    target.iqFormat.isSigned = false;
    WriteValue typed;
    // 4269801472 is 2^32 - 25165824, so it has the same bytes as the -25165824 row above. It is
    // too large for a signed four-byte integer and passes only because isSigned is now false.
    ASSERT_TRUE(writecodec::parseValue("4269801472", &typed, nullptr));
    const WriteConversion unsignedRaw = writecodec::convertTypedValue(typed, target, IqForm::Raw);
    ASSERT_TRUE(unsignedRaw.ok) << unsignedRaw.error.toStdString();
    EXPECT_EQ(writecodec::pack(unsignedRaw.sent, 4, target.sentEncoding()).bytes.toHex(), QByteArray("000080fe"));

    // A float holds the nearest number: the summary says so when its text is another.
    WriteTarget single;
    single.size = 4;
    single.encoding = WriteEncoding::Float;
    // Floats above 2^24 are two apart, so 16777217 is stored as 16777216 and the summary adds what
    // was typed. 0.1 isn't exact either, but its shortest text is the same, so nothing is added.
    // Nor does the plus sign in 3.4028235e+38 count as a difference.
    for (const auto& [text, written] : {std::pair<const char*, const char*>{"0.1", "0.1"},
                                        {"16777217", "16777216（输入 16777217）"},
                                        {"3.4028235e38", "3.4028235e+38"}}) {
        ASSERT_TRUE(writecodec::parseValue(text, &typed, nullptr));
        const WriteConversion conversion = writecodec::convertTypedValue(typed, single);
        ASSERT_TRUE(conversion.ok) << text << ": " << conversion.error.toStdString();
        EXPECT_EQ(writecodec::writtenText(typed, conversion, single, IqForm::Physical), QString::fromUtf8(written));
    }
}

// A typed integer keeps every digit up to 64 bits; texts that are no number
// are refused with the reason (a decimal comma, nan, inf).
TEST(WriteCodec, TypedValuesKeepEveryDigitOrSayWhyNot)
{
    // 9007199254740993 is 2^53 + 1, the first whole number a double can't hold. Passed through a
    // double it would become 2^53 and its first byte would be 00 instead of 01. The forms with
    // ".0" and "e15" check that a point or an exponent doesn't force that detour.
    const struct {
        const char* text;
        int size;
        WriteEncoding encoding;
        const char* hex; // the bytes written, or null when refused
        const char* reason;
    } cases[] = {
        {"9007199254740993", 8, WriteEncoding::Unsigned, "0100000000002000", nullptr},
        {"18446744073709551615", 8, WriteEncoding::Unsigned, "ffffffffffffffff", nullptr},
        {"18446744073709551616", 8, WriteEncoding::Unsigned, nullptr, "超出"},
        {"-9223372036854775808", 8, WriteEncoding::Signed, "0000000000000080", nullptr},
        {"9223372036854775807", 8, WriteEncoding::Signed, "ffffffffffffff7f", nullptr},
        {"9223372036854775808", 8, WriteEncoding::Signed, nullptr, "超出"},
        {"-1", 8, WriteEncoding::Unsigned, nullptr, "超出"},
        {"+42", 1, WriteEncoding::Unsigned, "2a", nullptr},
        {"1e3", 2, WriteEncoding::Signed, "e803", nullptr},
        // A whole number written with a point or an exponent is the integer it names.
        {"9007199254740993.0", 8, WriteEncoding::Unsigned, "0100000000002000", nullptr},
        {"-9223372036854775807.000", 8, WriteEncoding::Signed, "0100000000000080", nullptr},
        {"9.007199254740993e15", 8, WriteEncoding::Unsigned, "0100000000002000", nullptr},
        {"18446744073709551616.0", 8, WriteEncoding::Unsigned, nullptr, "超出"},
        {"12.5", 1, WriteEncoding::Unsigned, nullptr, "小数"},
        {"0.0", 1, WriteEncoding::Signed, "00", nullptr},
        {"3.25", 8, WriteEncoding::Float, "0000000000000a40", nullptr},
    };
    for (const auto& c : cases) {
        WriteValue value;
        QString error;
        // Parsing must succeed for every row, even for the ones refused later: parseValue knows
        // neither size nor type, so range and fraction errors belong to pack.
        ASSERT_TRUE(writecodec::parseValue(c.text, &value, &error)) << c.text << ": " << error.toStdString();
        const PackedWrite packed = writecodec::pack(value, c.size, c.encoding);
        if (c.hex) {
            EXPECT_TRUE(packed.ok) << c.text << ": " << packed.error.toStdString();
            EXPECT_EQ(packed.bytes.toHex(), QByteArray(c.hex)) << c.text;
        } else {
            EXPECT_FALSE(packed.ok) << c.text;
            EXPECT_TRUE(packed.error.contains(QString::fromUtf8(c.reason))) << packed.error.toStdString();
        }
    }
    WriteValue value;
    ASSERT_TRUE(writecodec::parseValue("9007199254740993", &value, nullptr));
    EXPECT_EQ(value.text(), "9007199254740993");
    // 1e999 overflows a double and 1e-400 would turn into 0, so both are refused, not changed
    // silently. Hexadecimal is refused here although parseAddress accepts it.
    for (const char* text : {"1,5", "nan", "inf", "-inf", "0x10", "abc", "1e999", "1e-400", ""}) {
        QString error;
        EXPECT_FALSE(writecodec::parseValue(text, &value, &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
    QString error;
    // The return value was checked in the loop above; this call only fetches the text, which must
    // mention the comma.
    writecodec::parseValue("1,5", &value, &error);
    EXPECT_TRUE(error.contains("逗号")) << error.toStdString();
}

// A bit field takes the values of its own width, and only its bits of the
// bytes that hold it change.
TEST(WriteCodec, BitFieldsTakeTheirOwnWidthAndBitsOnly)
{
    quint64 bits = 0;
    QString error;
    EXPECT_TRUE(writecodec::packBitField(WriteValue::ofDouble(255), 8, false, &bits, &error));
    EXPECT_EQ(bits, 255u);
    EXPECT_FALSE(writecodec::packBitField(WriteValue::ofDouble(300), 8, false, &bits, &error));
    EXPECT_TRUE(error.contains("8 位")) << error.toStdString();
    // One unsigned bit holds 0 or 1, so 2 is refused and not cut down to 0.
    EXPECT_FALSE(writecodec::packBitField(WriteValue::ofDouble(2), 1, false, &bits, &error));
    EXPECT_TRUE(writecodec::packBitField(WriteValue::ofDouble(-4), 3, true, &bits, &error));
    // Three signed bits hold -4 to 3. -4 is returned as the pattern 100, which is 4, with no sign
    // bits above the field that could spill into its neighbours when merged.
    EXPECT_EQ(bits, 4u);
    // 4 would give the same pattern 100 and read back as -4, so it is refused by its value.
    EXPECT_FALSE(writecodec::packBitField(WriteValue::ofDouble(4), 3, true, &bits, &error));
    EXPECT_FALSE(writecodec::packBitField(WriteValue::ofDouble(0.5), 3, false, &bits, &error));

    int first = 0;
    int count = 0;
    bool whole = false;
    // Offsets count bits from the start of the variable. A field is whole when it fills its bytes
    // completely; then the old content isn't needed, which is why the merge below works with an
    // empty array and returns just the field's own byte.
    writecodec::bitFieldBytes(8, 8, &first, &count, &whole); // faultCount: byte 1 alone
    EXPECT_EQ(first, 1);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(whole);
    EXPECT_EQ(writecodec::mergeBitField(QByteArray(), 8, 8, 7).toHex(), QByteArray("07"));
    writecodec::bitFieldBytes(1, 1, &first, &count, &whole); // overVoltage: bit 1 of byte 0
    EXPECT_EQ(first, 0);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(whole);
    // 03 has bits 0 and 1 set; clearing bit 1 leaves bit 0, giving 01.
    EXPECT_EQ(writecodec::mergeBitField(QByteArray::fromHex("03"), 1, 1, 0).toHex(), QByteArray("01"));
    // This field shares its byte, so without the old content the merge returns nothing. Filling
    // the missing bits with zeros would change the neighbouring fields.
    EXPECT_TRUE(writecodec::mergeBitField(QByteArray(), 1, 1, 0).isEmpty()) << "never without the other bits";
    writecodec::bitFieldBytes(4, 8, &first, &count, &whole); // across a byte boundary
    EXPECT_EQ(count, 2);
    // Bits 4 to 11 are the high half of the first byte and the low half of the second. Clearing
    // them in ff ff leaves 0f f0.
    EXPECT_EQ(writecodec::mergeBitField(QByteArray::fromHex("ffff"), 4, 8, 0).toHex(), QByteArray("0ff0"));

    WriteTarget target;
    target.size = 4;
    target.encoding = WriteEncoding::Unsigned;
    target.bitOffset = 8;
    // The field's width sets the range, not the size of the variable: 300 would fit the four bytes
    // but not these eight bits.
    target.bitSize = 8;
    EXPECT_TRUE(writecodec::convertTypedValue(7, target).ok);
    EXPECT_FALSE(writecodec::convertTypedValue(300, target).ok) << "accepted into an 8-bit field";
    // The single byte passed in is the one that holds the field, while the offset 8 still counts
    // from the start of the variable. The first byte must therefore be taken as byte 1; 0x5a is
    // then 90.
    EXPECT_EQ(writecodec::valueTextOf(QByteArray::fromHex("5a"), 1, WriteEncoding::Unsigned, 8, 8), "90");
}

// Without a prefix a text is decimal, so 1F40 is refused rather than taken as hexadecimal.
// 0x100000000 and 4294967296 are both 2^32, the first number past a 32-bit address, and must not
// wrap to 0.
TEST(WriteCodec, AddressTextsAreHexadecimalOnlyWithThePrefix)
{
    const struct {
        const char* text;
        bool ok;
        quint32 address;
    } cases[] = {
        {"0x1F40", true, 0x1F40}, {"0X1f40", true, 0x1F40}, {"0x00002000", true, 0x2000},
        {"1000", true, 1000},      // decimal, not 0x1000
        {"100000000", true, 100000000}, {"1F40", false, 0}, {"xyz", false, 0}, {"", false, 0},
        {"0x", false, 0},          {"0x1_0", false, 0},       {"0x100000000", false, 0},
        {"4294967296", false, 0},  {"-1", false, 0},
    };
    for (const auto& c : cases) {
        // The address is compared only after a success, so the test makes no demand on what a
        // refused text leaves in it.
        quint32 address = 0;
        EXPECT_EQ(writecodec::parseAddress(c.text, &address), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
        }
    }
    // Addresses are padded to eight digits with the prefix, a form that parseAddress accepts in
    // the table above, so a shown address can be typed back in.
    EXPECT_EQ(writecodec::addressText(0x2000), "0x00002000");
}

// The poll delivers raw bits in a 64-bit integer, and class and size say how to read them. Sign
// extension depends on the size: 0xFFFF is -1 in two bytes, and 0xA5 is 165 - 256 = -91 in one.
TEST(WatchValueFormat, PolledTextsByClassAndFixedPoint)
{
    using watchformat::ValueClass;
    EXPECT_EQ(watchformat::polledText(ValueClass::Signed, 0xFFFF, 2), "-1");
    EXPECT_EQ(watchformat::polledText(ValueClass::Unsigned, 0xFFFF, 2), "65535");
    EXPECT_EQ(watchformat::polledText(ValueClass::Signed, 0xA5, 1), "-91");
    EXPECT_EQ(watchformat::polledText(ValueClass::Float, 0x3FC00000, 4), "1.5");
    // A float in the shortest text that reads back as it: every digit it holds.
    EXPECT_EQ(watchformat::polledText(ValueClass::Float, 0x7F7FFFFF, 4), "3.4028235e+38");
    EXPECT_EQ(watchformat::polledText(ValueClass::Float, 0x3DFCD6EA, 4), "0.12345679");
    // The sign bit of a float zero is kept in the text.
    EXPECT_EQ(watchformat::polledText(ValueClass::Float, 0x80000000u, 4), "-0");
    EXPECT_EQ(watchformat::polledText(ValueClass::Pointer, 0x1234, 4), "0x00001234");
    EXPECT_EQ(watchformat::polledText(ValueClass::Unsigned, 0x0123456789ABCDEFull, 8), "81985529216486895");
    // This is 2^53 + 1 again: an integer that went through a double would show as ...992.
    EXPECT_EQ(watchformat::polledText(ValueClass::Unsigned, 0x20000000000001ull, 8), "9007199254740993");
    EXPECT_EQ(watchformat::polledText(ValueClass::Signed, 0xFFFFFFFFFFFFFFFBull, 8), "-5");
    EXPECT_EQ(watchformat::polledText(ValueClass::Double, 0x400A000000000000ull, 8), "3.25");
    EXPECT_EQ(watchformat::polledText(ValueClass::Double, 0x3FB999999999999Aull, 8), "0.1");
    // With a null first argument the type name alone decides the class. The last argument
    // overrides the name, as the int16_t shown as a pointer proves.
    EXPECT_EQ(watchformat::classify(nullptr, "uint16_t", false), ValueClass::Unsigned);
    EXPECT_EQ(watchformat::classify(nullptr, "int16_t", false), ValueClass::Signed);
    EXPECT_EQ(watchformat::classify(nullptr, "int16_t", true), ValueClass::Pointer);

    IqFormatConfig q15;
    q15.enabled = true;
    // The last argument selects the form: 0 is physical with three decimals, 1 is per unit with
    // five, and 2 is the raw integer. 0x4000 is 16384, and 16384 / 32768 = 0.5.
    EXPECT_EQ(watchformat::polledIqText(q15, 0x4000, 2, 0), "0.500");
    EXPECT_EQ(watchformat::polledIqText(q15, 0x4000, 2, 1), "0.50000");
    EXPECT_EQ(watchformat::polledIqText(q15, 0x4000, 2, 2), "16384");
    EXPECT_EQ(watchformat::polledIqText(q15, 0xC000, 2, 0), "-0.500");
    EXPECT_EQ(watchformat::polledIqText(q15, 0xC000, 2, 2), "-16384") << "the raw integer, signed as set";
    IqFormatConfig q24 = q15;
    q24.qFormat = 24;
    EXPECT_EQ(watchformat::polledIqText(q24, 0x80000000u, 4, 2), "-2147483648");
    EXPECT_EQ(watchformat::polledIqText(q24, 0xfe800000u, 4, 2), "-25165824");
    // A value the fixed decimals would round is shown with every digit.
    EXPECT_EQ(watchformat::polledIqText(q24, 5, 4, 0), "2.980232238769531e-07");
    EXPECT_EQ(watchformat::polledIqText(q24, 5, 4, 1), "2.980232238769531e-07");
    EXPECT_EQ(watchformat::polledIqText(q24, 0x01800000, 4, 0), "1.500");
    q24.isSigned = false;
    EXPECT_EQ(watchformat::polledIqText(q24, 0xfe800000u, 4, 2), "4269801472");
    // A DAQ sample shows as a poll does: an 8-byte double in full, a signed raw integer signed.
    DataPoint point;
    point.value = 3.141592653589793;
    EXPECT_EQ(watchformat::daqText(point, nullptr, 0, ValueClass::Double, 8), "3.141592653589793");
    // The sample arrives as the unsigned reading of 0xfe800000. The setting is put back to signed
    // first, so the text must come out as 4269801472 - 2^32 = -25165824.
    point.value = point.rawValue = 4269801472.0;
    q24.isSigned = true;
    EXPECT_EQ(watchformat::daqText(point, &q24, 2, ValueClass::Signed, 4), "-25165824");
    // The unit is set last because it is added to the physical text; the earlier q15 checks expect
    // none, and q24 was copied before it.
    q15.physicalUnit = "A";
    EXPECT_EQ(watchformat::polledIqText(q15, 0x4000, 2, 0), "0.500 A");
}

// Each full ten rows add 50 ms to a base of 100 ms, capped at 1000 ms. 179 rows give 100 + 17 * 50
// = 950, and 180 reach the cap. The pairs 9/10 and 19/20 check that the step falls exactly on the
// ten.
TEST(WatchValueFormat, RefreshIntervalRule)
{
    const int rows[] = {0, 9, 10, 19, 20, 179, 180, 500};
    const int expected[] = {100, 100, 150, 150, 200, 950, 1000, 1000};
    // The count 8 is written out, so a row added to one array needs its partner in the other and a
    // new count here.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(watchformat::refreshIntervalFor(rows[i]), expected[i]) << rows[i];
}

TEST(WatchListFile, CsvQuotingFollowsRfc4180)
{
    // Quotes are added only where a field needs them, and a quote inside is doubled.
    EXPECT_EQ(watchlistfile::csvField("plain"), "plain");
    EXPECT_EQ(watchlistfile::csvField("a,b"), "\"a,b\"");
    EXPECT_EQ(watchlistfile::csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    // The text mixes CRLF and LF line ends and has a line break inside quotes, which must stay in
    // the field and not end the record.
    const QList<QStringList> records = watchlistfile::parseCsv("h1,h2,h3\r\n\"a,b\",\"x\"\"y\",\"line\nbreak\"\r\n\r\nc,,d\n");
    // The blank line counts as an empty record, but the final line end doesn't open a fifth one.
    // ASSERT stops the test here, as the checks below index into the list.
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records[1], (QStringList{"a,b", "x\"y", "line\nbreak"}));
    EXPECT_TRUE(records[2].isEmpty());
    EXPECT_EQ(records[3], (QStringList{"c", "", "d"}));
}

} // namespace
