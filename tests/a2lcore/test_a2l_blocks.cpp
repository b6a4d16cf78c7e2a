// Each kind of block read into the tree, unknown blocks skipped whole,
// malformed input refused with a clear code and text, and the parse state
// reset between parses.

#include "A2lTestSupport.h"

#include <gtest/gtest.h>

using namespace a2ltest;

namespace {

// An answer of the query functions, copied into strings so that it outlives their buffers.
struct Info {
    int rc;
    std::string name, longName, dataType, unit;
    uint32_t address;
};

// `index` counts within one kind of object, so 0 with `characteristic` set is the module's first
// CHARACTERISTIC, whatever measurements it has.
Info measurementInfo(int module, int index, bool characteristic = false)
{
    char name[256], longName[256], dataType[A2L_DATATYPE_BUF_LEN], unit[64];
    // Preset to a value that none of the tests expects, so that a 0 in the result was written by
    // the call, as for t_oil, which has no ECU_ADDRESS.
    uint32_t address = 0xDEADBEEF;
    int rc = characteristic
                 ? a2l_get_characteristic_info(module, index, name, sizeof name, longName, sizeof longName, &address,
                                               dataType, unit, sizeof unit)
                 : a2l_get_measurement_info(module, index, name, sizeof name, longName, sizeof longName, &address,
                                            dataType, unit, sizeof unit);
    return { rc, name, longName, dataType, unit, address };
}

// ---------------------------------------------------------------- objects

TEST(Blocks, MeasurementKeepsItsParametersAndKeywords)
{
    ParseResult r = parseModule(R"a2l(
    /begin COMPU_METHOD CM.lin "" LINEAR "%6.2" "rpm" COEFFS_LINEAR 2 0x10 /end COMPU_METHOD
    /begin MEASUREMENT n_motor "motor speed" SWORD CM.lin 1 0.5 -1000 1000.5
      ECU_ADDRESS 0x20001000
      BYTE_ORDER MSB_FIRST
      DISPLAY_IDENTIFIER n.motor
      READ_WRITE
      VENDOR_KEYWORD 1 two "three"
      FORMAT "%8.3"
      /begin FUNCTION_LIST f1 f2 /end FUNCTION_LIST
      /begin ANNOTATION ANNOTATION_LABEL "label" ANNOTATION_ORIGIN "origin"
        /begin ANNOTATION_TEXT "line 1" "line 2" "line 3" /end ANNOTATION_TEXT
      /end ANNOTATION
      MATRIX_DIM 2 3 4
      SYMBOL_LINK "n_motor" 0
    /end MEASUREMENT
    /begin MEASUREMENT t_oil "" UBYTE NO_COMPU_METHOD 0 0 0 255 PHYS_UNIT "degC" /end MEASUREMENT)a2l");
    ASSERT_EQ(0, r.rc) << r.error;

    A2lNode* m = block(A2L_MDL_MEASUREMENT);
    // Ends the test on a null node, which the lines below would otherwise dereference.
    ASSERT_NE(nullptr, m);
    EXPECT_EQ("n_motor", text(m->name));
    // The fixed parameters lie in slots from value up to, but not including, valueEnd: name, long
    // identifier, data type, conversion, resolution, accuracy and the two limits make eight.
    ASSERT_EQ(m->value + 8, m->valueEnd);
    EXPECT_EQ("n_motor", slotText(m->value));
    EXPECT_EQ("motor speed", slotText(m->value + 1));
    EXPECT_EQ("SWORD", slotText(m->value + 2));
    EXPECT_EQ("CM.lin", slotText(m->value + 3));
    // The resolution is stored as a whole number; the accuracy and the limits after it are stored
    // as the bits of a float and need slotFloat.
    EXPECT_EQ(1u, slot(m->value + 4));
    EXPECT_FLOAT_EQ(0.5f, slotFloat(m->value + 5));
    EXPECT_FLOAT_EQ(-1000.0f, slotFloat(m->value + 6));
    EXPECT_FLOAT_EQ(1000.5f, slotFloat(m->value + 7));

    ASSERT_NE(nullptr, param(m, "ECU_ADDRESS"));
    // What a keyword node's value means depends on the keyword: the number itself here, a text
    // offset for BYTE_ORDER and FORMAT, the first slot for MATRIX_DIM.
    EXPECT_EQ(0x20001000u, param(m, "ECU_ADDRESS")->value);
    EXPECT_EQ("MSB_FIRST", text(param(m, "BYTE_ORDER")->value));
    EXPECT_EQ("n.motor", text(param(m, "DISPLAY_IDENTIFIER")->value));
    EXPECT_NE(nullptr, param(m, "READ_WRITE"));
    EXPECT_EQ("%8.3", text(param(m, "FORMAT")->value));
    A2lNode* dim = param(m, "MATRIX_DIM");
    // Three dimensions take three slots, so the last one, 4, is at value + 2.
    ASSERT_EQ(dim->value + 3, dim->valueEnd);
    EXPECT_EQ(4u, slot(dim->value + 2));
    A2lNode* link = param(m, "SYMBOL_LINK");
    EXPECT_EQ("n_motor", text(link->value));
    // The unknown keyword leaves no node and its three values are passed over; FORMAT, checked
    // above, stands right behind it in the file.
    EXPECT_EQ(nullptr, param(m, "VENDOR_KEYWORD"));

    A2lNode* annotation = nullptr;
    // The node of an ANNOTATION carries its label as name and its origin as value, so it is looked
    // up by "label" and not by the keyword.
    for (A2lNode* c : children(m))
        if (c->child == nullptr && text(c->name) == "label")
            annotation = c;
    ASSERT_NE(nullptr, annotation);
    EXPECT_EQ("origin", text(annotation->value));
    const A2lAntnRange* lines = A2L_GET_REF(annotation, const A2lAntnRange);
    ASSERT_NE(nullptr, lines);
    // The text lines are kept in a slot range of their own, reached through the node's reference;
    // end is one past the last line, so first + 2 is the third.
    ASSERT_EQ(3u, lines->end - lines->first);
    EXPECT_EQ("line 3", slotText(lines->first + 2));

    // The second MEASUREMENT follows the first one's slots.
    A2lNode* second = block(A2L_MDL_MEASUREMENT, 1);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ("t_oil", slotText(second->value));

    Info info = measurementInfo(0, 0);
    EXPECT_EQ(0, info.rc);
    EXPECT_EQ("n_motor", info.name);
    EXPECT_EQ("motor speed", info.longName);
    EXPECT_EQ("SWORD", info.dataType);
    EXPECT_EQ(0x20001000u, info.address);
    // The MEASUREMENT names no unit itself; "rpm" comes from its conversion CM.lin.
    EXPECT_EQ("rpm", info.unit);
    info = measurementInfo(0, 1);
    // With NO_COMPU_METHOD there is no conversion to take a unit from, and PHYS_UNIT supplies it.
    EXPECT_EQ("degC", info.unit);
    EXPECT_EQ(0u, info.address);
}

TEST(Blocks, CharacteristicAxisPtsAndTheirRecords)
{
    ParseResult r = parseModule(R"a2l(
    /begin RECORD_LAYOUT RL.curve
      FNC_VALUES 1 SWORD COLUMN_DIR DIRECT
      AXIS_PTS_X 2 UWORD INDEX_INCR DIRECT
      AXIS_PTS_Y 3 UWORD INDEX_INCR DIRECT
      SRC_ADDR_Z 4 ULONG
      ALIGNMENT_BYTE 1
      STATIC_RECORD_LAYOUT
    /end RECORD_LAYOUT
    /begin UNIT U.nm "torque" "Nm" DERIVED REF_UNIT U.base UNIT_CONVERSION 1.0 0.0 /end UNIT
    /begin COMPU_METHOD CM.torque "" RAT_FUNC "%5.1" "" COEFFS 0 1 0 0 0 0x10 REF_UNIT U.nm /end COMPU_METHOD
    /begin CHARACTERISTIC K_curve "torque curve" CURVE 0x8000 RL.curve 0 CM.torque 0 255
      /begin AXIS_DESCR STD_AXIS n_motor NO_COMPU_METHOD 8 0 6000.5 FORMAT "%4.0" /end AXIS_DESCR
      BIT_MASK 0xFF
      READ_ONLY
      EXTENDED_LIMITS -10 0x100
    /end CHARACTERISTIC
    /begin AXIS_PTS A_speed "speed axis" 0x9000 n_motor RL.curve 0.5 NO_COMPU_METHOD 8 0 6000
      DEPOSIT ABSOLUTE MONOTONY MON_INCREASE /end AXIS_PTS)a2l");
    ASSERT_EQ(0, r.rc) << r.error;

    A2lNode* k = block(A2L_MDL_CHARACTERISTIC);
    ASSERT_NE(nullptr, k);
    EXPECT_EQ("K_curve", text(k->name));
    // Unlike a MEASUREMENT, a CHARACTERISTIC has its long identifier directly in value; the other
    // fixed parameters are in a record of its own.
    EXPECT_EQ("torque curve", text(k->value));
    const A2lChrctrstcRec* rec = A2L_GET_REF(k, const A2lChrctrstcRec);
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ("CURVE", text(rec->type));
    EXPECT_EQ(32768u, rec->address);
    EXPECT_EQ("RL.curve", text(rec->deposit));
    EXPECT_EQ("CM.torque", text(rec->conversion));
    // Both limits are written as whole numbers in the file but stored as float bits.
    EXPECT_FLOAT_EQ(0.0f, bitsFloat(rec->lowerLimit));
    EXPECT_FLOAT_EQ(255.0f, bitsFloat(rec->upperLimit));
    A2lNode* limits = param(k, "EXTENDED_LIMITS");
    EXPECT_FLOAT_EQ(-10.0f, bitsFloat(limits->value));
    // For this pair valueEnd is no end of a range: it holds the upper limit as float bits in its
    // low 32 bits. 0x100 reads back as 256.
    EXPECT_FLOAT_EQ(256.0f, bitsFloat(static_cast<uint32_t>(limits->valueEnd)));

    A2lNode* axis = nullptr;
    // AXIS_DESCR is the one child that has children, and it has them only because of its FORMAT.
    // Without that keyword this search would find nothing.
    for (A2lNode* c : children(k))
        if (c->child)
            axis = c;
    ASSERT_NE(nullptr, axis);
    // Attribute, input quantity, conversion, number of points and two limits make six slots, which
    // puts the 8 at + 3 and the upper limit 6000.5 at + 5.
    ASSERT_EQ(axis->value + 6, axis->valueEnd);
    EXPECT_EQ("STD_AXIS", slotText(axis->value));
    EXPECT_EQ("n_motor", slotText(axis->value + 1));
    EXPECT_EQ(8u, slot(axis->value + 3));
    EXPECT_FLOAT_EQ(6000.5f, slotFloat(axis->value + 5));
    EXPECT_EQ("%4.0", text(param(axis, "FORMAT")->value));

    const A2lAxisPtsRec* axisPts = A2L_GET_REF(block(A2L_MDL_AXIS_PTS), const A2lAxisPtsRec);
    ASSERT_NE(nullptr, axisPts);
    EXPECT_EQ(0x9000u, axisPts->address);
    EXPECT_EQ("n_motor", text(axisPts->inputQuantity));
    EXPECT_FLOAT_EQ(0.5f, bitsFloat(axisPts->maxDiff));
    EXPECT_EQ(8u, axisPts->maxAxisPoints);

    A2lNode* layout = block(A2L_MDL_RECORD_LAYOUT);
    A2lNode* fnc = param(layout, "FNC_VALUES");
    // Position, data type, index mode and address type. The layout's name is not among the slots,
    // so the data type is at + 1.
    ASSERT_EQ(fnc->value + 4, fnc->valueEnd);
    EXPECT_EQ("SWORD", slotText(fnc->value + 1));
    A2lNode* axisY = param(layout, "AXIS_PTS_Y");
    ASSERT_NE(nullptr, axisY);
    EXPECT_EQ(3u, slot(axisY->value));
    // SRC_ADDR_Z has just two values and uses no slots: its data type is a text offset in
    // valueEnd, whereas AXIS_PTS_Y above keeps its values in slots.
    EXPECT_EQ("ULONG", text(static_cast<int32_t>(param(layout, "SRC_ADDR_Z")->valueEnd)));

    A2lNode* compu = block(A2L_MDL_COMPU_METHOD);
    A2lNode* coeffs = param(compu, "COEFFS");
    // Six coefficients, each stored as a float: the 1 is the second, and 0x10 as the last reads
    // back as 16.
    ASSERT_EQ(coeffs->value + 6, coeffs->valueEnd);
    EXPECT_FLOAT_EQ(1.0f, slotFloat(coeffs->value + 1));
    EXPECT_FLOAT_EQ(16.0f, slotFloat(coeffs->value + 5));

    A2lNode* unit = block(A2L_MDL_UNIT);
    // The three slots are long identifier, display text and type; the name of the UNIT is not one
    // of them.
    ASSERT_EQ(unit->value + 3, unit->valueEnd);
    EXPECT_EQ("Nm", slotText(unit->value + 1));
    EXPECT_EQ("DERIVED", slotText(unit->value + 2));

    // The object itself names neither a data type nor a unit. SWORD comes from FNC_VALUES of its
    // layout RL.curve. For the unit the path is CM.torque, whose own text is empty, then its
    // REF_UNIT U.nm, whose display text is "Nm".
    Info info = measurementInfo(0, 0, true);
    EXPECT_EQ(0, info.rc);
    EXPECT_EQ("K_curve", info.name);
    EXPECT_EQ("torque curve", info.longName);
    EXPECT_EQ(0x8000u, info.address);
    EXPECT_EQ("SWORD", info.dataType);
    EXPECT_EQ("Nm", info.unit) << "the unit of REF_UNIT when the conversion gives none";
}

TEST(Blocks, ConversionTablesAndFormula)
{
    ParseResult r = parseModule(R"a2l(
    /begin COMPU_METHOD CM.form "" FORM "%6.2" "V"
      /begin FORMULA "X1*2" FORMULA_INV "X1/2" /end FORMULA
      STATUS_STRING_REF CM.status
    /end COMPU_METHOD
    /begin COMPU_METHOD CM.plain "" FORM "%6.2" "V" /begin FORMULA "X1+1" /end FORMULA /end COMPU_METHOD
    /begin COMPU_TAB CT.tab "" TAB_INTP 2 0 0x10 1 2.5 DEFAULT_VALUE_NUMERIC 0x20 /end COMPU_TAB
    /begin COMPU_VTAB CV.bool "" TAB_VERB 2 0 "false" 1 "true" DEFAULT_VALUE "?" /end COMPU_VTAB
    /begin COMPU_VTAB_RANGE CR.range "" 2 0 9 "low" 10 0x20 "high" DEFAULT_VALUE "none" /end COMPU_VTAB_RANGE)a2l");
    ASSERT_EQ(0, r.rc) << r.error;

    A2lNode* form = block(A2L_MDL_COMPU_METHOD);
    // The node of a FORMULA has the expression as its name and the inverse as its value, so it is
    // found by "X1*2" and not by a keyword.
    A2lNode* formula = nullptr;
    for (A2lNode* c : children(form))
        if (text(c->name) == "X1*2")
            formula = c;
    ASSERT_NE(nullptr, formula);
    EXPECT_EQ("X1/2", text(formula->value));
    EXPECT_EQ("CM.status", text(param(form, "STATUS_STRING_REF")->value));
    // The block after a FORMULA without FORMULA_INV is the COMPU_METHOD's sibling.
    EXPECT_NE(nullptr, block(A2L_MDL_COMPU_METHOD, 1));

    A2lNode* tab = block(A2L_MDL_COMPU_TAB);
    ASSERT_EQ(tab->value + 7, tab->valueEnd) << "long identifier, type, count and four values";
    // The count is the number of pairs: three slots in front plus 2 * 2 values make seven. The
    // pairs start at + 3, so + 4 is the output 0x10, read as 16, and + 6 is the output 2.5.
    EXPECT_EQ(2u, slot(tab->value + 2));
    EXPECT_FLOAT_EQ(16.0f, slotFloat(tab->value + 4)) << "hexadecimal table values";
    EXPECT_FLOAT_EQ(2.5f, slotFloat(tab->value + 6));
    EXPECT_FLOAT_EQ(32.0f, bitsFloat(param(tab, "DEFAULT_VALUE_NUMERIC")->value));

    A2lNode* vtab = block(A2L_MDL_COMPU_VTAB);
    // Laid out like the COMPU_TAB above, but the second half of each pair is a text: "false" at +
    // 4 and "true" at + 6.
    ASSERT_EQ(vtab->value + 7, vtab->valueEnd);
    EXPECT_EQ("true", slotText(vtab->value + 6));
    EXPECT_EQ("?", text(param(vtab, "DEFAULT_VALUE")->value));

    A2lNode* range = block(A2L_MDL_COMPU_VTAB_RANGE);
    // There is no conversion type here, so two slots come first, then 2 * 3 for the triples of
    // lower bound, upper bound and text: eight. The second triple starts at + 5, which puts its
    // upper bound 0x20 at + 6.
    ASSERT_EQ(range->value + 8, range->valueEnd);
    EXPECT_FLOAT_EQ(32.0f, slotFloat(range->value + 6));
    EXPECT_EQ("high", slotText(range->value + 7));
    EXPECT_EQ("none", text(param(range, "DEFAULT_VALUE")->value));
}

TEST(Blocks, ModuleLevelBlocks)
{
    ParseResult r = parseModule(R"a2l(
    /begin MOD_COMMON "common"
      BYTE_ORDER MSB_LAST
      ALIGNMENT_BYTE 1
      ALIGNMENT_FLOAT16_IEEE 2
      DEPOSIT ABSOLUTE
    /end MOD_COMMON
    /begin MOD_PAR ""
      CPU_TYPE "cortex"
      ADDR_EPK 0x80000000
      /begin CALIBRATION_METHOD "InCircuit" 2
        /begin CALIBRATION_HANDLE 0x10000 0x200 /end CALIBRATION_HANDLE
      /end CALIBRATION_METHOD
      /begin MEMORY_SEGMENT seg1 "first" DATA FLASH INTERN 0x1000 0x100 -1 -1 -1 -1 -1 -1 /end MEMORY_SEGMENT
      /begin MEMORY_SEGMENT seg2 "second" CODE RAM EXTERN 0x2000 0x200 -1 -1 -1 -1 -1 /end MEMORY_SEGMENT
      SYSTEM_CONSTANT "K" "2"
      SYSTEM_CONSTANT "R" "$(K)*3"
      SYSTEM_CONSTANT "T" "not a number"
    /end MOD_PAR
    /begin MOD_PAR /end MOD_PAR
    /begin VARIANT_CODING
      VAR_SEPARATOR "."
      VAR_NAMING NUMERIC
      /begin VAR_CRITERION Car "car body" Limousine Kombi VAR_MEASUREMENT S_CAR /end VAR_CRITERION
      /begin VAR_FORBIDDEN_COMB Car Limousine Gear Manual /end VAR_FORBIDDEN_COMB
      /begin VAR_CHARACTERISTIC PUMP Car Gear /begin VAR_ADDRESS 0x8840 0x8858 /end VAR_ADDRESS /end VAR_CHARACTERISTIC
    /end VARIANT_CODING)a2l");
    ASSERT_EQ(0, r.rc) << r.error;

    A2lNode* common = block(A2L_MDL_MOD_COMMON);
    EXPECT_EQ("common", text(common->name));
    std::vector<A2lNode*> params = children(common);
    ASSERT_EQ(3u, params.size()) << "ALIGNMENT_FLOAT16_IEEE is passed over";
    // The flags tell how to read value: a text offset for an identifier such as MSB_LAST, the
    // number itself for ALIGNMENT_BYTE.
    EXPECT_EQ(A2L_FLAG_IDENT, params[0]->flags);
    EXPECT_EQ("MSB_LAST", text(params[0]->value));
    EXPECT_EQ(A2L_FLAG_NUMBER, params[1]->flags);
    EXPECT_EQ(1u, params[1]->value);

    A2lNode* par = block(A2L_MDL_MOD_PAR);
    EXPECT_EQ("", text(par->name)) << "the comment, empty here";
    std::vector<A2lNode*> segs;
    A2lNode* r_const = nullptr;
    A2lNode* t_const = nullptr;
    // Segments and system constants are direct children of MOD_PAR, named by their own name and
    // not by the keyword, so one pass over the children collects both.
    for (A2lNode* c : children(par)) {
        if (text(c->name) == "seg1" || text(c->name) == "seg2")
            segs.push_back(c);
        if (text(c->name) == "R")
            r_const = c;
        if (text(c->name) == "T")
            t_const = c;
    }
    ASSERT_EQ(2u, segs.size());
    const A2lMemSegRec* s1 = A2L_GET_REF(segs[0], const A2lMemSegRec);
    const A2lMemSegRec* s2 = A2L_GET_REF(segs[1], const A2lMemSegRec);
    ASSERT_NE(s1, s2) << "each MEMORY_SEGMENT keeps its own values";
    // The record starts behind the segment's name: long identifier, program type, memory type,
    // attribute, then the address at index 4. The two blocks end with six and five offsets, and
    // both are read.
    EXPECT_EQ(0x1000u, s1->slot[4]);
    EXPECT_EQ("FLASH", text(s1->slot[2]));
    EXPECT_EQ(0x2000u, s2->slot[4]);
    EXPECT_EQ("EXTERN", text(s2->slot[3]));
    ASSERT_NE(nullptr, r_const);
    // K is 2, so "$(K)*3" gives 6. The result is kept as float bits in valueEnd.
    EXPECT_FLOAT_EQ(6.0f, bitsFloat(static_cast<uint32_t>(r_const->valueEnd)));
    ASSERT_NE(nullptr, t_const);
    EXPECT_EQ("not a number", text(t_const->value));
    // A text that is no number stays readable at its node but does not become a constant that a
    // lookup finds.
    EXPECT_EQ(nullptr, a2lConstFind("T", 1));
    EXPECT_EQ("MOD_PAR", text(block(A2L_MDL_MOD_PAR, 1)->name)) << "MOD_PAR without a comment";

    A2lNode* variant = block(A2L_MDL_VARIANT_CODING);
    std::vector<A2lNode*> v = children(variant);
    // The separator and the naming come first, so the criterion is child 2, the forbidden
    // combination 3 and VAR_CHARACTERISTIC 4.
    ASSERT_EQ(5u, v.size());
    A2lNode* criterion = v[2];
    EXPECT_EQ("Car", text(criterion->name));
    // The long identifier and the two values Limousine and Kombi. The list ends at
    // VAR_MEASUREMENT, which becomes a child and not a fourth slot.
    ASSERT_EQ(criterion->value + 3, criterion->valueEnd);
    EXPECT_EQ("car body", slotText(criterion->value));
    EXPECT_EQ("Kombi", slotText(criterion->value + 2));
    EXPECT_EQ("S_CAR", text(param(criterion, "VAR_MEASUREMENT")->value));
    // Criterion and value come in pairs: two pairs, four slots.
    EXPECT_EQ(v[3]->value + 4, v[3]->valueEnd);
    A2lNode* address = v[4]->child;
    ASSERT_NE(nullptr, address);
    // VAR_ADDRESS is a child block with one slot for each address; + 1 is the second.
    EXPECT_EQ(0x8858u, slot(address->value + 1));
}

TEST(Blocks, OtherObjectBlocks)
{
    ParseResult r = parseModule(R"a2l(
    /begin BLOB B1 "blob" 0x4000 128 ADDRESS_TYPE PLONG /end BLOB
    /begin TYPEDEF_BLOB TB "tblob" 64 /end TYPEDEF_BLOB
    /begin TYPEDEF_MEASUREMENT TM "" UWORD NO_COMPU_METHOD 0 0 0 65535 /end TYPEDEF_MEASUREMENT
    /begin TYPEDEF_CHARACTERISTIC TC "" VALUE RL 0 NO_COMPU_METHOD 0 255 /end TYPEDEF_CHARACTERISTIC
    /begin TYPEDEF_AXIS TA "" n RL 0 NO_COMPU_METHOD 8 0 100 /end TYPEDEF_AXIS
    /begin TYPEDEF_STRUCTURE TS "" 0x10
      /begin STRUCTURE_COMPONENT a TM 0 MATRIX_DIM 2 SYMBOL_TYPE_LINK "a" /end STRUCTURE_COMPONENT
      SYMBOL_TYPE_LINK "TS"
    /end TYPEDEF_STRUCTURE
    /begin INSTANCE I1 "" TS 0x5000
      /begin OVERWRITE a 0 CONVERSION CM.x LIMITS 0 10 /end OVERWRITE
    /end INSTANCE
    /begin TRANSFORMER TR "1.0" "a.dll" "b.dll" 100 ON_CHANGE NO_INVERSE_TRANSFORMER
      /begin TRANSFORMER_IN_OBJECTS x y /end TRANSFORMER_IN_OBJECTS
    /end TRANSFORMER
    /begin FUNCTION F1 "function"
      FUNCTION_VERSION "1.0"
      /begin VENDOR_BLOCK 1 /begin INNER 2 /end INNER /end VENDOR_BLOCK
      /begin DEF_CHARACTERISTIC K1 K2 K3 K4 K5 /end DEF_CHARACTERISTIC
      /begin SUB_FUNCTION F2 /end SUB_FUNCTION
    /end FUNCTION
    /begin GROUP G1 "group" ROOT /begin REF_MEASUREMENT m1 m2 /end REF_MEASUREMENT /end GROUP
    /begin FRAME FR "frame" 1 1000 FRAME_MEASUREMENT m1 m2 /end FRAME
    /begin USER_RIGHTS calibration_engineers /begin REF_GROUP G1 /end REF_GROUP READ_ONLY /end USER_RIGHTS
    /begin MEASUREMENT after "" UBYTE NO_COMPU_METHOD 0 0 0 255 /end MEASUREMENT)a2l");
    ASSERT_EQ(0, r.rc) << r.error;

    A2lNode* blob = block(A2L_MDL_BLOB);
    // In a BLOB the name takes the first slot, followed by long identifier, address and size, so
    // the 128 is at + 3.
    ASSERT_EQ(blob->value + 4, blob->valueEnd);
    EXPECT_EQ("B1", slotText(blob->value));
    EXPECT_EQ(128u, slot(blob->value + 3));
    EXPECT_EQ("PLONG", text(param(blob, "ADDRESS_TYPE")->value));
    EXPECT_EQ(block(A2L_MDL_TYPEDEF_BLOB)->value, blob->valueEnd) << "the next block's slots follow";

    A2lNode* component = block(A2L_MDL_TYPEDEF_STRUCTURE)->child;
    ASSERT_NE(nullptr, component);
    EXPECT_EQ("TM", slotText(component->value + 1));
    // Even a single dimension goes through a slot: value is the slot's index, not the 2 itself.
    EXPECT_EQ(2u, slot(param(component, "MATRIX_DIM")->value));

    A2lNode* overwrite = block(A2L_MDL_INSTANCE)->child;
    ASSERT_NE(nullptr, overwrite);
    EXPECT_EQ("a", text(overwrite->name));
    EXPECT_EQ("CM.x", text(param(overwrite, "CONVERSION")->value));

    A2lNode* transformer = block(A2L_MDL_TRANSFORMER);
    // Name, version, two library names and the timeout come before the trigger, which makes it the
    // sixth slot.
    EXPECT_EQ("ON_CHANGE", slotText(transformer->value + 5));
    EXPECT_EQ(2u, transformer->child->valueEnd - transformer->child->value);

    A2lNode* function = block(A2L_MDL_FUNCTION);
    EXPECT_EQ("F1", text(function->name));
    std::vector<A2lNode*> f = children(function);
    // FUNCTION_VERSION, DEF_CHARACTERISTIC and SUB_FUNCTION remain, so f[1] is the list of five
    // identifiers K1 to K5.
    ASSERT_EQ(3u, f.size()) << "the vendor block is skipped with its inner block";
    EXPECT_EQ(5u, f[1]->valueEnd - f[1]->value);
    EXPECT_EQ("K5", slotText(f[1]->value + 4));

    A2lNode* group = block(A2L_MDL_GROUP);
    // A keyword without a value still gets a node; that the node is there is the information.
    EXPECT_NE(nullptr, param(group, "ROOT"));
    EXPECT_EQ(nullptr, block(A2L_MDL_FRAME));
    EXPECT_EQ(nullptr, block(A2L_MDL_USER_RIGHTS));
    // FRAME and USER_RIGHTS are passed over whole; what follows is read.
    ASSERT_NE(nullptr, block(A2L_MDL_MEASUREMENT));
    EXPECT_EQ("after", text(block(A2L_MDL_MEASUREMENT)->name));
}

TEST(Blocks, UnknownBlocksAreSkippedWhole)
{
    ParseResult r = parseModule(R"a2l(
    /begin VENDOR_DATA "x" /begin NESTED 1 /begin DEEPER /end DEEPER /end NESTED /end VENDOR_DATA
    /begin MEASUREMENT m1 "" UBYTE NO_COMPU_METHOD 0 0 0 255
      /begin VIRTUAL a b /end VIRTUAL
      /begin BIT_OPERATION RIGHT_SHIFT 4 SIGN_EXTEND /end BIT_OPERATION
      /begin UNKNOWN_SUB /begin INNER /end INNER ECU_ADDRESS 0x1 /end UNKNOWN_SUB
      ECU_ADDRESS 0x1234
    /end MEASUREMENT
    /begin MEASUREMENT m2 "" UBYTE NO_COMPU_METHOD 0 0 0 255 /end MEASUREMENT)a2l");
    ASSERT_EQ(0, r.rc) << r.error;
    EXPECT_EQ(2, a2l_get_measurement_count(0));
    // UNKNOWN_SUB contains an ECU_ADDRESS 0x1 behind an inner block. Were the skip to end at the
    // inner /end, that address could be taken for the measurement's own.
    EXPECT_EQ(0x1234u, measurementInfo(0, 0).address);
    EXPECT_EQ("m2", measurementInfo(0, 1).name);
}

TEST(Blocks, HeaderIsNoModule)
{
    ParseResult r = parse(R"a2l(ASAP2_VERSION 1 71
    /begin PROJECT P "project"
      /begin HEADER "header comment" VERSION "1.2" PROJECT_NO P42 /end HEADER
      /begin MODULE first "" /end MODULE
      /begin MODULE second "" /begin MEASUREMENT m "" UBYTE NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT /end MODULE
    /end PROJECT)a2l");
    ASSERT_EQ(0, r.rc) << r.error;
    // HEADER is a child of PROJECT like the modules, yet it is not counted, and index 0 is the
    // MODULE named first.
    ASSERT_EQ(2, a2l_get_module_count());
    char name[32];
    ASSERT_EQ(0, a2l_get_module_name(0, name, sizeof name));
    EXPECT_STREQ("first", name);
    EXPECT_EQ(0, a2l_get_measurement_count(0));
    EXPECT_EQ(1, a2l_get_measurement_count(1));
    // In the raw tree HEADER does come first, so code that walks the root's children must not take
    // child 0 for a module.
    A2lNode* header = g_pRoot->child;
    EXPECT_EQ("header comment", text(header->name));
    ASSERT_EQ(2u, children(header).size());
    // The node of PROJECT_NO has the given value P42 as its name, not the keyword.
    EXPECT_EQ("P42", text(children(header)[1]->name));
    EXPECT_EQ(1u, g_pAsap2Ver[0]);
    EXPECT_EQ(71u, g_pAsap2Ver[1]);
}

// ---------------------------------------------------------------- the interface

TEST(Interface, ArgumentsAndLimits)
{
    ASSERT_EQ(0, parseModule("/begin MEASUREMENT m \"long\" UBYTE NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT").rc);
    char name[8] = "xxxxxxx";
    EXPECT_EQ(-1, a2l_get_module_name(0, nullptr, 8));
    EXPECT_EQ(-1, a2l_get_module_name(0, name, 0));
    // Both refused calls, the one with a null buffer and the one with size 0, leave the caller's
    // text as it was.
    EXPECT_STREQ("xxxxxxx", name);
    // A size of 1 has room for the terminator alone: the name is cut to nothing, and that is no
    // error.
    EXPECT_EQ(0, a2l_get_module_name(0, name, 1));
    EXPECT_STREQ("", name);
    EXPECT_EQ(-1, a2l_get_module_name(1, name, sizeof name));
    EXPECT_STREQ("", name);
    // A module index out of range, on either side, counts as a module without measurements: the
    // result is 0, not -1 as for the queries of names and infos.
    EXPECT_EQ(0, a2l_get_measurement_count(1));
    EXPECT_EQ(0, a2l_get_measurement_count(-1));

    char longName[3], dataType[A2L_DATATYPE_BUF_LEN], unit[8];
    uint32_t address;
    EXPECT_EQ(-1, a2l_get_measurement_info(0, 0, nullptr, 8, longName, 3, &address, dataType, unit, 8));
    EXPECT_EQ(-1, a2l_get_measurement_info(0, 1, name, 8, longName, 3, &address, dataType, unit, 8));
    ASSERT_EQ(0, a2l_get_measurement_info(0, 0, name, 8, longName, 3, &address, dataType, unit, 8));
    // Three bytes take two characters of "long" and the terminator.
    EXPECT_STREQ("lo", longName) << "cut to the buffer, zero-terminated";

    // An empty text is refused with -1, as is a null buffer; the positive codes in the tests below
    // belong to errors found while reading.
    EXPECT_EQ(-1, parse(std::string()).rc);
    EXPECT_EQ("Invalid buffer or size", parse(std::string()).error);
    EXPECT_EQ(-1, a2l_parse_buffer(nullptr, 10));
    EXPECT_EQ(-1, a2l_get_last_error(nullptr, 10));

    float physical = 0;
    // The parsed file has no COMPU_METHOD named CM; the call still returns 0 and hands the value
    // back unchanged.
    EXPECT_EQ(0, a2l_apply_compu_method("CM", 3.5f, &physical));
    EXPECT_FLOAT_EQ(3.5f, physical);
    EXPECT_EQ(0, a2l_init());
}

TEST(Interface, LastErrorIsClearedByTheNextParse)
{
    ParseResult bad = parse("/begin NOT_A_PROJECT /end NOT_A_PROJECT");
    EXPECT_EQ(1, bad.rc);
    // A position of 0 means that the text starts with these words, not merely that it contains
    // them.
    EXPECT_EQ(0u, bad.error.find("Parse failed with error code: 1")) << bad.error;
    ParseResult good = parseModule("");
    EXPECT_EQ(0, good.rc);
    EXPECT_EQ("", good.error);
}

TEST(Interface, CleanupReleasesTheTree)
{
    ASSERT_EQ(0, parseModule("/begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT").rc);
    ASSERT_EQ(1, a2l_get_measurement_count(0));
    a2l_cleanup();
    EXPECT_EQ(0, a2l_get_module_count());
    EXPECT_EQ(nullptr, g_pRoot);
    // After the clean-up a new parse works without any call in between to set the library up
    // again.
    EXPECT_EQ(0, parseModule("").rc);
    EXPECT_EQ(1, a2l_get_module_count());
}

// ---------------------------------------------------------------- malformed input

struct BadCase {
    // Also becomes the test's name, with each character that is no letter or digit turned into
    // '_', so two cases must not differ in such characters only.
    const char* name;
    std::string text;
    int rc;
    std::string message;   // part of the last-error text
};

class MalformedInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(MalformedInput, FailsWithCodeAndText)
{
    const BadCase& c = GetParam();
    ParseResult r = parse(c.text);
    EXPECT_EQ(c.rc, r.rc) << c.name << ": " << r.error;
    EXPECT_NE(std::string::npos, r.error.find(c.message)) << c.name << ": " << r.error;
    // The prefix comes first in each error text, whatever the case; the case's own message follows
    // somewhere behind it.
    EXPECT_EQ(0u, r.error.find("Parse failed with error code: ")) << r.error;
}

// Left open on purpose: a case appends keywords and the /end, or leaves the /end out to provoke
// the error. The trailing blank separates what is appended.
const std::string kMeas = "/begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 ";

// The number after "at" is the line counted from 0: inModule puts three lines in front, so a body
// of one line is reported at 3, and a fault noticed at the /end MODULE behind it at 4. The cut at
// 80 characters keeps those three lines, 73 characters, and the "/begin " of the block. In these
// cases a file that ends too early gives code 1, a fault inside the module body 5, and a wrong
// /end within an unknown block 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedInput,
    ::testing::Values(
        BadCase { "top level block other than PROJECT", "/begin MODULE M \"\" /end MODULE", 1, "an A2L file holds a PROJECT" },
        BadCase { "missing end of the file", "/begin PROJECT P \"\" /begin MODULE M \"\" " + kMeas, 1,
                  "/end MEASUREMENT is missing" },
        BadCase { "block not closed before its parent", inModule(kMeas), 5, "Pop iden \"MEASUREMENT\" not matched! at 4" },
        BadCase { "cut in the middle", inModule(kMeas + "/end MEASUREMENT").substr(0, 80), 1, "is missing" },
        BadCase { "end of another block", inModule(kMeas + "/end CHARACTERISTIC"), 5, "Pop iden \"MEASUREMENT\" not matched!" },
        BadCase { "unbalanced unknown block", inModule("/begin VENDOR /begin INNER /end VENDOR"), 4,
                  "Pop iden \"VENDOR\" not matched!" },
        BadCase { "missing long identifier", inModule("/begin MEASUREMENT m UBYTE NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT"), 5,
                  "Missing parameters of MEASUREMENT at 3" },
        BadCase { "parameters missing at the end", inModule("/begin MEASUREMENT m \"\" UBYTE /end MEASUREMENT"), 5,
                  "Missing parameters of MEASUREMENT" },
        BadCase { "bad characteristic type", inModule("/begin CHARACTERISTIC k \"\" TABLE 0 RL 0 CM 0 1 /end CHARACTERISTIC"), 5,
                  "Characteristic type invalid at 3" },
        BadCase { "bad axis attribute", inModule("/begin CHARACTERISTIC k \"\" CURVE 0 RL 0 CM 0 1 /begin AXIS_DESCR X_AXIS a b 1 0 1 /end AXIS_DESCR /end CHARACTERISTIC"), 5,
                  "AXIS_DESCR invalid parameter 'X_AXIS'" },
        BadCase { "bad unit type", inModule("/begin UNIT u \"\" \"x\" SI /end UNIT"), 5, "Invalid value \"SI\" of Type of UNIT" },
        BadCase { "unit without display text", inModule("/begin UNIT u \"\" DERIVED /end UNIT"), 5, "Missing parameters of UNIT" },
        BadCase { "bad layout", inModule(kMeas + "LAYOUT DIAGONAL /end MEASUREMENT"), 5, "Invalid indexMode value \"DIAGONAL\" for LAYOUT" },
        BadCase { "missing SYMBOL_LINK offset", inModule(kMeas + "SYMBOL_LINK \"m\" /end MEASUREMENT"), 5, "Missing offset of SYMBOL_LINK" },
        BadCase { "formula without string", inModule("/begin COMPU_METHOD c \"\" FORM \"\" \"\" /begin FORMULA X1 /end FORMULA /end COMPU_METHOD"), 5,
                  "The parameter of the formula must is string!" },
        BadCase { "table type of a COMPU_TAB", inModule("/begin COMPU_TAB t \"\" TAB_VERB 1 0 0 /end COMPU_TAB"), 5,
                  "Invalid value \"TAB_VERB\" of ConversionType of COMPU_TAB" },
        BadCase { "one number too many", inModule("/begin COMPU_TAB t \"\" TAB_INTP 2 0 0 1 1 5 /end COMPU_TAB"), 5,
                  "Missing parameters of COMPU_TAB" },
        BadCase { "pairs incomplete", inModule("/begin COMPU_VTAB t \"\" TAB_VERB 2 0 \"a\" DEFAULT_VALUE \"x\" /end COMPU_VTAB"), 5,
                  "Missing parameters of COMPU_VTAB" },
        BadCase { "transformer trigger", inModule("/begin TRANSFORMER t \"1\" \"a\" \"b\" 1 ON_TIMER NONE /end TRANSFORMER"), 5,
                  "Invalid trigger value \"ON_TIMER\" of TRANSFORMER" },
        BadCase { "begin in a TYPEDEF_BLOB", inModule("/begin TYPEDEF_BLOB t \"\" 1 /begin IF_DATA X /end IF_DATA /end TYPEDEF_BLOB"), 5,
                  "/begin is invalid for TYPEDEF_BLOB." },
        BadCase { "structure component", inModule("/begin TYPEDEF_STRUCTURE s \"\" 4 /begin STRUCTURE_COMPONENT a b c 0 /end STRUCTURE_COMPONENT /end TYPEDEF_STRUCTURE"), 5,
                  "The number of identifier of STRUCTURE_COMPONENT is 3" },
        BadCase { "number in an identifier list", inModule("/begin FUNCTION f \"\" /begin DEF_CHARACTERISTIC a 1 /end DEF_CHARACTERISTIC /end FUNCTION"), 5,
                  "Missing end in DEF_CHARACTERISTIC" },
        BadCase { "odd forbidden combination", inModule("/begin VARIANT_CODING /begin VAR_FORBIDDEN_COMB a b c /end VAR_FORBIDDEN_COMB /end VARIANT_CODING"), 5,
                  "The number of identifier of VAR_FORBIDDEN_COMB is 3" },
        BadCase { "variant naming", inModule("/begin VARIANT_CODING VAR_NAMING ALPHA /end VARIANT_CODING"), 5,
                  "The value of enum tag of VAR_NAMING is invalid!" },
        BadCase { "identifier value in MOD_PAR", inModule("/begin MOD_PAR \"\" CPU_TYPE cortex /end MOD_PAR"), 5, "Invalid identifier value" },
        BadCase { "module without long identifier", "/begin PROJECT P \"\" /begin MODULE M /begin MEASUREMENT", 1, "MODULE para error!" },
        BadCase { "overlong string", inModule("/begin MEASUREMENT m \"" + std::string(2000, 'x') + "\" UBYTE c 0 0 0 1 /end MEASUREMENT"), 5,
                  "Read string overflow at at 3" },
        BadCase { "overlong number", inModule(kMeas + "ECU_ADDRESS " + std::string(300, '1') + " /end MEASUREMENT"), 5, "Number is too long" },
        BadCase { "overlong keyword", inModule(kMeas + std::string(300, 'K') + " /end MEASUREMENT"), 5, "The identifier is too long" },
        BadCase { "bad character after identifier", inModule(kMeas + "ECU_ADDRESS:1 /end MEASUREMENT"), 5, "Invalid character ':'" },
        BadCase { "deep nesting", inModule(kMeas + "/begin IF_DATA X " + [] {
                      // Opens 3000 blocks and closes none. The next /end is that of the MODULE,
                      // and the message names the outer IF_DATA, not one of the inner blocks.
                      std::string s;
                      for (int i = 0; i < 3000; i++)
                          s += "/begin B ";
                      return s;
                  }()), 5, "Missing /end of IF_DATA" }),
    [](const auto& info) { return caseName(info.param.name); });

