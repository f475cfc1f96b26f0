/*
 * Runs the console dialogue from a product description: the banner, a prompt for the installation
 * directory and a yes/no confirmation. Both readers take single characters from standard input
 * with getc, so the path reader must use up its whole line before the confirmation reads.
 */
#include "dialogue.h"

#include <cstdio>
#include <cstring>
#include <string>

void PrintBanner(const product::Product& product) {
    std::printf("\n");
    std::printf("TREVIK: %s Update Utility\n", product.name.c_str());
    std::printf("        Upgrade to Trevik level %s (v%s)\n", product.level.c_str(),
                product.to.c_str());
    std::printf("        Copyright (C) %s %s.  All rights reserved.\n\n", product.maker.c_str(),
                product.years.c_str());
    std::printf(
        "This trevik carries its updates as KRX patches, an embedded patch technology\n"
        "that rebuilds each updated file from the installed one.  For more about\n"
        "that technology, visit the %s web site.\n",
        product.maker.c_str());
    std::printf("\n");
}

int ReadConfirmKey() {
    const int key = std::getc(stdin);
    // EOF becomes 0, so a caller must check feof to tell a NUL byte apart from the end of input.
    return key == EOF ? 0 : key;
}

std::size_t AskInstallDir(PathBuffer& dir, const product::Product& product) {
    std::printf("Enter path to %s installation: ", product.name.c_str());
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
    // No line gives 0. An overlong line gives its full length and leaves dir untouched. Otherwise
    // length < kPathSize guarantees that the text and its terminator fit.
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
    // Only a lowercase 'y' confirms; 'n', a carriage return and the end of input all decline.
    return key == 'y' ? 1 : 0;
}
