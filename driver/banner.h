#pragma once

// The kit's banner, on the console only.
void PrintBanner();
