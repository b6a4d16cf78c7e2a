/* The grammar tables: for each block the chain of keywords it accepts, in the
 * order whose positions become the `type` of the nodes, and the keyword
 * tables of the tokenizer, the A2ML reader and the formula evaluator. */
#include "a2l_internal.h"

#include <stdlib.h>
#include <string.h>

/* ---------------------------------------------------------------- keyword chains */

/* HEADER (read by no parser) */
const A2lGrammarEntry g_asap2PrjHdrNo[] = {
    { "HEADER", 1, &g_asap2PrjHdrNo[1], NULL },
    { "HEADER", 1, NULL, NULL },
};

/* PROJECT (read by no parser) */
const A2lGrammarEntry g_asap2Prj[] = {
    { "HEADER", 1, &g_asap2Prj[1], g_asap2PrjHdrNo },
    { "MODULE", 0, NULL, g_a2ml },
};

/* ANNOTATION (every parent) */
const A2lGrammarEntry g_ChrctrstcAnnLbl[] = {
    { "ANNOTATION_LABEL", 1, &g_ChrctrstcAnnLbl[1], NULL },
    { "ANNOTATION_ORIGIN", 1, &g_ChrctrstcAnnLbl[2], NULL },
    { "ANNOTATION_TEXT", 1, NULL, NULL },
};

/* AXIS_PTS */
const A2lGrammarEntry g_AxisPtsAntn[] = {
    { "ANNOTATION", 1, &g_AxisPtsAntn[1], g_ChrctrstcAnnLbl },
    { "BYTE_ORDER", 1, &g_AxisPtsAntn[2], NULL },
    { "CALIBRATION_ACCESS", 1, &g_AxisPtsAntn[3], NULL },
    { "DEPOSIT", 1, &g_AxisPtsAntn[4], NULL },
    { "DISPLAY_IDENTIFIER", 1, &g_AxisPtsAntn[5], NULL },
    { "ECU_ADDRESS_EXTENSION", 1, &g_AxisPtsAntn[6], NULL },
    { "EXTENDED_LIMITS", 1, &g_AxisPtsAntn[7], NULL },
    { "FORMAT", 1, &g_AxisPtsAntn[8], NULL },
    { "FUNCTION_LIST", 1, &g_AxisPtsAntn[9], NULL },
    { "GUARD_RAILS", 1, &g_AxisPtsAntn[10], NULL },
    { "IF_DATA", 0, &g_AxisPtsAntn[11], NULL },
    { "MAX_REFRESH", 1, &g_AxisPtsAntn[12], NULL },
    { "MODEL_LINK", 1, &g_AxisPtsAntn[13], NULL },
    { "MONOTONY", 1, &g_AxisPtsAntn[14], NULL },
    { "PHYS_UNIT", 1, &g_AxisPtsAntn[15], NULL },
    { "READ_ONLY", 1, &g_AxisPtsAntn[16], NULL },
    { "REF_MEMORY_SEGMENT", 1, &g_AxisPtsAntn[17], NULL },
    { "STEP_SIZE", 1, &g_AxisPtsAntn[18], NULL },
    { "SYMBOL_LINK", 1, NULL, NULL },
};

/* BLOB */
const A2lGrammarEntry g_BlobAdrType[] = {
    { "ADDRESS_TYPE", 1, &g_BlobAdrType[1], NULL },
    { "ANNOTATION", 0, &g_BlobAdrType[2], g_ChrctrstcAnnLbl },
    { "CALIBRATION_ACCESS", 1, &g_BlobAdrType[3], NULL },
    { "DISPLAY_IDENTIFIER", 1, &g_BlobAdrType[4], NULL },
    { "ECU_ADDRESS_EXTENSION", 1, &g_BlobAdrType[5], NULL },
    { "IF_DATA", 0, &g_BlobAdrType[6], NULL },
    { "MAX_REFRESH", 1, &g_BlobAdrType[7], NULL },
    { "MODEL_LINK", 1, &g_BlobAdrType[8], NULL },
    { "SYMBOL_LINK", 1, NULL, NULL },
};

/* AXIS_DESCR of CHARACTERISTIC (and of TYPEDEF_CHARACTERISTIC) */
const A2lGrammarEntry g_ChrctrstcADAnn[] = {
    { "ANNOTATION", 0, &g_ChrctrstcADAnn[1], g_ChrctrstcAnnLbl },
    { "AXIS_PTS_REF", 1, &g_ChrctrstcADAnn[2], NULL },
    { "BYTE_ORDER", 1, &g_ChrctrstcADAnn[3], NULL },
    { "CURVE_AXIS_REF", 1, &g_ChrctrstcADAnn[4], NULL },
    { "DEPOSIT", 1, &g_ChrctrstcADAnn[5], NULL },
    { "EXTENDED_LIMITS", 1, &g_ChrctrstcADAnn[6], NULL },
    { "FIX_AXIS_PAR", 1, &g_ChrctrstcADAnn[7], NULL },
    { "FIX_AXIS_PAR_DIST", 1, &g_ChrctrstcADAnn[8], NULL },
    { "FIX_AXIS_PAR_LIST", 1, &g_ChrctrstcADAnn[9], NULL },
    { "FORMAT", 1, &g_ChrctrstcADAnn[10], NULL },
    { "MAX_GRAD", 1, &g_ChrctrstcADAnn[11], NULL },
    { "MONOTONY", 1, &g_ChrctrstcADAnn[12], NULL },
    { "PHYS_UNIT", 1, &g_ChrctrstcADAnn[13], NULL },
    { "READ_ONLY", 1, &g_ChrctrstcADAnn[14], NULL },
    { "STEP_SIZE", 1, NULL, NULL },
};