// Nesting is counted, not recursed: a deep but balanced vendor block is read.
TEST(Malformed, DeepBalancedNestingIsSkipped)
{
    std::string open, close;
    for (int i = 0; i < 5000; i++) {
        open += "/begin B ";
        close += "/end B ";
    }
    // The MEASUREMENT behind the vendor block is the proof: it is found only if the skip ends
    // exactly at /end VENDOR, after 5000 inner blocks have been closed.
    ParseResult r = parseModule("/begin VENDOR " + open + close + "/end VENDOR\n" + kMeas + "/end MEASUREMENT");
    EXPECT_EQ(0, r.rc) << r.error;
    EXPECT_EQ(1, a2l_get_measurement_count(0));
}

// A file that breaks off inside a block must not read as complete, and what
// was read before stays readable.
TEST(Malformed, FailedParseKeepsWhatWasRead)
{
    ParseResult r = parseModule(kMeas + "/end MEASUREMENT\n/begin MEASUREMENT bad UBYTE /end MEASUREMENT\n" + kMeas +
                                "/end MEASUREMENT");
    EXPECT_EQ(5, r.rc);
    EXPECT_NE(std::string::npos, r.error.find("Missing parameters of MEASUREMENT at 4")) << r.error;
    // Two of the three blocks are counted, where a complete parse would give three; the queries
    // work on the tree of a failed parse.
    EXPECT_EQ(2, a2l_get_measurement_count(0));
}

