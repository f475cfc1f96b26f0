#include "vantrel.h"

#include "description.h"

namespace pack {

// Row r of the targets carries its patch as resource 1000 + r; whether a row
// has a patch is decided by the trees a kit is built from, not by this table.
product::Product VantrelProduct() {
    product::Product p;
    p.name = "Vantrel";
    p.from = "1.5.0";
    p.to = "1.5.1";
    p.kit = "Trevik15.1";
    p.level = "1";
    p.module = "VTRLMD02.DLL";
    p.support = "This error should be reported to Orvane Technical Support staff.";
    p.maker = "Orvane";
    p.years = "1996, 2025";
    p.freeSpace = 5u << 20;
    const char* const targets[] = {
        "VTRLMD00.DLL", "VTRLMD01.DLL", "VTRLMD02.DLL", "VTRLMD03.DLL", "VTRLMD04.DLL",
        "VTRLMD05.DLL", "VTRLMD06.DLL", "VTRLMD07.DLL", "VTRLMD08.DLL", "VTRLMD09.DLL",
        "VTRLMD10.DLL", "VTRLMD11.DLL", "VTRLMD12.DLL", "VTRLMD13.DLL", "VTRLMD14.DLL",
        "VTRLMD15.DLL", "VTRLMD16.DLL", "VTRLMD17.DLL", "VTRLSETP.EXE",
    };
    const char* const scripts[] = {"script1.cmd", "script2.cmd", "script3.cmd", "script4.cmd"};
    for (const char* name : targets) p.targets.push_back({0, name});
    for (const char* name : scripts) p.scripts.push_back({0, name});
    NumberFiles(p);
    return p;
}

}  // namespace pack