/* CHARACTERISTIC */
const A2lGrammarEntry g_ChrctrstcAnn[] = {
    { "ANNOTATION", 0, &g_ChrctrstcAnn[1], g_ChrctrstcAnnLbl },
    { "AXIS_DESCR", 0, &g_ChrctrstcAnn[2], g_ChrctrstcADAnn },
    { "BIT_MASK", 1, &g_ChrctrstcAnn[3], NULL },
    { "BYTE_ORDER", 1, &g_ChrctrstcAnn[4], NULL },
    { "CALIBRATION_ACCESS", 1, &g_ChrctrstcAnn[5], NULL },
    { "DEPENDENT_CHARACTERISTIC", 1, &g_ChrctrstcAnn[6], NULL },
    { "DISCRETE", 1, &g_ChrctrstcAnn[7], NULL },
    { "DISPLAY_IDENTIFIER", 1, &g_ChrctrstcAnn[8], NULL },
    { "ECU_ADDRESS_EXTENSION", 1, &g_ChrctrstcAnn[9], NULL },
    { "ENCODING", 1, &g_ChrctrstcAnn[10], NULL },
    { "EXTENDED_LIMITS", 1, &g_ChrctrstcAnn[11], NULL },
    { "FORMAT", 1, &g_ChrctrstcAnn[12], NULL },
    { "FUNCTION_LIST", 1, &g_ChrctrstcAnn[13], NULL },
    { "GUARD_RAILS", 1, &g_ChrctrstcAnn[14], NULL },
    { "IF_DATA", 1, &g_ChrctrstcAnn[15], NULL },
    { "MAP_LIST", 1, &g_ChrctrstcAnn[16], NULL },
    { "MATRIX_DIM", 1, &g_ChrctrstcAnn[17], NULL },
    { "MAX_REFRESH", 1, &g_ChrctrstcAnn[18], NULL },
    { "MODEL_LINK", 1, &g_ChrctrstcAnn[19], NULL },
    { "NUMBER", 1, &g_ChrctrstcAnn[20], NULL },
    { "PHYS_UNIT", 1, &g_ChrctrstcAnn[21], NULL },
    { "READ_ONLY", 1, &g_ChrctrstcAnn[22], NULL },
    { "REF_MEMORY_SEGMENT", 1, &g_ChrctrstcAnn[23], NULL },
    { "STEP_SIZE", 1, &g_ChrctrstcAnn[24], NULL },
    { "SYMBOL_LINK", 1, &g_ChrctrstcAnn[25], NULL },
    { "VIRTUAL_CHARACTERISTIC", 1, NULL, NULL },
};

/* FORMULA */
const A2lGrammarEntry g_CompuMethodFrmlInv[] = {
    { "FORMULA_INV", 1, NULL, NULL },
};

/* COMPU_METHOD */
const A2lGrammarEntry g_CompuMethodCF[] = {
    { "COEFFS", 1, &g_CompuMethodCF[1], NULL },
    { "COEFFS_LINEAR", 1, &g_CompuMethodCF[2], NULL },
    { "COMPU_TAB_REF", 1, &g_CompuMethodCF[3], NULL },
    { "FORMULA", 1, &g_CompuMethodCF[4], g_CompuMethodFrmlInv },
    { "REF_UNIT", 1, &g_CompuMethodCF[5], NULL },
    { "STATUS_STRING_REF", 1, NULL, NULL },
};

/* COMPU_TAB */
const A2lGrammarEntry g_CompuTabDV[] = {
    { "DEFAULT_VALUE", 1, &g_CompuTabDV[1], NULL },
    { "DEFAULT_VALUE_NUMERIC", 1, NULL, NULL },
};

/* COMPU_VTAB */
const A2lGrammarEntry g_CompuVTabDV[] = {
    { "DEFAULT_VALUE", 1, NULL, NULL },
};

/* COMPU_VTAB_RANGE */
const A2lGrammarEntry g_CompuVTRDV[] = {
    { "DEFAULT_VALUE", 1, NULL, NULL },
};

/* FUNCTION */
const A2lGrammarEntry g_FuncAnn[] = {
    { "ANNOTATION", 0, &g_FuncAnn[1], g_ChrctrstcAnnLbl },
    { "DEF_CHARACTERISTIC", 1, &g_FuncAnn[2], NULL },
    { "FUNCTION_VERSION", 1, &g_FuncAnn[3], NULL },
    { "IF_DATA", 0, &g_FuncAnn[4], NULL },
    { "IN_MEASUREMENT", 1, &g_FuncAnn[5], NULL },
    { "LOC_MEASUREMENT", 1, &g_FuncAnn[6], NULL },
    { "OUT_MEASUREMENT", 1, &g_FuncAnn[7], NULL },
    { "REF_CHARACTERISTIC", 1, &g_FuncAnn[8], NULL },
    { "SUB_FUNCTION", 1, NULL, NULL },
};

/* FRAME */
const A2lGrammarEntry g_CompuFrmM[] = {
    { "FRAME_MEASUREMENT", 1, &g_CompuFrmM[1], NULL },
    { "IF_DATA", 0, NULL, NULL },
};