// ---------------------------------------------------------------- reset between parses

TEST(Reset, SameBufferGivesTheSameTree)
{
    // Fills as many stores as one small file can: description types, constants, table slots, a
    // characteristic's record, IF_DATA values and an annotation. What one of them carried over
    // would show in the second parse.
    std::string file = inModule(R"a2l(
      /begin A2ML struct S { uint; }; block "IF_DATA" taggedunion { "X" struct S; }; /end A2ML
      /begin MOD_PAR "" SYSTEM_CONSTANT "K" "4" SYSTEM_CONSTANT "L" "$(K)+1" /end MOD_PAR
      /begin COMPU_TAB t "" TAB_INTP 1 1 2 /end COMPU_TAB
      /begin CHARACTERISTIC k "" VALUE 0x10 RL 0 CM 0 1 /begin IF_DATA X 7 /end IF_DATA /end CHARACTERISTIC
      /begin ANNOTATION_HOLDER /end ANNOTATION_HOLDER
      /begin MEASUREMENT m "" UBYTE CM 0 0 0 1 /begin ANNOTATION /begin ANNOTATION_TEXT "a" /end ANNOTATION_TEXT /end ANNOTATION /end MEASUREMENT)a2l");
    ASSERT_EQ(0, parse(file).rc);
    std::string first = describeTree();
    // The fill levels are compared as well, since a store that is not reset would put the second
    // parse's data behind that of the first.
    uint32_t slots = g_iTxtAntnNum;
    int32_t head = g_iValBufHead;
    ASSERT_EQ(0, parse(file).rc);
    EXPECT_EQ(first, describeTree());
    EXPECT_EQ(slots, g_iTxtAntnNum);
    EXPECT_EQ(head, g_iValBufHead);
    // One CHARACTERISTIC and one ANNOTATION make two records. Without a reset the pools would hold
    // four after the second parse.
    EXPECT_EQ(2u, g_chrctrstcPool.count + g_antnPool.count);
}

