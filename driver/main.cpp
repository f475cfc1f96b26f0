#include "run.h"

int main(int argc, char** argv) {
    return RunKit(argc, argv);
}