/* GROUP */
const A2lGrammarEntry g_GrpAnn[] = {
    { "ANNOTATION", 0, &g_GrpAnn[1], g_ChrctrstcAnnLbl },
    { "FUNCTION_LIST", 1, &g_GrpAnn[2], NULL },
    { "IF_DATA", 0, &g_GrpAnn[3], NULL },
    { "REF_CHARACTERISTIC", 1, &g_GrpAnn[4], NULL },
    { "REF_MEASUREMENT", 1, &g_GrpAnn[5], NULL },
    { "ROOT", 1, &g_GrpAnn[6], NULL },
    { "SUB_GROUP", 1, NULL, NULL },
};

/* OVERWRITE */
const A2lGrammarEntry g_InstOvrWrtConv[] = {
    { "CONVERSION", 1, &g_InstOvrWrtConv[1], NULL },
    { "EXTENDED_LIMITS", 1, &g_InstOvrWrtConv[2], NULL },
    { "FORMAT", 1, &g_InstOvrWrtConv[3], NULL },
    { "INPUT_QUANTITY", 1, &g_InstOvrWrtConv[4], NULL },
    { "LIMITS", 1, &g_InstOvrWrtConv[5], NULL },
    { "MONOTONY", 1, &g_InstOvrWrtConv[6], NULL },
    { "PHYS_UNIT", 1, NULL, NULL },
};

/* INSTANCE */
const A2lGrammarEntry g_InstAnn[] = {
    { "ANNOTATION", 0, &g_InstAnn[1], g_ChrctrstcAnnLbl },
    { "CALIBRATION_ACCESS", 1, &g_InstAnn[2], NULL },
    { "DISPLAY_IDENTIFIER", 1, &g_InstAnn[3], NULL },
    { "ECU_ADDRESS_EXTENSION", 1, &g_InstAnn[4], NULL },
    { "IF_DATA", 0, &g_InstAnn[5], NULL },
    { "LAYOUT", 1, &g_InstAnn[6], NULL },
    { "MATRIX_DIM", 1, &g_InstAnn[7], NULL },
    { "MAX_REFRESH", 1, &g_InstAnn[8], NULL },
    { "MODEL_LINK", 1, &g_InstAnn[9], NULL },
    { "OVERWRITE", 0, &g_InstAnn[10], g_InstOvrWrtConv },
    { "READ_WRITE", 1, &g_InstAnn[11], NULL },
    { "SYMBOL_LINK", 1, NULL, NULL },
};

/* BIT_OPERATION of MEASUREMENT */
const A2lGrammarEntry g_MeasBitOpLS[] = {
    { "LEFT_SHIFT", 1, &g_MeasBitOpLS[1], NULL },
    { "RIGHT_SHIFT", 1, &g_MeasBitOpLS[2], NULL },
    { "SIGN_EXTEND", 1, NULL, NULL },
};

/* MEASUREMENT */
const A2lGrammarEntry g_MeasAddrType[] = {
    { "ADDRESS_TYPE", 1, &g_MeasAddrType[1], NULL },
    { "ANNOTATION", 0, &g_MeasAddrType[2], g_ChrctrstcAnnLbl },
    { "ARRAY_SIZE", 1, &g_MeasAddrType[3], NULL },
    { "BIT_MASK", 1, &g_MeasAddrType[4], NULL },
    { "BIT_OPERATION", 1, &g_MeasAddrType[5], g_MeasBitOpLS },
    { "BYTE_ORDER", 1, &g_MeasAddrType[6], NULL },
    { "DISCRETE", 1, &g_MeasAddrType[7], NULL },
    { "DISPLAY_IDENTIFIER", 1, &g_MeasAddrType[8], NULL },
    { "ECU_ADDRESS", 1, &g_MeasAddrType[9], NULL },
    { "ECU_ADDRESS_EXTENSION", 1, &g_MeasAddrType[10], NULL },
    { "ERROR_MASK", 1, &g_MeasAddrType[11], NULL },
    { "FORMAT", 1, &g_MeasAddrType[12], NULL },
    { "FUNCTION_LIST", 1, &g_MeasAddrType[13], NULL },
    { "IF_DATA", 0, &g_MeasAddrType[14], NULL },
    { "LAYOUT", 1, &g_MeasAddrType[15], NULL },
    { "MATRIX_DIM", 1, &g_MeasAddrType[16], NULL },
    { "MAX_REFRESH", 1, &g_MeasAddrType[17], NULL },
    { "MODEL_LINK", 1, &g_MeasAddrType[18], NULL },
    { "PHYS_UNIT", 1, &g_MeasAddrType[19], NULL },
    { "READ_WRITE", 1, &g_MeasAddrType[20], NULL },
    { "REF_MEMORY_SEGMENT", 1, &g_MeasAddrType[21], NULL },
    { "SYMBOL_LINK", 1, &g_MeasAddrType[22], NULL },
    { "VIRTUAL", 1, NULL, NULL },
};

