// The console dialogue: the banner, the typed installation path and the
// confirmation.
#pragma once

#include <cstddef>

#include "kit.h"

// The kit's banner, on the console only.
void PrintBanner(const product::Product& product);

// One character from standard input, white space and line ends included;
// 0 when none can be read.
int ReadConfirmKey();

// Prompts for the installation path and reads one line. Returns the length of
// the typed path (its line end removed), or 0 when no line could be read. A
// path that fits is stored in dir; a longer one is not stored, and the rest of
// its line is read and discarded so that it cannot be taken for answers.
std::size_t AskInstallDir(PathBuffer& dir, const product::Product& product);

// Asks until the answer is 'y', 'n' or a carriage return; returns 1 for 'y'.
// At the end of standard input nobody is left to answer, so the update is
// declined rather than asked for again without end.
int ConfirmUpdate();
