#include "dialogue.h"

#include <cstdio>
#include <cstring>
#include <string>

void PrintBanner() {
    std::printf("\n");
    std::printf("TREVIK: Vantrel Update Utility\n");
    std::printf("        Upgrade to Trevik level %s (v1.5.%s)\n", KitLevel, KitLevel);
    std::printf("        Copyright (C) Orvane 1996, 2025.  All rights reserved.\n\n");
    std::printf(
        "This trevik carries its updates as KRX patches, an embedded patch technology\n"
        "that rebuilds each updated file from the installed one.  For more about\n"
        "that technology, visit the Orvane web site.\n");
    std::printf("\n");
}

int ReadConfirmKey() {
    const int key = std::getc(stdin);
    return key == EOF ? 0 : key;
}

std::size_t AskInstallDir(PathBuffer& dir) {
    std::printf("Enter path to Vantrel installation: ");
    std::fflush(stdout);
    // Only what fits is kept, but the whole line is read: the characters of
    // an overlong line must not stay behind for the confirmation to read.
    std::string line;
    std::size_t length = 0;
    int c = std::getc(stdin);
    const bool gotLine = c != EOF;
    for (; c != EOF && c != '\n'; c = std::getc(stdin), ++length) {
        if (length < kPathSize) line.push_back(static_cast<char>(c));
    }
    std::printf("\n");
    if (!gotLine || length >= kPathSize) return gotLine ? length : 0;
    std::memcpy(dir, line.c_str(), line.size() + 1);
    return length;
}

int ConfirmUpdate() {
    int key = 0;
    do {
        std::printf("\nOK to apply this fix? [yN]  ");
        std::fflush(stdout);
        key = ReadConfirmKey();
        if (key == 0 && std::feof(stdin)) break;
    } while (key != 'y' && key != 'n' && key != '\r');
    std::printf("\n\n");
    return key == 'y' ? 1 : 0;
}