/* MOD_COMMON */
const A2lGrammarEntry g_ModCmnAB[] = {
    { "ALIGNMENT_BYTE", 1, &g_ModCmnAB[1], NULL },
    { "ALIGNMENT_FLOAT32_IEEE", 1, &g_ModCmnAB[2], NULL },
    { "ALIGNMENT_FLOAT64_IEEE", 1, &g_ModCmnAB[3], NULL },
    { "ALIGNMENT_INT64", 1, &g_ModCmnAB[4], NULL },
    { "ALIGNMENT_LONG", 1, &g_ModCmnAB[5], NULL },
    { "ALIGNMENT_WORD", 1, &g_ModCmnAB[6], NULL },
    { "BYTE_ORDER", 1, &g_ModCmnAB[7], NULL },
    { "DATA_SIZE", 1, &g_ModCmnAB[8], NULL },
    { "DEPOSIT", 1, NULL, NULL },
};

/* CALIBRATION_METHOD */
const A2lGrammarEntry g_ModParCalHdl[] = {
    { "CALIBRATION_HANDLE", 0, &g_ModParCalHdl[1], NULL },
    { "CALIBRATION_HANDLE_TEXT", 1, NULL, NULL },
};

/* MEMORY_LAYOUT and MEMORY_SEGMENT */
const A2lGrammarEntry g_ModParMemIfData[] = {
    { "IF_DATA", 0, NULL, NULL },
};

/* MOD_PAR */
const A2lGrammarEntry g_ModParAddrEpk[] = {
    { "ADDR_EPK", 0, &g_ModParAddrEpk[1], NULL },
    { "CALIBRATION_METHOD", 0, &g_ModParAddrEpk[2], g_ModParCalHdl },
    { "CPU_TYPE", 1, &g_ModParAddrEpk[3], NULL },
    { "CUSTOMER", 1, &g_ModParAddrEpk[4], NULL },
    { "CUSTOMER_NO", 1, &g_ModParAddrEpk[5], NULL },
    { "ECU", 1, &g_ModParAddrEpk[6], NULL },
    { "ECU_CALIBRATION_OFFSET", 1, &g_ModParAddrEpk[7], NULL },
    { "EPK", 1, &g_ModParAddrEpk[8], NULL },
    { "MEMORY_LAYOUT", 0, &g_ModParAddrEpk[9], g_ModParMemIfData },
    { "MEMORY_SEGMENT", 0, &g_ModParAddrEpk[10], g_ModParMemIfData },
    { "NO_OF_INTERFACES", 1, &g_ModParAddrEpk[11], NULL },
    { "PHONE_NO", 1, &g_ModParAddrEpk[12], NULL },
    { "SUPPLIER", 1, &g_ModParAddrEpk[13], NULL },
    { "SYSTEM_CONSTANT", 0, &g_ModParAddrEpk[14], NULL },
    { "USER", 1, &g_ModParAddrEpk[15], NULL },
    { "VERSION", 1, NULL, NULL },
};

/* RECORD_LAYOUT */
const A2lGrammarEntry g_RecLayAB[] = {
    { "ALIGNMENT_BYTE", 1, &g_RecLayAB[1], NULL },
    { "ALIGNMENT_FLOAT32_IEEE", 1, &g_RecLayAB[2], NULL },
    { "ALIGNMENT_FLOAT64_IEEE", 1, &g_RecLayAB[3], NULL },
    { "ALIGNMENT_INT64", 1, &g_RecLayAB[4], NULL },
    { "ALIGNMENT_LONG", 1, &g_RecLayAB[5], NULL },
    { "ALIGNMENT_WORD", 1, &g_RecLayAB[6], NULL },
    { "AXIS_PTS_X/Y/Z/4/5", 1, &g_RecLayAB[7], NULL },
    { "AXIS_RESCALE_X", 1, &g_RecLayAB[8], NULL },
    { "DIST_OP_X/Y/Z/4/5", 1, &g_RecLayAB[9], NULL },
    { "FIX_NO_AXIS_PTS_X/Y/Z/4/5", 1, &g_RecLayAB[10], NULL },
    { "FNC_VALUES", 1, &g_RecLayAB[11], NULL },
    { "IDENTIFICATION", 1, &g_RecLayAB[12], NULL },
    { "NO_AXIS_PTS_X/Y/Z/4/5", 1, &g_RecLayAB[13], NULL },
    { "NO_RESCALE_X", 1, &g_RecLayAB[14], NULL },
    { "OFFSET_X/Y/Z/4/5", 1, &g_RecLayAB[15], NULL },
    { "RESERVED", 0, &g_RecLayAB[16], NULL },
    { "RIP_ADDR_W", 1, &g_RecLayAB[17], NULL },
    { "RIP_ADDR_X/Y/Z/4/5", 1, &g_RecLayAB[18], NULL },
    { "SHIFT_OP_X/Y/Z/4/5", 1, &g_RecLayAB[19], NULL },
    { "SRC_ADDR_X/Y/Z/4/5", 1, &g_RecLayAB[20], NULL },
    { "STATIC_ADDRESS_OFFSETS", 1, &g_RecLayAB[21], NULL },
    { "STATIC_RECORD_LAYOUT", 1, NULL, NULL },
};

/* TRANSFORMER */
const A2lGrammarEntry g_TransIO[] = {
    { "TRANSFORMER_IN_OBJECTS", 1, &g_TransIO[1], NULL },
    { "TRANSFORMER_OUT_OBJECTS", 1, NULL, NULL },
};

