/*
 * Prints the kit's fixed banner to standard output, with the kit level in the title and again as
 * the last part of the version.
 */
#include "banner.h"

#include <cstdio>

#include "kit.h"

void PrintBanner() {
    std::printf("\n");
    std::printf("TREVIK: Vantrel Update Utility\n");
    // KitLevel fills both slots, so a level "3" prints as "level 3 (v1.5.3)".
    std::printf("        Upgrade to Trevik level %s (v1.5.%s)\n", KitLevel, KitLevel);
    std::printf("        Copyright (C) Orvane 1996, 2025.  All rights reserved.\n\n");
    std::printf(
        "This trevik carries its updates as KRX patches, an embedded patch technology\n"
        "that rebuilds each updated file from the installed one.  For more about\n"
        "that technology, visit the Orvane web site.\n");
    std::printf("\n");
}
