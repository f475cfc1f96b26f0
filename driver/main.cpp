#include <cstdio>
#include <cstring>

#include "kit.h"
#include "log.h"
#include "os2.h"
#include "payload.h"
#include "run.h"

namespace {

// Without its product the kit cannot name it.
void ReportDamaged(HMODULE module, const char* productName) {
    PathBuffer kit = {};
    DosQueryModuleName(module, kPathSize, kit);
    LogPrintf("\nFatal error.  The trevik file '%s' is damaged.\nNo %s%sfiles updated.\n", kit,
              productName != nullptr ? productName : "", productName != nullptr ? " " : "");
}

bool Asked(int argc, char** argv, const char* option) {
    return argc == 2 && std::strcmp(argv[1], option) == 0;
}

// The kit's command line is its own: "/U" or nothing. A first argument of
// --version or --help would otherwise start an interactive run, so answering
// them instead changes no run that was meant.
int AnswerOptions(int argc, char** argv, const product::Product* product) {
    if (Asked(argc, argv, "--version")) {
        std::printf("trevik (Trevik) %s\n", TREVIK_VERSION);
        return 0;
    }
    std::printf("usage: %s [/U]\n\n", argv[0]);
    if (product == nullptr) {
        std::printf(
            "This kit program carries no update yet: trevik-pack(1) makes a kit of it,\n"
            "which updates its product with the patches and scripts it carries.\n");
    } else {
        std::printf(
            "Updates a %s %s installation to %s with the patches and\n"
            "scripts this kit carries.\n",
            product->name.c_str(), product->from.c_str(), product->to.c_str());
    }
    std::printf("/U runs without asking for confirmation. See trevik(1).\n");
    return 0;
}

}  // namespace

// The kit opens its own file before anything else runs (DosGetInfoBlocks
// keeps that descriptor for every later proof and read of its payload), and
// proves it. A program cut short or altered in transit stops here, before it
// asks anything, looks at the processes or writes: the code that would do
// those is what is damaged. The product it carries is read first, proven by
// its own checksum, for the names the texts give; a kit that carries none it
// can read is as damaged. A damaged store is reported after the
// confirmation as before, in the installation's log.
int main(int argc, char** argv) {
    TIB* thread = nullptr;
    PIB* process = nullptr;
    DosGetInfoBlocks(&thread, &process);
    const HMODULE kit = process->pib_hmte;
    const bool answers = Asked(argc, argv, "--version") || Asked(argc, argv, "--help");
    const std::optional<product::Product> product = LoadProduct(kit);
    if (!product) {
        if (DosVerifyResources(kit) != NO_ERROR) {
            ReportDamaged(kit, nullptr);
            return 1;
        }
        // The program as built, before trevik-pack has made a kit of it.
        if (answers) return AnswerOptions(argc, argv, nullptr);
        std::printf("This kit program carries no update: trevik-pack makes a kit of it.\n");
        return 1;
    }
    if (DosVerifyResources(kit) == ERROR_BAD_EXE_FORMAT) {
        ReportDamaged(kit, product->name.c_str());
        return 1;
    }
    // A kit is input like any other: what it says of its product must not
    // lead the kit out of the installation, or name a file twice.
    if (const product::Refusal refusal = product::Fault(*product); refusal.subject != nullptr) {
        PathBuffer path = {};
        DosQueryModuleName(kit, kPathSize, path);
        LogPrintf(
            "\nFatal error.  The trevik file '%s' cannot be followed: %s '%.*s' %s.\n"
            "No files updated.\n",
            path, refusal.subject, static_cast<int>(refusal.value.size()), refusal.value.data(),
            refusal.problem);
        return 1;
    }
    if (answers) return AnswerOptions(argc, argv, &*product);
    DosPrepareProcess();
    return RunKit(*product, argc, argv);
}