/* TYPEDEF_AXIS */
const A2lGrammarEntry g_TDABO[] = {
    { "BYTE_ORDER", 1, &g_TDABO[1], NULL },
    { "DEPOSIT", 1, &g_TDABO[2], NULL },
    { "EXTENDED_LIMITS", 1, &g_TDABO[3], NULL },
    { "FORMAT", 1, &g_TDABO[4], NULL },
    { "MONOTONY", 1, &g_TDABO[5], NULL },
    { "PHYS_UNIT", 1, &g_TDABO[6], NULL },
    { "STEP_SIZE", 1, NULL, NULL },
};

/* TYPEDEF_BLOB */
const A2lGrammarEntry g_TDBAddrType[] = {
    { "ADDRESS_TYPE", 1, NULL, NULL },
};

/* AXIS_DESCR of TYPEDEF_CHARACTERISTIC (not used: its AXIS_DESCR reads the CHARACTERISTIC chain) */
const A2lGrammarEntry g_TDChrctADAnn[] = {
    { "ANNOTATION", 0, &g_TDChrctADAnn[1], g_ChrctrstcAnnLbl },
    { "AXIS_PTS_REF", 1, &g_TDChrctADAnn[2], NULL },
    { "BYTE_ORDER", 1, &g_TDChrctADAnn[3], NULL },
    { "CURVE_AXIS_REF", 1, &g_TDChrctADAnn[4], NULL },
    { "DEPOSIT", 1, &g_TDChrctADAnn[5], NULL },
    { "ENCODING", 1, &g_TDChrctADAnn[6], NULL },
    { "EXTENDED_LIMITS", 1, &g_TDChrctADAnn[7], NULL },
    { "FIX_AXIS_PAR", 1, &g_TDChrctADAnn[8], NULL },
    { "FIX_AXIS_PAR_DIST", 1, &g_TDChrctADAnn[9], NULL },
    { "FIX_AXIS_PAR_LIST", 1, &g_TDChrctADAnn[10], NULL },
    { "FORMAT", 1, &g_TDChrctADAnn[11], NULL },
    { "MAX_GRAD", 1, &g_TDChrctADAnn[12], NULL },
    { "MONOTONY", 1, &g_TDChrctADAnn[13], NULL },
    { "PHYS_UNIT", 1, &g_TDChrctADAnn[14], NULL },
    { "READ_ONLY", 1, &g_TDChrctADAnn[15], NULL },
    { "STEP_SIZE", 1, NULL, NULL },
};

/* TYPEDEF_CHARACTERISTIC */
const A2lGrammarEntry g_TDChrctAD[] = {
    { "AXIS_DESCR", 0, &g_TDChrctAD[1], g_TDChrctADAnn },
    { "BIT_MASK", 1, &g_TDChrctAD[2], NULL },
    { "BYTE_ORDER", 1, &g_TDChrctAD[3], NULL },
    { "DISCRETE", 1, &g_TDChrctAD[4], NULL },
    { "EXTENDED_LIMITS", 1, &g_TDChrctAD[5], NULL },
    { "FORMAT", 1, &g_TDChrctAD[6], NULL },
    { "MATRIX_DIM", 1, &g_TDChrctAD[7], NULL },
    { "NUMBER", 1, &g_TDChrctAD[8], NULL },
    { "PHYS_UNIT", 1, &g_TDChrctAD[9], NULL },
    { "STEP_SIZE", 1, NULL, NULL },
};

/* BIT_OPERATION of TYPEDEF_MEASUREMENT */
const A2lGrammarEntry g_typeDefMsrmntBitOpLS[] = {
    { "LEFT_SHIFT", 1, &g_typeDefMsrmntBitOpLS[1], NULL },
    { "RIGHT_SHIFT", 1, &g_typeDefMsrmntBitOpLS[2], NULL },
    { "SIGN_EXTEND", 1, NULL, NULL },
};

/* TYPEDEF_MEASUREMENT */
const A2lGrammarEntry g_typeDefMsrmntAT[] = {
    { "ADDRESS_TYPE", 1, &g_typeDefMsrmntAT[1], NULL },
    { "BIT_MASK", 1, &g_typeDefMsrmntAT[2], NULL },
    { "BIT_OPERATION", 1, &g_typeDefMsrmntAT[3], g_typeDefMsrmntBitOpLS },
    { "BYTE_ORDER", 1, &g_typeDefMsrmntAT[4], NULL },
    { "DISCRETE", 1, &g_typeDefMsrmntAT[5], NULL },
    { "ERROR_MASK", 1, &g_typeDefMsrmntAT[6], NULL },
    { "FORMAT", 1, &g_typeDefMsrmntAT[7], NULL },
    { "LAYOUT", 1, &g_typeDefMsrmntAT[8], NULL },
    { "MATRIX_DIM", 1, &g_typeDefMsrmntAT[9], NULL },
    { "PHYS_UNIT", 1, NULL, NULL },
};

/* STRUCTURE_COMPONENT */
const A2lGrammarEntry g_typeDefStructSCLayout[] = {
    { "LAYOUT", 1, &g_typeDefStructSCLayout[1], NULL },
    { "MATRIX_DIM", 1, NULL, NULL },
};

/* TYPEDEF_STRUCTURE */
const A2lGrammarEntry g_typeDefStructAT[] = {
    { "ADDRESS_TYPE", 1, &g_typeDefStructAT[1], NULL },
    { "CONSISTENT_EXCHANGE", 1, &g_typeDefStructAT[2], NULL },
    { "STRUCTURE_COMPONENT", 0, NULL, g_typeDefStructSCLayout },
};

