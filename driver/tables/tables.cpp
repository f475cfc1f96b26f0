#include "tables.h"

// Row r of TargetFiles starts with id 1000 + r. Whether a row has a patch is
// decided by the kit's payload, not by this table.
const PayloadFile TargetFiles[TargetCount] = {
    {1000, "VTRLMD00.DLL"}, {1001, "VTRLMD01.DLL"}, {1002, "VTRLMD02.DLL"}, {1003, "VTRLMD03.DLL"},
    {1004, "VTRLMD04.DLL"}, {1005, "VTRLMD05.DLL"}, {1006, "VTRLMD06.DLL"}, {1007, "VTRLMD07.DLL"},
    {1008, "VTRLMD08.DLL"}, {1009, "VTRLMD09.DLL"}, {1010, "VTRLMD10.DLL"}, {1011, "VTRLMD11.DLL"},
    {1012, "VTRLMD12.DLL"}, {1013, "VTRLMD13.DLL"}, {1014, "VTRLMD14.DLL"}, {1015, "VTRLMD15.DLL"},
    {1016, "VTRLMD16.DLL"}, {1017, "VTRLMD17.DLL"}, {1018, "VTRLSETP.EXE"},
};

const PayloadFile ScriptFiles[ScriptCount] = {
    {3000, "script1.cmd"},
    {3001, "script2.cmd"},
    {3002, "script3.cmd"},
    {3003, "script4.cmd"},
};