// A small file after a large one costs little memory again.
TEST(Reset, StoresShrinkAfterALargeParse)
{
    std::string body;
    // Each block needs a node of its own and one for each of its two keywords, about 60000 in all.
    // The address is a decimal number behind 0x, so it is read as hexadecimal digits and stays
    // valid.
    for (int i = 0; i < 20000; i++)
        body += "/begin MEASUREMENT m" + std::to_string(i) +
                " \"a measurement\" UWORD CM 1 0 0 100 ECU_ADDRESS 0x" + std::to_string(1000 + i) +
                " FORMAT \"%5.2\" /end MEASUREMENT\n";
    ASSERT_EQ(0, parseModule(body).rc);
    EXPECT_EQ(20000, a2l_get_measurement_count(0));
    EXPECT_GT(g_ndPool.nChunks, 1u); // grew past its first chunk
    // The last object is asked for by index to show that the nodes stay linked across the chunks.
    EXPECT_EQ("m19999", measurementInfo(0, 19999).name);
    ASSERT_EQ(0, parseModule("").rc);
    EXPECT_EQ(1u, g_ndPool.nChunks);
    // An empty module leaves little more than the names of project and module in the text store,
    // so its head must be back near the start.
    EXPECT_LT(g_iValBufHead, 100);
}

} // namespace