/* UNIT */
const A2lGrammarEntry g_UnitRU[] = {
    { "REF_UNIT", 1, &g_UnitRU[1], NULL },
    { "SI_EXPONENTS", 1, &g_UnitRU[2], NULL },
    { "UNIT_CONVERSION", 1, NULL, NULL },
};

/* USER_RIGHTS */
const A2lGrammarEntry g_usrRightsRO[] = {
    { "READ_ONLY", 1, &g_usrRightsRO[1], NULL },
    { "REF_GROUP", 0, NULL, NULL },
};

/* VAR_CHARACTERISTIC */
const A2lGrammarEntry g_varCodVCVarAddr[] = {
    { "VAR_ADDRESS", 1, NULL, NULL },
};

/* VAR_CRITERION */
const A2lGrammarEntry g_varCodVCrtrnVM[] = {
    { "VAR_MEASUREMENT", 1, &g_varCodVCrtrnVM[1], NULL },
    { "VAR_SELECTION_CHARACTERISTIC", 1, NULL, NULL },
};

/* VARIANT_CODING */
const A2lGrammarEntry g_varCodVC[] = {
    { "VAR_CHARACTERISTIC", 0, &g_varCodVC[1], g_varCodVCVarAddr },
    { "VAR_CRITERION", 0, &g_varCodVC[2], g_varCodVCrtrnVM },
    { "VAR_FORBIDDEN_COMB", 0, &g_varCodVC[3], NULL },
    { "VAR_NAMING", 1, &g_varCodVC[4], NULL },
    { "VAR_SEPARATOR", 1, NULL, NULL },
};

/* MODULE (FUNCTION before FRAME: the order of the block types) */
const A2lGrammarEntry g_a2ml[] = {
    { "A2ML", 1, &g_a2ml[1], NULL },
    { "AXIS_PTS", 1, &g_a2ml[2], g_AxisPtsAntn },
    { "BLOB", 0, &g_a2ml[3], g_BlobAdrType },
    { "CHARACTERISTIC", 0, &g_a2ml[4], g_ChrctrstcAnn },
    { "COMPU_METHOD", 0, &g_a2ml[5], g_CompuMethodCF },
    { "COMPU_TAB", 0, &g_a2ml[6], g_CompuTabDV },
    { "COMPU_VTAB", 0, &g_a2ml[7], g_CompuVTabDV },
    { "COMPU_VTAB_RANGE", 0, &g_a2ml[8], g_CompuVTRDV },
    { "FUNCTION", 0, &g_a2ml[9], g_FuncAnn },
    { "FRAME", 0, &g_a2ml[10], g_CompuFrmM },
    { "GROUP", 0, &g_a2ml[11], g_GrpAnn },
    { "IF_DATA", 0, &g_a2ml[12], NULL },
    { "INSTANCE", 0, &g_a2ml[13], g_InstAnn },
    { "MEASUREMENT", 0, &g_a2ml[14], g_MeasAddrType },
    { "MOD_COMMON", 0, &g_a2ml[15], g_ModCmnAB },
    { "MOD_PAR", 0, &g_a2ml[16], g_ModParAddrEpk },
    { "RECORD_LAYOUT", 0, &g_a2ml[17], g_RecLayAB },
    { "TRANSFORMER", 0, &g_a2ml[18], g_TransIO },
    { "TYPEDEF_AXIS", 0, &g_a2ml[19], g_TDABO },
    { "TYPEDEF_BLOB", 0, &g_a2ml[20], g_TDBAddrType },
    { "TYPEDEF_CHARACTERISTIC", 0, &g_a2ml[21], g_TDChrctAD },
    { "TYPEDEF_MEASUREMENT", 0, &g_a2ml[22], g_typeDefMsrmntAT },
    { "TYPEDEF_STRUCTURE", 0, &g_a2ml[23], g_typeDefStructAT },
    { "UNIT", 0, &g_a2ml[24], g_UnitRU },
    { "USER_RIGHTS", 0, &g_a2ml[25], g_usrRightsRO },
    { "VARIANT_CODING", 1, NULL, g_varCodVC },
};
/* ---------------------------------------------------------------- keyword tables */

const char *const g_pVerKey[] = { "ASAP2_VERSION", "A2ML_VERSION", NULL };

/* A keyword's position is its type number: "char" is 0, "uchar" 4, "struct" 30 and "taggedunion"
   34. Three things depend on this order: the count 35, the start of the compound types at 30, and
   the numbers a2lFindBaseDef returns. A new simple type placed before "struct" moves every later
   number, so both constants and the size of g_pBaseDefSort must follow. Case matters: "ulong" is 6
   and "ULONG" is 14. */
const char *const g_pszPreDefTypeKw[] = {
    "char", "int", "long", "int64", "uchar", "uint", "ulong", "uint64", "float", "double",
    "UBYTE", "SBYTE", "UWORD", "SWORD", "ULONG", "SLONG", "A_UINT64", "A_INT64", "FLOAT32_IEEE",
    "FLOAT64_IEEE", "PBYTE", "PWORD", "PLONG", "PLONGLONG", "DIRECT", "A_INT16", "A_UINT16",
    "A_INT32", "A_UINT32", "A_FLOAT64", "struct", "block", "enum", "taggedstruct", "taggedunion",
    NULL
};
/* Counts the keywords without the closing NULL. The sort and the search run on this number and
   never look for the NULL, so a count that is too high would hand a null pointer to strcmp, and
   one that is too low would leave the last keywords unfindable. */
const int g_iPreDefTypeNum = 35;
/* Position of "struct", the first of the five compound types that close the table. A type number
   of 30 or more is therefore compound, and the number less 30 is its position in g_pszCmpndTypeKw:
   "taggedstruct" is 33 here and 3 there. */
const int g_iCmpndBeginIdx = 30;
/* Type numbers arranged in the alphabetical order of their keywords, which leaves the keyword
   table itself in its fixed order. Until a2lSortBaseDefs has run, all elements are 0, so each
   probe of a2lFindBaseDef would read "char" and no other type could be found. The size is written
   as a literal because C does not accept a const int as the length of an array at file scope; it
   must equal g_iPreDefTypeNum. */
int g_pBaseDefSort[35];

/* "VAL_BLK" and "VALUE" begin with the same three letters, so a match has to cover the whole word,
   as a2lInList does. Positions run from "ASCII" at 0 to "VALUE" at 7. */
const char *const g_pszChrctrstcType[] = {
    "ASCII", "CURVE", "MAP", "CUBOID", "CUBE_4", "CUBE_5", "VAL_BLK", "VALUE", NULL
};
/* Number of names above without the NULL; it has to change together with the list. */
const int g_iChrctrstcTypeNum = 8;

/* Plain alphabetical order, which differs from g_a2ml and g_pfParseMdlPara in one place: here
   "FRAME" is 8 and "FUNCTION" is 9, while those two tables have FUNCTION at 8 and FRAME at 9. The
   other 24 names have the same position in all three. A position found in this list is thus not
   interchangeable with a block type for these two names. */
const char *const g_pszMdlSubKey[] = {
    "A2ML", "AXIS_PTS", "BLOB", "CHARACTERISTIC", "COMPU_METHOD", "COMPU_TAB", "COMPU_VTAB",
    "COMPU_VTAB_RANGE", "FRAME", "FUNCTION", "GROUP", "IF_DATA", "INSTANCE", "MEASUREMENT",
    "MOD_COMMON", "MOD_PAR", "RECORD_LAYOUT", "TRANSFORMER", "TYPEDEF_AXIS", "TYPEDEF_BLOB",
    "TYPEDEF_CHARACTERISTIC", "TYPEDEF_MEASUREMENT", "TYPEDEF_STRUCTURE", "UNIT", "USER_RIGHTS",
    "VARIANT_CODING", NULL
};
/* Both comment openers come first, then the words that start with a single slash. With a2lInList,
   "/begin" gives 2 and "/end" gives 3; inserting an entry before them would shift these results. */
const char *const g_pszDlmt[] = { "/*", "//", "/begin", "/end", "/include", NULL };
/* Two kinds of words share this list: positions 0 to 5 name byte orders, 6 and 7 name index
   directions. "MSB_FIRST" is also the start of "MSB_FIRST_MSW_LAST", so a comparison that stops at
   the length of the shorter word would confuse them. a2lInList also requires the keyword to end
   there: for the nine letters of "MSB_FIRST" it accepts entry 3, and it would refuse entry 4,
   whose next character is an underscore. */
const char *const g_pszPreDefOrdrKw[] = {
    "LITTLE_ENDIAN", "BIG_ENDIAN", "MSB_LAST", "MSB_FIRST", "MSB_FIRST_MSW_LAST",
    "MSB_LAST_MSW_FIRST", "INDEX_INCR", "INDEX_DECR", NULL
};
/* The NULL lets a2lInList walk the list without a count; "LONG" is found at 2, and a lower-case
   "long" is not found. */
const char *const g_pszPreDefDtSzKw[] = { "BYTE", "WORD", "LONG", NULL };
/* The same five words, in the same order, as positions 30 to 34 of g_pszPreDefTypeKw. Keep both in
   step, since adding g_iCmpndBeginIdx to a position here gives the type number: "enum" is 2 here
   and 32 there. */
const char *const g_pszCmpndTypeKw[] = { "struct", "block", "enum", "taggedstruct", "taggedunion", NULL };
/* Added to g_iCmpndBeginIdx this gives 30 + 5 = 35, the value of g_iPreDefTypeNum, because the
   compound types are the last ones in that table. */
const int g_iCmpndTypeNum = 5;
/* The same text ends the RECORD_LAYOUT entries that stand for one keyword per axis, such as
   "AXIS_PTS_X/Y/Z/4/5" in g_RecLayAB, so its spelling must agree with theirs. The axis characters
   are at the even offsets and the slashes at the odd ones: "4" is at offset 6, which makes it axis
   6 / 2 = 3, counted from 0. */
const char g_szMulIdx[] = "X/Y/Z/4/5";
/* Length of g_szBlockdiv without its terminating zero. */
const int g_iBDNum = 6;
/* Brackets stand in pairs, the opening one at an even offset and its closing partner right after
   it: "[" is at 2 and "]" at 3. A further bracket kind has to be added as a whole pair, with the
   count raised by two. */
const char g_szBlockdiv[] = "()[]{}";

/* One parser per block type, in the order of the g_a2ml chain, so entry n of both tables concerns
   the same block: 8 is FUNCTION, 9 is FRAME and 11 is IF_DATA. A block inserted into one table
   must go to the same position in the other, or blocks would be read by the wrong parser. The
   parsers take no arguments and work on the shared reader state; parseMdlIF_DATA, for one, returns
   0 when it succeeds and a positive code when it fails. Slots 26 and 27 are NULL and must not be
   called. */
const A2lBlockParser g_pfParseMdlPara[28] = {
    parseMdlA2ML, parseMdlAXIS_PTS, parseMdlBLOB, parseMdlCHARACTERISTIC, parseMdlCOMPU_METHOD,
    parseMdlCOMPU_TAB, parseMdlCOMPU_VTAB, parseMdlCOMPU_VTAB_RANGE, parseMdlFUNCTION, parseMdlFRAME,
    parseMdlGROUP, parseMdlIF_DATA, parseMdlINSTANCE, parseMdlMEASUREMENT, parseMdlMOD_COMMON,
    parseMdlMOD_PAR, parseMdlRECORD_LAYOUT, parseMdlTRANSFORMER, parseMdlTYPEDEF_AXIS,
    parseMdlTYPEDEF_BLOB, parseMdlTYPEDEF_CHARACTERISTIC, parseMdlTYPEDEF_MEASUREMENT,
    parseMdlTYPEDEF_STRUCTURE, parseMdlUNIT, parseMdlUSER_RIGHTS, parseMdlVARIANT_CODING, NULL, NULL
};

/* ---------------------------------------------------------------- lookups */

int cmpStrForQSort(const void *a, const void *b)
{
    /* qsort hands over pointers to elements of g_pBaseDefSort, which are type numbers and not
       strings, so each is first turned into its keyword. strcmp orders by character code, which in
       ASCII puts capitals before small letters: "UWORD" comes before "block". The strncmp of
       a2lFindBaseDef uses the same order, and the binary search relies on that agreement. */
    return strcmp(g_pszPreDefTypeKw[*(const int *)a], g_pszPreDefTypeKw[*(const int *)b]);
}

/* Has to run before the first a2lFindBaseDef. It may run again, since it rebuilds the order from
   the start and ends with the same result, but no lookup may happen while it is at work. */
void a2lSortBaseDefs(void)
{
    /* Each type number is entered once, so the sort only rearranges them and none is lost or
       doubled. */
    for (int i = 0; i < g_iPreDefTypeNum; i++)
        g_pBaseDefSort[i] = i;
    /* qsort does not keep the order of equal elements, which is harmless here because the 35
       keywords all differ. Afterwards the first element is 29 ("A_FLOAT64") and the last is 6
       ("ulong"). */
    qsort(g_pBaseDefSort, (size_t)g_iPreDefTypeNum, sizeof g_pBaseDefSort[0], cmpStrForQSort);
}

/* Binary search through g_pBaseDefSort for the len characters at text, which need no terminating
   zero. The result is the type number, that is the position in g_pszPreDefTypeKw and not the one
   in sorted order, or -1 for an unknown word. For "int" the probes are "UBYTE", "int64", "char",
   "enum", "float" and "int", found at sorted position 25, and the result is 1. */
int a2lFindBaseDef(const char *text, size_t len)
{
    /* Both bounds are inclusive, hence the "- 1" here and the "<=" in the loop; with "<" the last
       remaining candidate would go untested, as "int" at lo = hi = 25 would. */
    int lo = 0, hi = g_iPreDefTypeNum - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        /* The detour through the sorted numbers is needed because the keyword table itself is not
           in alphabetical order. */
        const char *kw = g_pszPreDefTypeKw[g_pBaseDefSort[mid]];
        /* Only len characters are compared, because text may run on into the rest of the input. A
           keyword shorter than the text already differs at its terminating zero: "int" against
           "int64" gives a negative result and the search moves up. */
        int c = strncmp(kw, text, len);
        /* Equality so far may only mean that the text is the beginning of a longer keyword. Such a
           keyword sorts after the text, so the result becomes positive and the search moves down:
           "int" against "int64" finds a "6" at kw[3] and goes on to the lower half. The read stays
           within the keyword, since its first len characters have just matched. An empty text
           takes this path at each probe and ends at -1. */
        if (c == 0 && kw[len] != '\0')
            c = 1;
        if (c == 0)
            return g_pBaseDefSort[mid];
        /* Leaving mid out of the remaining range on either side makes the range shrink with each
           probe, so the loop ends. */
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    /* The range is empty. Callers have to test for a negative result, since 0 is a valid type
       number ("char"). */
    return -1;
}

/* Linear search for whole words, with no need for a sorted list, but the list must end with NULL.
   It returns the position of the first match or -1; the comparison respects case. Like
   a2lFindBaseDef it takes a text with a length, so a word can be looked up where it stands in a
   larger buffer. */
int a2lInList(const char *const *list, const char *text, size_t len)
{
    /* Comparing the first letters spares most strncmp calls, and the test of len before it keeps
       text[0] unread when the text is empty. The order of the last two tests matters: list[i][len]
       lies within the keyword only once its first len characters have matched. That final test
       refuses longer words, so "COMPU_VTAB" finds its own entry at 6 in g_pszMdlSubKey and would
       not accept "COMPU_VTAB_RANGE". An empty text could match only an empty keyword. */
    for (int i = 0; list[i]; i++)
        if ((len == 0 || list[i][0] == text[0]) && strncmp(list[i], text, len) == 0 && list[i][len] == '\0')
            return i;
    /* As 0 is the first entry of a list, a caller must compare with -1 or test the sign, not test
       for zero. */
    return -1;
}
